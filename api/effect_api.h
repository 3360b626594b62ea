// Our own definitions of the effect API's records, selectors, flags, callbacks
// and error codes: the names hosts and effects agree on, with only the fields
// this effect and our offline host use. Both sides are compiled from this one
// header, so the layout is ours to choose; names follow the published API.
//
// A real host lays the records out its own way, with fields this effect never
// touches. Built with QUORVEL_FOREIGN_LAYOUT (CMake option of that name),
// every record the effect reads or writes gets unused fields of its own
// before, between and after ours, of different sizes and alignments, so the
// whole suite shows that the effect and the offline host reach records only
// through field names: no whole-record copies by the effect, no positional
// initialisers, no offsets or sizes assumed. The unused fields are of scoped
// enum types, which no number or pointer converts to: a positional
// initialiser that lands on one does not compile. The pixel records are not
// among them: their layout is that of the image memory itself.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QUORVEL_FOREIGN_LAYOUT
enum class QuorvelUnused1 : uint8_t {};
enum class QuorvelUnused2 : uint16_t {};
enum class QuorvelUnused4 : uint32_t {};
enum class QuorvelUnused8 : uint64_t {};
#define QUORVEL_UNUSED(bytes, name) QuorvelUnused##bytes name;
#else
#define QUORVEL_UNUSED(bytes, name)
#endif

extern "C" {

// ---- Scalar types -------------------------------------------------------

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef int8_t A_char;
typedef uint64_t A_u_longlong;
typedef float PF_FpShort;
typedef double PF_FpLong;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;

// A host memory handle: opaque to the effect, which only passes it back to
// the host's lock, unlock and dispose operations.
typedef void** PF_Handle;

// Opaque token identifying the effect instance to the host on every callback.
typedef struct PF_ProgressInfo* PF_ProgPtr;

// ---- Error codes --------------------------------------------------------

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
};

// ---- Command selectors --------------------------------------------------

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24,
};

// ---- Out-flags ----------------------------------------------------------

enum : A_long {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_NON_PARAM_VARY = 0x00000004,
    PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 0x00000008,
    PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x04000000,
};

enum : A_long {
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x00000400,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 0x00001000,
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

// ---- Versions -----------------------------------------------------------

enum {
    PF_Stage_DEVELOP = 0,
    PF_Stage_ALPHA = 1,
    PF_Stage_BETA = 2,
    PF_Stage_RELEASE = 3,
};

// Packs an effect version the way hosts decode it:
// version 7 bits, sub-version 4, fix level 4, stage 2, build 9.
#define PF_VERSION(vers, subvers, bugvers, stage, build)                                   \
    ((A_u_long)((((vers) & 0x7F) << 19) | (((subvers) & 0xF) << 15) |                    \
                (((bugvers) & 0xF) << 11) | (((stage) & 0x3) << 9) | ((build) & 0x1FF)))

// ---- Pixels and images --------------------------------------------------

enum { PF_MAX_CHAN8 = 255, PF_MAX_CHAN16 = 32768 };

// All three depths store their channels alpha first, then red, green, blue.
typedef struct PF_Pixel {
    A_u_char alpha, red, green, blue;
} PF_Pixel;

typedef struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
} PF_Pixel16;

typedef struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;

typedef PF_Pixel* PF_PixelPtr;

typedef struct PF_LRect {
    QUORVEL_UNUSED(2, unused_before)
    A_long left;
    QUORVEL_UNUSED(8, unused_between)
    A_long top, right, bottom;
    QUORVEL_UNUSED(1, unused_after)
} PF_LRect;
typedef PF_LRect PF_Rect;

// An image: pixel (x, y) starts at data + y * rowbytes + x * pixel size.
typedef struct PF_EffectWorld {
    QUORVEL_UNUSED(4, unused_before)
    void* data;
    QUORVEL_UNUSED(1, unused_between)
    A_long rowbytes;  // bytes from one row's first pixel to the next row's
    A_long width;     // in pixels
    A_long height;    // in rows
    QUORVEL_UNUSED(8, unused_after)
} PF_EffectWorld;
typedef PF_EffectWorld PF_LayerDef;

// ---- Parameters ---------------------------------------------------------

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
};

enum { PF_Precision_INTEGER = 0, PF_Precision_TENTHS = 1 };
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1 };

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255 };
enum { PF_SLIDER_STR_LEN = 32 };

typedef struct PF_SliderDef {
    QUORVEL_UNUSED(1, unused_before)
    A_long value;
    QUORVEL_UNUSED(2, unused_between)
    char value_str[PF_SLIDER_STR_LEN];
    char value_desc[PF_SLIDER_STR_LEN];
    A_long valid_min, valid_max;
    A_long slider_min, slider_max;
    A_long dephault;
    QUORVEL_UNUSED(8, unused_after)
} PF_SliderDef;

typedef struct PF_PopupDef {
    QUORVEL_UNUSED(8, unused_before)
    A_long value;
    QUORVEL_UNUSED(1, unused_between)
    A_short num_choices;
    A_short dephault;
    const char* names;  // choices separated by '|', numbered from 1
    QUORVEL_UNUSED(2, unused_after)
} PF_PopupDef;

typedef struct PF_FloatSliderDef {
    QUORVEL_UNUSED(2, unused_before)
    PF_FpLong value;
    QUORVEL_UNUSED(4, unused_between)
    PF_FpLong phase;
    char value_desc[PF_SLIDER_STR_LEN];
    PF_FpShort valid_min, valid_max;
    PF_FpShort slider_min, slider_max;
    PF_FpShort dephault;
    A_short precision;
    A_short display_flags;
    A_u_long fs_flags;
    PF_FpShort curve_tolerance;
    QUORVEL_UNUSED(1, unused_after)
} PF_FloatSliderDef;

