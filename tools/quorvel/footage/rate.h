// Frame rates, and the host's clock a rate gives: how the command times
// every frame it reads, renders and writes.
#pragma once

#include <cstdint>
#include <string>

#include "embed/time_base.h"
#include "offline/host.h"

namespace quorvel {

// Frame rates and the host clock of each (embed/time_base.h), shared with
// the MLT filter so a frame of a clip has the same host time in both.
using quorvel_embed::Rate;
using quorvel_embed::NearestFraction;
using quorvel_embed::Reduced;
using quorvel_embed::Simplified;
using quorvel_embed::TimeBase;
using quorvel_embed::TimeBaseFor;
std::string RateText(Rate rate);  // "24", "30000/1001"

// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative. A decimal of two places or more that is a rate n x 1000/1001
// rounded means that rate: "23.976" and "23.98" are 24000/1001, "29.97"
// 30000/1001, "59.94" 60000/1001; other decimals are exact ("12.5" 25/2).
// Numerator and denominator, as written (a decimal over its power of ten),
// are at most 1000000000. With `why`, a text of that form that is no rate
// (zero, too large, too fine) sets it to the reason, to follow "--fps
// TEXT"; it stays empty for a text that is not of that form.
bool ParseRate(const std::string& text, Rate* rate, std::string* why = nullptr);

}  // namespace quorvel
