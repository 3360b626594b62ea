// Frame rates, and the host's clock a rate gives: how the command times
// every frame it reads, renders and writes.
#pragma once

#include <cstdint>
#include <string>

#include "embed/time_base.h"
#include "offline/host.h"

namespace quorvel {

// Frame rates, their spelling and the host clock of each
// (embed/time_base.h), shared with the MLT and frei0r filters so a frame of
// a clip has the same host time in each.
using quorvel_embed::Rate;
using quorvel_embed::NearestFraction;
using quorvel_embed::Reduced;
using quorvel_embed::Simplified;
using quorvel_embed::TimeBase;
using quorvel_embed::TimeBaseFor;
using quorvel_embed::ParseRate;  // "24", "25.5", "30000/1001"
std::string RateText(Rate rate);  // "24", "30000/1001"

}  // namespace quorvel