typedef struct PF_ParamDef {
    QUORVEL_UNUSED(8, unused_before)
    union {
        A_long id;
        QUORVEL_UNUSED(8, unused_wide)
    } uu;
    QUORVEL_UNUSED(2, unused_between)
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    A_long ui_flags;
    A_short ui_width, ui_height;
    A_long flags;
    union {
        PF_LayerDef ld;
        PF_SliderDef sd;
        PF_PopupDef pd;
        PF_FloatSliderDef fs_d;
        QUORVEL_UNUSED(1, unused_larger[301])
    } u;
    QUORVEL_UNUSED(4, unused_after)
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

// ---- Host callbacks -----------------------------------------------------

typedef struct PF_InteractCallbacks {
    QUORVEL_UNUSED(1, unused_before)
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    QUORVEL_UNUSED(8, unused_between)
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    // index -1 appends after the parameters added so far.
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
    QUORVEL_UNUSED(2, unused_after)
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    QUORVEL_UNUSED(4, unused_before)
    int (*sprintf)(char* buffer, const char* format, ...);
    QUORVEL_UNUSED(1, unused_after)
} PF_ANSICallbacks;

typedef struct PF_UtilCallbacks {
    QUORVEL_UNUSED(2, unused_before)
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                   PF_Rect* src_rect, PF_Rect* dst_rect);
    QUORVEL_UNUSED(1, unused_between)
    // Sets *pixel_out to the first pixel of a 16-bit world, to null otherwise.
    PF_Err (*get_pixel_data16)(PF_EffectWorld* world, PF_PixelPtr pixels,
                               PF_Pixel16** pixel_out);
    PF_Handle (*host_new_handle)(A_u_longlong size);  // null when out of memory
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
    PF_ANSICallbacks ansi;
    QUORVEL_UNUSED(8, unused_after)
} PF_UtilCallbacks;

// ---- Command records ----------------------------------------------------

typedef struct PF_InData {
    QUORVEL_UNUSED(1, unused_before)
    PF_InteractCallbacks inter;
    QUORVEL_UNUSED(8, unused_between)
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    A_long appl_id;       // four-character code of the host application
    A_long current_time;  // in time_scale units per second
    A_long time_step;     // length of one timeline frame
    A_u_long time_scale;
    PF_Handle sequence_data;
    QUORVEL_UNUSED(4, unused_after)
} PF_InData;

typedef struct PF_OutData {
    QUORVEL_UNUSED(4, unused_before)
    A_u_long my_version;
    QUORVEL_UNUSED(1, unused_between)
    A_long out_flags;
    A_long out_flags2;
    A_long num_params;
    PF_Handle sequence_data;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    QUORVEL_UNUSED(2, unused_after)
} PF_OutData;

// ---- SmartFX ------------------------------------------------------------

typedef struct PF_RenderRequest {
    QUORVEL_UNUSED(8, unused_before)
    PF_LRect rect;
    QUORVEL_UNUSED(1, unused_after)
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    QUORVEL_UNUSED(1, unused_before)
    PF_LRect result_rect;
    QUORVEL_UNUSED(4, unused_between)
    PF_LRect max_result_rect;
    QUORVEL_UNUSED(8, unused_after)
} PF_CheckoutResult;

typedef struct PF_PreRenderInput {
    QUORVEL_UNUSED(2, unused_before)
    PF_RenderRequest output_request;
    QUORVEL_UNUSED(4, unused_after)
} PF_PreRenderInput;

typedef struct PF_PreRenderOutput {
    QUORVEL_UNUSED(8, unused_before)
    PF_LRect result_rect;
    QUORVEL_UNUSED(2, unused_between)
    PF_LRect max_result_rect;
    A_long flags;
    void* pre_render_data;
    QUORVEL_UNUSED(1, unused_after)
} PF_PreRenderOutput;

typedef struct PF_PreRenderCallbacks {
    QUORVEL_UNUSED(4, unused_before)
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                             const PF_RenderRequest* request, A_long what_time,
                             A_long time_step, A_u_long time_scale,
                             PF_CheckoutResult* result);
    QUORVEL_UNUSED(2, unused_after)
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    QUORVEL_UNUSED(1, unused_before)
    PF_PreRenderInput* input;
    QUORVEL_UNUSED(8, unused_between)
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
    QUORVEL_UNUSED(4, unused_after)
} PF_PreRenderExtra;

typedef struct PF_SmartRenderCallbacks {
    QUORVEL_UNUSED(2, unused_before)
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL,
                                    PF_EffectWorld** pixels);
    QUORVEL_UNUSED(1, unused_between)
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
    QUORVEL_UNUSED(8, unused_after)
} PF_SmartRenderCallbacks;

typedef struct PF_SmartRenderExtra {
    QUORVEL_UNUSED(8, unused_before)
    PF_SmartRenderCallbacks* cb;
    QUORVEL_UNUSED(2, unused_after)
} PF_SmartRenderExtra;

// ---- Entry points -------------------------------------------------------

typedef void* PF_PluginDataPtr;
typedef struct SPBasicSuite SPBasicSuite;

// Receives the effect's description when the host loads the module.
typedef PF_Err (*PF_PluginDataCB)(PF_PluginDataPtr inPtr, const A_u_char* name,
                                  const A_u_char* matchName, const A_u_char* category,
                                  const A_u_char* entryPointName, A_long kind,
                                  A_long apiMajor, A_long apiMinor, A_long reservedInfo);

typedef PF_Err (*PF_PluginDataEntryFunc)(PF_PluginDataPtr inPtr, PF_PluginDataCB callback,
                                         SPBasicSuite* basicSuite, const char* hostName,
                                         const char* hostVersion);

typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"
