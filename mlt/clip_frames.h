// Other frames of the clip a frame belongs to, fetched from the clip's
// producer at their own positions, as MLT's freeze filter fetches the frame
// it holds. Only called while the frame is being fetched (the filter's
// process step), in the thread that fetches every frame, so no other
// caller moves the producer meanwhile.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

namespace quorvel_mlt {

// The producer that made a frame and the frame's position in its media:
// for a frame of a cut (a clip on a track), the cut's parent. Positions are
// the media's own frame numbers, as producers number their frames,
// whatever in point the cut or the producer itself has.
struct Clip {
    mlt_producer producer = nullptr;
    int64_t position = 0;  // this frame
    int64_t length = 0;    // the media's frames, 0 to length - 1
};

// False for a frame no producer made (nothing to fetch other frames from).
bool ClipOf(mlt_frame frame, Clip* clip);

// The clip's frame at `position` (clamped to the media), with the filters
// the producer itself carries (none when `filter`, the caller, is one of
// them), or null when the producer gives none. A position outside the
// producer's own in and out points is reached too. The producer is left
// where it was.
mlt_frame FetchFrame(mlt_filter filter, const Clip& clip, int64_t position);

}  // namespace quorvel_mlt
