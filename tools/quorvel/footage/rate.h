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
using quorvel_embed::Reduced;
using quorvel_embed::TimeBase;
using quorvel_embed::TimeBaseFor;
std::string RateText(Rate rate);  // "24", "30000/1001"

// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative.
bool ParseRate(const std::string& text, Rate* rate);

}  // namespace quorvel
