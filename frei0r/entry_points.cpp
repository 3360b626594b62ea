// The frei0r entry points: C functions over the filter instance. Nothing
// here outlives a call but the instance the host holds, and the text the
// host reads is constant.
// frei0r.h declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/filter.h"
#include "host/identity.h"

// C linkage keeps the names unmangled and default visibility keeps them exported, so a host can
// look them up by name.
#define QUORVEL_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using quorvel_frei0r::Instance;

// An entry's position is its parameter index, which SetParam and GetParam turn into control ID
// index + 1, with the seed last. Reordering the table would put names on the wrong controls.
struct ParamText {
    const char* name;
    const char* explanation;
};

// The controls under the module's own names, then the seed; the ranges
// and defaults come from the module's parameter set-up. Last the clip's
// rate, for hosts whose times cannot show it.
constexpr ParamText kParamText[quorvel_frei0r::kParamCount] = {
    {"Frame Delay",
     "How many frames earlier the second frame is taken: 0 to 15 frames, to the nearest "
     "(0.2 = 3, the default); 0 passes the input through"},
    {"Blend Mode",
     "How the two frames combine: Normal below 1/3 (default), Add below 2/3, "
     "Screen from 2/3"},
    {"Pixel Size", "Edge of the square blocks: 1 to 10 pixels (default 1.2)"},
    {"FPS Override",
     "Frame rate the source frames snap to: 1 to 60 frames per second (default 25). "
     "(rate - 1) / 59, to three decimals or more, gives every whole rate and 23.976, "
     "29.97, 47.952 and 59.94 exactly; 24 (0.39) means no override"},
    {"RGB Shift", "How far red and blue move apart sideways: 0 to 50 pixels (default 1.1)"},
    {"Vertical Jitter", "Largest displacement of a row: 0 to 50 rows (default 0)"},
    {"Scanline Opacity", "Darkening of rows 0 to 3 of every 8: 0 to 100 percent (default 28)"},
    {"Seed", "The jitter's seed: seed N is N / 4294967295 (default 0)"},
    {"Clip Rate",
     "The clip's frame rate, such as 25, 29.97 or 30000/1001, for hosts that pass no usable "
     "frame times (FFmpeg, for frames it repacks); empty (the default) learns it from the times"},
};

}  // namespace

// There is no global state to prepare or release; f0r_construct builds everything an instance
// needs.
QUORVEL_FREI0R_EXPORT int f0r_init()
{
    return 1;
}

QUORVEL_FREI0R_EXPORT void f0r_deinit() {}

QUORVEL_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    // The strings are literals, so the pointers stay valid after the call and the host must not
    // free them.
    info->name = "quorvel";
    info->author = "Mirelkin";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // Must agree with ToAlphaFirst and ToRgba, which expect bytes in R, G, B, A order.
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = quorvel::kMajorVersion;
    info->minor_version = quorvel::kMinorVersion;
    info->num_params = quorvel_frei0r::kParamCount;
    info->explanation =
        "MK Quorvel: analogue-video glitch. Interlaces the frame with an earlier one, darkens "
        "scanlines, shifts red and blue apart, pixelates and jitters rows";
}

QUORVEL_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    if (param_index < 0 || param_index >= quorvel_frei0r::kParamCount) return;
    info->name = kParamText[param_index].name;
    info->type =
        param_index == quorvel_frei0r::kClipRateParam ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE;
    info->explanation = kParamText[param_index].explanation;
}

// Returns null when the size is too large for 32-bit row bytes or memory runs out; the calls below
// that take an instance accept that null.
QUORVEL_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    return quorvel_frei0r::Construct(width, height);
}

QUORVEL_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance)
{
    // The held frames and buffers are members of the instance, so this releases them too; deleting
    // null does nothing.
    delete static_cast<Instance*>(instance);
}

QUORVEL_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                               int param_index)
{
    if (instance == nullptr || param == nullptr) return;
    // A string parameter comes as a pointer to the host's char*, which the
    // filter copies.
    if (param_index == quorvel_frei0r::kClipRateParam) {
        quorvel_frei0r::SetClipRate(static_cast<Instance*>(instance),
                                    *static_cast<const f0r_param_string*>(param));
        return;
    }
    quorvel_frei0r::SetParam(static_cast<Instance*>(instance), param_index,
                             *static_cast<const f0r_param_double*>(param));
}

QUORVEL_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                               int param_index)
{
    if (instance == nullptr || param == nullptr) return;
    // The filter's own copy, valid until the parameter is set again.
    if (param_index == quorvel_frei0r::kClipRateParam) {
        *static_cast<f0r_param_string*>(param) =
            const_cast<char*>(quorvel_frei0r::GetClipRate(static_cast<const Instance*>(instance)));
        return;
    }
    *static_cast<f0r_param_double*>(param) =
        quorvel_frei0r::GetParam(static_cast<const Instance*>(instance), param_index);
}

QUORVEL_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                      uint32_t* outframe)
{
    // inframe and outframe may be the same buffer, because the input is copied into the instance's
    // history before any output is written. Calls should follow stream order, since each frame is
    // placed relative to the ones held.
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    quorvel_frei0r::Update(static_cast<Instance*>(instance), time, inframe, outframe);
}

// The effect has one input, so the second and third frames are ignored.
QUORVEL_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time,
                                       const uint32_t* inframe1, const uint32_t*, const uint32_t*,
                                       uint32_t* outframe)
{
    f0r_update(instance, time, inframe1, outframe);
}
