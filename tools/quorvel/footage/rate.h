// Frame rates, and the host's clock a rate gives: how the command times
// every frame it reads, renders and writes.
#pragma once

#include <cstdint>
#include <string>

#include "offline/host.h"

namespace quorvel {

// A frame rate as a fraction, num / den frames per second, both positive.
struct Rate {
    int64_t num = 24;
    int64_t den = 1;
};
std::string RateText(Rate rate);  // "24", "30000/1001"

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
// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative.
bool ParseRate(const std::string& text, Rate* rate);

}  // namespace quorvel
