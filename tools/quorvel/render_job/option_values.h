// Numbers as the command line gives them, read strictly: the whole text or
// nothing.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// A finite number in C's notation, without leading space.
bool ParseDouble(const std::string& text, double* value);
// Decimal digits, with a '-' in front for a negative number, within lo..hi.
bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value);

}  // namespace quorvel
