#include "mlt/filter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "embed/host_services.h"
#include "embed/pixel_order.h"
#include "embed/time_base.h"
#include "mlt/clip_frames.h"
#include "mlt/controls.h"
#include "mlt/history.h"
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

constexpr const char* kHistoryProperty = "_quorvel.history";
constexpr const char* kRefusedProperty = "_quorvel.refused";

// One source frame of a render: the frame's own picture, one the history
// kept, or a frame fetched from what the filter is attached to.
struct Source {
    int64_t number = 0;
    bool own = false;
    std::shared_ptr<const Picture> kept;
    mlt_frame fetched = nullptr;  // owned
};

// What one frame's render needs, worked out while the frame is fetched and
// used when its image is asked for, possibly on another thread. Owns the
// source frames it fetched.
struct FramePlan {
    RenderSettings settings{};
    A_u_long seed = 0;
    A_u_long time_scale = 0;
    A_long time_step = 0;
    A_long current_time = 0;
    // Where the frame's picture and those fetched go; null when the frame
    // is no clip's (every source is then the frame itself).
    std::shared_ptr<History> history;
    uint64_t run = 0;
    int64_t number = 0;
    Source current;
    Source delayed;
    bool delayed_is_current = true;  // `delayed` then unused

    FramePlan() = default;
    FramePlan(const FramePlan&) = delete;
    FramePlan& operator=(const FramePlan&) = delete;
    ~FramePlan()
    {
        if (delayed.fetched != nullptr) mlt_frame_close(delayed.fetched);
        if (current.fetched != nullptr) mlt_frame_close(current.fetched);
    }
};

void DestroyPlan(void* plan)
{
    delete static_cast<FramePlan*>(plan);
}

