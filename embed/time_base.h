// A clip's frame rate and the host clock the effect is given for it. Every
// host of ours (the quorvel command and the MLT filter) sets the clock up
// this way, so a frame of a clip has the same host time, and so the same
// source frames and jitter, in each.
#pragma once

#include <cstdint>

#include "api/effect_api.h"

namespace quorvel_embed {

// A frame rate as a fraction, num / den frames per second, both positive.
struct Rate {
    int64_t num = 24;
    int64_t den = 1;
};

// The fraction in lowest terms.
Rate Reduced(Rate rate);

// The host's clock for a frame rate: frame n starts at n * time_step, in
// time_scale units per second. Integer rates R use time_scale 100 R and
// time_step 100 (24 fps -> 2400 and 100); other rates use their reduced
// fraction, time_scale num and time_step den (30000/1001 -> 30000 and 1001).
// An hour of frame times fits in 32 bits as long as time_scale <= 596523;
// rates whose fraction is larger are replaced by the nearest fraction that
// fits (their frames still map one to one onto host frames).
struct TimeBase {
    A_u_long time_scale = 2400;
    A_long time_step = 100;
};
TimeBase TimeBaseFor(Rate rate);

}  // namespace quorvel_embed
