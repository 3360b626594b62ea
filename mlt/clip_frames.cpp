#include "mlt/clip_frames.h"

#include <algorithm>

namespace quorvel_mlt {

namespace {

// Fetches under way in this thread: a fetch runs the producer's filters,
// which may fetch in turn (another quorvel filter on the producer), but a
// graph that leads back into itself must not recurse without end.
constexpr int kMaxDepth = 8;
thread_local int fetch_depth = 0;

}  // namespace

bool ClipOf(mlt_frame frame, Clip* clip)
{
    mlt_producer original = mlt_frame_get_original_producer(frame);
    if (original == nullptr) return false;
    mlt_producer producer = mlt_producer_cut_parent(original);
    if (producer == nullptr) return false;
    clip->producer = producer;
    clip->position = mlt_frame_original_position(frame);
    clip->length = mlt_producer_get_length(producer);
    return clip->length > 0 && clip->position >= 0 && clip->position < clip->length;
}

mlt_frame FetchFrame(mlt_filter filter, const Clip& clip, int64_t position)
{
    if (fetch_depth == kMaxDepth) return nullptr;
    position = std::clamp<int64_t>(position, 0, clip.length - 1);
    mlt_producer producer = clip.producer;
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    const mlt_position was_at = mlt_producer_position(producer);
    const double speed = mlt_producer_get_speed(producer);
    // Seeks count from the producer's in point (unless it ignores its
    // points already); a frame before it or past its out point is reached
    // with the points set aside for the fetch.
    const bool points = mlt_properties_get_int(properties, "ignore_points") == 0;
    const int64_t in = points ? mlt_producer_get_in(producer) : 0;
    const bool outside =
        points && (position < in || position - in >= mlt_producer_get_playtime(producer));
    if (outside) mlt_properties_set_int(properties, "ignore_points", 1);
    mlt_producer_seek(producer, static_cast<mlt_position>(outside ? position : position - in));
    // A filter on the producer itself runs while the producer makes this
    // frame, holding its lock: the frame is then taken as the producer
    // makes it, before its filters. Otherwise the producer's filters apply.
    mlt_service service = MLT_PRODUCER_SERVICE(producer);
    const bool on_producer =
        mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "service", nullptr) == service;
    mlt_frame frame = nullptr;
    ++fetch_depth;
    const int error = on_producer ? service->get_frame(service, &frame, 0)
                                  : mlt_service_get_frame(service, &frame, 0);
    --fetch_depth;
    // Getting a frame moves the producer on, and at its end stops it: both
    // undone, so the frames the host fetches next are as they would be.
    if (outside) mlt_properties_set_int(properties, "ignore_points", 0);
    mlt_producer_seek(producer, was_at);
    mlt_producer_set_speed(producer, speed);
    if (error != 0 && frame != nullptr) {
        mlt_frame_close(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace quorvel_mlt