void DestroyHistory(void* history)
{
    delete static_cast<std::shared_ptr<History>*>(history);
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

// Where a source numbered `number` comes from: the frame itself, the
// history, or a fetch.
void PlanSource(mlt_filter filter, const Clip& clip, const FramePlan& plan, int64_t number,
                Source* source)
{
    source->number = number;
    if (number == plan.number) {
        source->own = true;
        return;
    }
    source->kept = plan.history->Find(plan.run, number);
    if (source->kept == nullptr) source->fetched = FetchFrame(filter, clip, number);
}

// Works out the frame's plan and finds its source frames. False when the
// frame cannot be placed on the clip's clock; it then passes through.
bool MakePlan(mlt_filter filter, mlt_frame frame, FramePlan* plan)
{
    quorvel_embed::Rate rate;
    if (!ClipRate(filter, &rate)) return false;
    const quorvel_embed::TimeBase tb = quorvel_embed::TimeBaseFor(rate);
    Clip clip;
    const bool has_clip = ClipOf(filter, frame, &clip);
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
    auto* history = static_cast<std::shared_ptr<History>*>(
        mlt_properties_get_data(properties, kHistoryProperty, nullptr));
    if (history == nullptr) return true;
    const SourceTimes times =
        FrameSourceTimes(plan->current_time, tb.time_step, tb.time_scale, plan->settings);
    auto clamped = [&](A_long time) {
        return std::clamp<int64_t>(FloorDiv(time, tb.time_step), 0, clip.length - 1);
    };
    const int64_t current = clamped(times.current);
    const int64_t delayed = plan->settings.frameDelay != 0 ? clamped(times.delayed) : current;
    plan->history = *history;
    plan->number = position;
    plan->run =
        plan->history->Begin(clip.producer, position, std::min({current, delayed, position}));
    PlanSource(filter, clip, *plan, current, &plan->current);
    plan->delayed_is_current = delayed == current;
    if (delayed != current) PlanSource(filter, clip, *plan, delayed, &plan->delayed);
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

// A source's picture: the frame's own, the one kept, or the fetched
// frame's image at the frame's size, which the history keeps too. The
// frame's own stands in when the source has none of that size (the clip's
// end, a producer error, a size changed within a run).
std::shared_ptr<const Picture> SourcePicture(mlt_frame frame, FramePlan* plan, Source* source,
                                             const std::shared_ptr<const Picture>& own)
{
    if (source->own) return own;
    if (source->kept == nullptr && source->fetched != nullptr) {
        PassConsumerProperties(frame, source->fetched);
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int w = own->width, h = own->height;
        if (mlt_frame_get_image(source->fetched, &image, &format, &w, &h, 0) == 0 &&
            image != nullptr && format == mlt_image_rgba && w == own->width && h == own->height) {
            auto picture = std::make_shared<Picture>();
            picture->width = w;
            picture->height = h;
            picture->pixels.resize(own->pixels.size());
            quorvel_embed::ToAlphaFirst(image, own->pixels.size(), picture->pixels.data());
            plan->history->Keep(plan->run, source->number, picture);
            source->kept = std::move(picture);
        }
        mlt_frame_close(source->fetched);
        source->fetched = nullptr;
    }
    if (source->kept != nullptr && source->kept->width == own->width &&
        source->kept->height == own->height) {
        return source->kept;
    }
    return own;
}

int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int)
{
    FramePlan* plan = static_cast<FramePlan*>(mlt_frame_pop_service(frame));
    *format = mlt_image_rgba;
    const int error = mlt_frame_get_image(frame, image, format, width, height, 0);
    if (error != 0 || *image == nullptr || *format != mlt_image_rgba || *width <= 0 ||
        *height <= 0) {
        return error;
    }
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    try {
        // The picture as the filters before this one leave it: what later
        // frames of the run take as their earlier frame.
        auto own = std::make_shared<Picture>();
        own->width = *width;
        own->height = *height;
        own->pixels.resize(count);
        quorvel_embed::ToAlphaFirst(*image, count, own->pixels.data());
        if (plan->history != nullptr) plan->history->Keep(plan->run, plan->number, own);

        std::vector<PF_Pixel> current, output(count);
        std::shared_ptr<const Picture> delayed;
        if (plan->history != nullptr) {
            const std::shared_ptr<const Picture> picture =
                SourcePicture(frame, plan, &plan->current, own);
            // The render takes the current frame as its own to copy from.
            current = picture->pixels;
            delayed = plan->delayed_is_current ? picture
                                               : SourcePicture(frame, plan, &plan->delayed, own);
        } else {
            current = own->pixels;
            delayed = own;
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
        // Read only: the delayed source is never written.
        const PF_EffectWorld delayed_world =
            quorvel_embed::WorldOf(const_cast<PF_Pixel*>(delayed->pixels.data()), *width, *height);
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
    if (PlantedBelowATransition(filter)) {
        // The earlier frames of a composite cannot be had there: said once,
        // and the frames go through unchanged rather than mixed with the
        // wrong pictures.
        mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
        if (mlt_properties_get_int(properties, kRefusedProperty) == 0) {
            mlt_properties_set_int(properties, kRefusedProperty, 1);
            mlt_log_error(MLT_FILTER_SERVICE(filter), "%s",
                          "quorvel: planted on a track below a transition onto it, the filter "
                          "cannot reach that track's earlier frames and passes them through; "
                          "attach it to the clip, the track or the tractor instead\n");
        }
        return frame;
    }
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
    if (filter == nullptr) return nullptr;
    auto* history = new (std::nothrow) std::shared_ptr<History>;
    if (history != nullptr) {
        try {
            *history = std::make_shared<History>();
        } catch (const std::bad_alloc&) {
            delete history;
            history = nullptr;
        }
    }
    if (history == nullptr) {
        mlt_filter_close(filter);
        return nullptr;
    }
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), kHistoryProperty, history, 0,
                            &DestroyHistory, nullptr);
    filter->process = &Process;
    return filter;
}

}  // namespace quorvel_mlt
