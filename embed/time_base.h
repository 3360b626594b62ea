// A clip's frame rate and the host clock the effect is given for it. Every
// host of ours (the quorvel command, the MLT filter, and the frei0r filter
// when it is told the rate) sets the clock up this way, so a frame of a
// clip has the same host time, and so the same source frames and jitter,
// in each.
#pragma once

#include <cstdint>
#include <string>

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

// The closest fraction to r whose numerator stays within `limit`, among the
// continued-fraction convergents and their semiconvergents.
Rate NearestFraction(Rate r, int64_t limit);
// The rate reduced, and replaced by the nearest fraction that fits the
// host's clock (as TimeBaseFor does) when its numerator is larger.
Rate Simplified(Rate rate);

// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative. A decimal of two places or more that is a rate n x 1000/1001
// rounded means that rate: "23.976" and "23.98" are 24000/1001, "29.97"
// 30000/1001, "59.94" 60000/1001; other decimals are exact ("12.5" 25/2).
// Numerator and denominator, as written (a decimal over its power of ten),
// are at most 1000000000. With `why`, a text of that form that is no rate
// (zero, too large, too fine) sets it to the reason, to follow "--fps
// TEXT"; it stays empty for a text that is not of that form.
// The one spelling of a rate for `quorvel render --fps` and the frei0r
// filter's Clip Rate, so the same text gives the same clock in both.
bool ParseRate(const std::string& text, Rate* rate, std::string* why = nullptr);

}  // namespace quorvel_embed
