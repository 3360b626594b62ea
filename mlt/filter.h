// The effect as an MLT filter service, "quorvel": each frame rendered from
// the clip itself. The frame's position in its clip is its time on the
// clock `quorvel render` uses for the clip's rate; the effect names its two
// source times from it, and the frames at those positions are fetched from
// the clip's producer. Nothing is remembered between frames, so any frame
// comes out the same in any order, on any thread.
#pragma once

#include <framework/mlt.h>

namespace quorvel_mlt {

// MLT's constructor for the service; null when out of memory.
mlt_filter NewFilter(mlt_profile profile, mlt_service_type type, const char* id, char* arg);

}  // namespace quorvel_mlt
