#include "mlt/clip_frames.h"

#include <algorithm>

namespace quorvel_mlt {

namespace {

// Fetches under way in this thread: a fetch runs the filters before this
// one, which may fetch in turn (another quorvel filter), but a graph that
// leads back into itself must not recurse without end.
constexpr int kMaxDepth = 8;
thread_local int fetch_depth = 0;

// The producer `filter` is attached to, or null when it is planted on a
// field (or attached to something that makes no frames).
mlt_producer AttachedProducer(mlt_filter filter)
{
    auto service = static_cast<mlt_service>(
        mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "service", nullptr));
    if (service == nullptr) return nullptr;
    switch (mlt_service_identify(service)) {
        case mlt_service_producer_type:
        case mlt_service_tractor_type:
        case mlt_service_playlist_type:
        case mlt_service_chain_type: return MLT_PRODUCER(service);
        default: return nullptr;
    }
}

// Runs the filters attached to `service` ahead of `filter` on `frame`, as
// MLT runs a service's filters: each in its own in/out range of the
// frame's position, unless disabled, with its own filters after it.
void RunFiltersBefore(mlt_filter filter, mlt_service service, mlt_frame frame)
{
    const int count = mlt_service_filter_count(service);
    int own = 0;
    while (own < count && mlt_service_filter(service, own) != filter) ++own;
    if (own == count) return;  // not among them: nothing is known to come first
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties service_properties = MLT_SERVICE_PROPERTIES(service);
    const mlt_position position = mlt_frame_get_position(frame);
    const mlt_position service_in = mlt_properties_get_position(service_properties, "in");
    const mlt_position service_out = mlt_properties_get_position(service_properties, "out");
    for (int i = 0; i < own; ++i) {
        mlt_filter before = mlt_service_filter(service, i);
        if (before == nullptr ||
            mlt_properties_get_int(MLT_FILTER_PROPERTIES(before), "disable") != 0) {
            continue;
        }
        const mlt_position in = mlt_filter_get_in(before);
        const mlt_position out = mlt_filter_get_out(before);
        const bool always = in == 0 && out == 0;
        if (!always && (position < in || (out != 0 && position > out))) continue;
        mlt_properties_set_position(frame_properties, "in", in == 0 ? service_in : in);
        mlt_properties_set_position(frame_properties, "out", out == 0 ? service_out : out);
        mlt_filter_process(before, frame);
        mlt_service_apply_filters(MLT_FILTER_SERVICE(before), frame, 1);
    }
}

}  // namespace

bool ClipOf(mlt_filter filter, mlt_frame frame, Clip* clip)
{
    if (mlt_producer attached = AttachedProducer(filter)) {
        // A cut hands its filters the frame at its parent's position; a
        // producer counts from its own in point.
        const bool cut = mlt_producer_is_cut(attached) != 0;
        clip->attached = attached;
        clip->in = cut ? 0 : mlt_producer_get_in(attached);
        clip->producer = cut ? mlt_producer_cut_parent(attached) : attached;
        if (clip->producer == nullptr) return false;
        clip->position = mlt_frame_get_position(frame) + clip->in;
    } else {
        mlt_producer original = mlt_frame_get_original_producer(frame);
        if (original == nullptr) return false;
        clip->attached = nullptr;
        clip->in = 0;
        clip->producer = mlt_producer_cut_parent(original);
        if (clip->producer == nullptr) return false;
        clip->position = mlt_frame_original_position(frame);
    }
    clip->length = mlt_producer_get_length(clip->producer);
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
    // A filter attached to the producer itself runs while the producer
    // makes this frame, holding its lock: the frame is then taken as the
    // producer makes it, and its filters before this one are run below.
    // A cut's parent, or a planted filter's clip, gives its frame with its
    // own filters, which come before those of a cut and of a field.
    mlt_service service = MLT_PRODUCER_SERVICE(producer);
    mlt_frame frame = nullptr;
    ++fetch_depth;
    const int error = producer == clip.attached ? service->get_frame(service, &frame, 0)
                                                : mlt_service_get_frame(service, &frame, 0);
    // Getting a frame moves the producer on, and at its end stops it: both
    // undone, so the frames the host fetches next are as they would be.
    if (outside) mlt_properties_set_int(properties, "ignore_points", 0);
    mlt_producer_seek(producer, was_at);
    mlt_producer_set_speed(producer, speed);
    if (error != 0 || frame == nullptr) {
        --fetch_depth;
        if (frame != nullptr) mlt_frame_close(frame);
        return nullptr;
    }
    if (clip.attached != nullptr) {
        // The filters count positions in what they are attached to.
        mlt_frame_set_position(frame, static_cast<mlt_position>(position - clip.in));
        RunFiltersBefore(filter, MLT_PRODUCER_SERVICE(clip.attached), frame);
    }
    --fetch_depth;
    return frame;
}

}  // namespace quorvel_mlt
