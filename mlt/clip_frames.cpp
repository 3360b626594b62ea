#include "mlt/clip_frames.h"

#include <algorithm>
#include <vector>

namespace quorvel_mlt {

namespace {

// Fetches under way in this thread: a fetch runs the filters before this
// one, which may fetch in turn (another quorvel filter), but a graph that
// leads back into itself must not recurse without end.
constexpr int kMaxDepth = 8;
thread_local int fetch_depth = 0;

// Where a producer's positions begin in its frames: its in point, unless
// it ignores its points.
int64_t PointsIn(mlt_producer producer)
{
    const bool points =
        mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer), "ignore_points") == 0;
    return points ? mlt_producer_get_in(producer) : 0;
}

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

// The filters planted on the field before `filter` that take its track's
// frames, nearest the tracks first; false when a transition before it
// composites onto its track, whose pictures no fetch from one clip gives.
bool PlantedBefore(mlt_filter filter, std::vector<mlt_filter>* before)
{
    const int track = mlt_filter_get_track(filter);
    for (mlt_service s = mlt_service_producer(MLT_FILTER_SERVICE(filter)); s != nullptr;
         s = mlt_service_producer(s)) {
        const mlt_service_type type = mlt_service_identify(s);
        if (type == mlt_service_filter_type) {
            const int on = mlt_filter_get_track(MLT_FILTER(s));
            if (on == track || on == -1) before->push_back(MLT_FILTER(s));
        } else if (type == mlt_service_transition_type) {
            if (mlt_transition_get_a_track(MLT_TRANSITION(s)) == track) return false;
        } else {
            break;  // the multitrack, where the field begins
        }
    }
    std::reverse(before->begin(), before->end());
    return true;
}

// Runs the filters planted before `filter` on `frame`, each in its own
// in/out range of the frame's position, as the field runs them.
void RunPlantedBefore(mlt_filter filter, mlt_frame frame)
{
    std::vector<mlt_filter> before;
    if (!PlantedBefore(filter, &before)) return;
    const mlt_position position = mlt_frame_get_position(frame);
    for (mlt_filter f : before) {
        if (mlt_properties_get_int(MLT_FILTER_PROPERTIES(f), "disable") != 0) continue;
        const mlt_position in = mlt_filter_get_in(f);
        const mlt_position out = mlt_filter_get_out(f);
        const bool always = in == 0 && out == 0;
        if (!always && (position < in || (out != 0 && position > out))) continue;
        mlt_filter_process(f, frame);
    }
}

// The clip on a planted filter's track at the frame's position on the
// timeline (the playlist's entry there, whatever producer it wraps, a
// timewarp included), and the frame's number in it; null when the track is
// no playlist or has no clip there.
mlt_producer ClipOnTrack(mlt_filter filter, mlt_frame frame, int64_t* number)
{
    mlt_service s = mlt_service_producer(MLT_FILTER_SERVICE(filter));
    while (s != nullptr && (mlt_service_identify(s) == mlt_service_filter_type ||
                            mlt_service_identify(s) == mlt_service_transition_type)) {
        s = mlt_service_producer(s);
    }
    if (s == nullptr || mlt_service_identify(s) != mlt_service_multitrack_type) return nullptr;
    mlt_producer track = mlt_multitrack_track(MLT_MULTITRACK(s), mlt_filter_get_track(filter));
    if (track == nullptr ||
        mlt_service_identify(MLT_PRODUCER_SERVICE(track)) != mlt_service_playlist_type) {
        return nullptr;
    }
    mlt_playlist playlist = MLT_PLAYLIST(track);
    const mlt_position position = mlt_frame_get_position(frame);
    const int index = mlt_playlist_get_clip_index_at(playlist, position);
    mlt_playlist_clip_info info;
    if (mlt_playlist_get_clip_info(playlist, &info, index) != 0 || info.producer == nullptr ||
        mlt_playlist_is_blank(playlist, index) != 0 || position < info.start ||
        position >= info.start + info.frame_count) {
        return nullptr;
    }
    // The entry's in point counts from its producer's own.
    *number = PointsIn(info.producer) + info.frame_in + (position - info.start);
    return info.producer;
}

}  // namespace

bool PlantedBelowATransition(mlt_filter filter)
{
    if (AttachedProducer(filter) != nullptr) return false;
    std::vector<mlt_filter> before;
    return !PlantedBefore(filter, &before);
}

bool ClipOf(mlt_filter filter, mlt_frame frame, Clip* clip)
{
    if (mlt_producer attached = AttachedProducer(filter)) {
        // A cut hands its filters the frame at its parent's position; both
        // count from the parent's in point.
        clip->attached = attached;
        clip->producer =
            mlt_producer_is_cut(attached) != 0 ? mlt_producer_cut_parent(attached) : attached;
        if (clip->producer == nullptr) return false;
        clip->in = PointsIn(clip->producer);
        clip->position = mlt_frame_get_position(frame) + clip->in;
    } else {
        clip->attached = nullptr;
        clip->producer = ClipOnTrack(filter, frame, &clip->position);
        if (clip->producer == nullptr) {
            // Not on a playlist: the producer that made the frame.
            mlt_producer original = mlt_frame_get_original_producer(frame);
            if (original == nullptr) return false;
            clip->producer = mlt_producer_cut_parent(original);
            if (clip->producer == nullptr) return false;
            clip->position = mlt_frame_original_position(frame);
        }
        // The field's filters count positions on the timeline.
        clip->in = clip->position - mlt_frame_get_position(frame);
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
    const int64_t in = PointsIn(producer);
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
    // The filters before this one count positions in what they are
    // attached to, or on the timeline.
    mlt_frame_set_position(frame, static_cast<mlt_position>(position - clip.in));
    if (clip.attached != nullptr) {
        RunFiltersBefore(filter, MLT_PRODUCER_SERVICE(clip.attached), frame);
    } else {
        RunPlantedBefore(filter, frame);
    }
    --fetch_depth;
    return frame;
}

}  // namespace quorvel_mlt
