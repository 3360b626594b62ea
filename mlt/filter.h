// The effect as an MLT filter service, "quorvel": each frame rendered from
// what the filter is attached to. The frame's number there is its time on
// the clock `quorvel render` uses for the clip's rate; the effect names its
// two source times from it, and the pictures at those numbers are the ones
// that passed through the filter just before (kept while frames come in
// order), or else fetched and run through the filters before this one. A
// kept picture and a fetched one are the same bytes, so any frame comes out
// the same in any order, on any thread.
#pragma once

#include <framework/mlt.h>

namespace quorvel_mlt {

// MLT's constructor for the service; null when out of memory.
mlt_filter NewFilter(mlt_profile profile, mlt_service_type type, const char* id, char* arg);

}  // namespace quorvel_mlt
