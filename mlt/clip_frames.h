// Other frames of what the filter is attached to, fetched at their own
// positions and brought to the state the filters before this one leave
// them in: the picture this filter would have been handed at that
// position. Only called while a frame is being fetched (the filter's
// process step), in the thread that fetches every frame, so no other
// caller moves the producers meanwhile.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

namespace quorvel_mlt {

// Where a frame's neighbours come from, and the frame's number there.
//
// A filter attached to a producer (a clip, a cut of a clip on a track, a
// playlist, a tractor) takes them from that producer, in its own
// numbering: a frame's number is its position plus the producer's in
// point (a cut's counts in its parent's frames), so a frame before the in
// point is reached too. A filter planted on a track of a field (melt's
// -filter) has no service of its own; it takes them from the clip on its
// track at the frame's position (the playlist's entry there, in that
// clip's numbering from its in point on, as for a cut), run through the
// filters planted on that track before it.
struct Clip {
    // The producer the filter is attached to, whose filters before this
    // one are run on each fetched frame; null when planted.
    mlt_producer attached = nullptr;
    // What frames are fetched from: the attached producer, a cut's
    // parent, or the frame's clip.
    mlt_producer producer = nullptr;
    int64_t position = 0;  // this frame, in `producer`'s numbering
    int64_t length = 0;    // its frames, 0 to length - 1
    // number - in = the position the filters before this one see: in
    // `attached`, or on the timeline.
    int64_t in = 0;
};

// True for a filter planted on a field below a transition onto its track:
// its frames are composites, which no clip gives at another position.
bool PlantedBelowATransition(mlt_filter filter);

// False for a frame nothing can be fetched around (no producer made it).
bool ClipOf(mlt_filter filter, mlt_frame frame, Clip* clip);

// The frame at `position` (clamped to 0 to length - 1) as the filters
// before `filter` leave it, or null when the producer gives none. The
// producers are left where they were.
mlt_frame FetchFrame(mlt_filter filter, const Clip& clip, int64_t position);

}  // namespace quorvel_mlt
