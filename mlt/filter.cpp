#include "mlt/filter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "embed/host_services.h"
#include "embed/pixel_order.h"
#include "embed/time_base.h"
#include "mlt/clip_frames.h"
#include "mlt/controls.h"
#include "render/render_frame.h"

namespace quorvel_mlt {

namespace {

// The module's control definitions, read once: they never change.
struct Definitions {
    PF_ParamDef defs[PARAM_COUNT];
    Definitions() { quorvel_embed::ReadDefinitions(defs); }
};

const PF_ParamDef* ModuleDefinitions()
{
    static const Definitions definitions;
    return definitions.defs;
}

// floor(a / b) for b > 0: the frame whose span holds host time a, as the
// quorvel command picks it.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// What one frame's render needs, worked out while the frame is fetched and
// used when its image is asked for, possibly on another thread. Owns the
// source frames it fetched.
struct FramePlan {
    RenderSettings settings{};
    A_u_long seed = 0;
    A_u_long time_scale = 0;
    A_long time_step = 0;
    A_long current_time = 0;
    // Each source: the frame's own image (null) or a frame fetched from
    // the clip. `delayed` may be the same frame as `current`.
    mlt_frame current = nullptr;
    mlt_frame delayed = nullptr;

    FramePlan() = default;
    FramePlan(const FramePlan&) = delete;
    FramePlan& operator=(const FramePlan&) = delete;
    ~FramePlan()
    {
        if (delayed != nullptr && delayed != current) mlt_frame_close(delayed);
        if (current != nullptr) mlt_frame_close(current);
    }
};

void DestroyPlan(void* plan)
{
    delete static_cast<FramePlan*>(plan);
}

// The clip's rate: the profile's, which every producer's positions follow.
bool ClipRate(mlt_filter filter, quorvel_embed::Rate* rate)
{
    const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
    if (profile == nullptr || profile->frame_rate_num <= 0 || profile->frame_rate_den <= 0) {
        return false;
    }
    *rate = quorvel_embed::Rate{profile->frame_rate_num, profile->frame_rate_den};
    return true;
}

// Works out the frame's plan and fetches its source frames. False when the
// frame cannot be placed on the clip's clock; it then passes through.
bool MakePlan(mlt_filter filter, mlt_frame frame, FramePlan* plan)
{
    quorvel_embed::Rate rate;
    if (!ClipRate(filter, &rate)) return false;
    const quorvel_embed::TimeBase tb = quorvel_embed::TimeBaseFor(rate);
    Clip clip;
    const bool has_clip = ClipOf(frame, &clip);
    const int64_t position = has_clip ? clip.position : mlt_frame_get_position(frame);
    if (position < 0 || position > INT32_MAX / tb.time_step) return false;

    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    PF_ParamDef controls[PARAM_COUNT];
    ReadControls(properties, mlt_filter_get_position(filter, frame),
                 mlt_filter_get_length2(filter, frame), ModuleDefinitions(), controls);
    PF_ParamDef* params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &controls[i];
    plan->settings = ReadRenderSettings(params);
    plan->seed = ReadSeed(properties);
    plan->time_scale = tb.time_scale;
    plan->time_step = tb.time_step;
    plan->current_time = static_cast<A_long>(position * tb.time_step);

    if (!has_clip) return true;  // every source is the frame itself
    const SourceTimes times =
        FrameSourceTimes(plan->current_time, tb.time_step, tb.time_scale, plan->settings);
    auto clamped = [&](A_long time) {
        return std::clamp<int64_t>(FloorDiv(time, tb.time_step), 0, clip.length - 1);
    };
    const int64_t current = clamped(times.current);
    if (current != position) plan->current = FetchFrame(filter, clip, current);
    if (plan->settings.frameDelay != 0) {
        const int64_t delayed = clamped(times.delayed);
        if (delayed == current) {
            plan->delayed = plan->current;
        } else if (delayed != position) {
            plan->delayed = FetchFrame(filter, clip, delayed);
        }
    }
    return true;
}

// The host's settings for the frame being shown (scaling, deinterlacing,
// colour), set on it after it was fetched, passed on to a source frame so
// that its image is made the same way.
void PassConsumerProperties(mlt_frame from, mlt_frame to)
{
    mlt_properties src = MLT_FRAME_PROPERTIES(from);
    mlt_properties dst = MLT_FRAME_PROPERTIES(to);
    const int count = mlt_properties_count(src);
    for (int i = 0; i < count; ++i) {
        const char* name = mlt_properties_get_name(src, i);
        if (name != nullptr && std::strncmp(name, "consumer", 8) == 0) {
            mlt_properties_set(dst, name, mlt_properties_get_value(src, i));
        }
    }
}

// A source's pixels in the passes' order: the fetched frame's image at the
// frame's size, or the frame's own image when there is no fetched frame or
// it gives no image of that size (the clip's end, a producer error).
void SourcePixels(mlt_frame frame, mlt_frame source, const std::vector<PF_Pixel>& own, int width,
                  int height, std::vector<PF_Pixel>* pixels)
{
    if (source != nullptr) {
        PassConsumerProperties(frame, source);
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int w = width, h = height;
        if (mlt_frame_get_image(source, &image, &format, &w, &h, 0) == 0 && image != nullptr &&
            format == mlt_image_rgba && w == width && h == height) {
            pixels->resize(own.size());
            quorvel_embed::ToAlphaFirst(image, own.size(), pixels->data());
            return;
        }
    }
    *pixels = own;
}

int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int)
{
    const FramePlan* plan = static_cast<const FramePlan*>(mlt_frame_pop_service(frame));
    *format = mlt_image_rgba;
    const int error = mlt_frame_get_image(frame, image, format, width, height, 0);
    if (error != 0 || *image == nullptr || *format != mlt_image_rgba || *width <= 0 ||
        *height <= 0) {
        return error;
    }
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    try {
        std::vector<PF_Pixel> own(count), current, delayed, output(count);
        quorvel_embed::ToAlphaFirst(*image, count, own.data());
        SourcePixels(frame, plan->current, own, *width, *height, &current);
        if (plan->settings.frameDelay != 0) {
            SourcePixels(frame, plan->delayed, own, *width, *height, &delayed);
        }

        PF_UtilCallbacks utils;
        quorvel_embed::InitUtils(&utils);
        PF_InData in_data;
        std::memset(&in_data, 0, sizeof(in_data));
        in_data.utils = &utils;
        in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(static_cast<uintptr_t>(plan->seed));
        in_data.time_scale = plan->time_scale;
        in_data.time_step = plan->time_step;
        in_data.current_time = plan->current_time;
        PF_EffectWorld current_world = quorvel_embed::WorldOf(current.data(), *width, *height);
        PF_EffectWorld delayed_world = quorvel_embed::WorldOf(
            delayed.empty() ? current.data() : delayed.data(), *width, *height);
        PF_EffectWorld output_world = quorvel_embed::WorldOf(output.data(), *width, *height);
        // Without memory for the jitter the frame keeps the passes before
        // it, as in the module.
        (void)RenderSources(&in_data, plan->settings, &current_world, &delayed_world,
                            &output_world);

        const int size = mlt_image_format_size(mlt_image_rgba, *width, *height, nullptr);
        uint8_t* result = static_cast<uint8_t*>(mlt_pool_alloc(size));
        if (result == nullptr) return 0;
        quorvel_embed::ToRgba(output.data(), count, result);
        mlt_frame_set_image(frame, result, size, mlt_pool_release);
        *image = result;
    } catch (const std::bad_alloc&) {
        // No memory for the render: the frame goes through unchanged.
    }
    return 0;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame)
{
    FramePlan* plan = new (std::nothrow) FramePlan;
    if (plan == nullptr) return frame;
    if (!MakePlan(filter, frame, plan)) {
        delete plan;
        return frame;
    }
    // The frame owns the plan (and so the source frames) from here on.
    char key[64];
    std::snprintf(key, sizeof(key), "_quorvel.plan.%p", static_cast<void*>(plan));
    mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, plan, 0, &DestroyPlan, nullptr);
    mlt_frame_push_service(frame, plan);
    mlt_frame_push_get_image(frame, &GetImage);
    return frame;
}

}  // namespace

mlt_filter NewFilter(mlt_profile, mlt_service_type, const char*, char*)
{
    mlt_filter filter = mlt_filter_new();
    if (filter != nullptr) filter->process = &Process;
    return filter;
}

}  // namespace quorvel_mlt
