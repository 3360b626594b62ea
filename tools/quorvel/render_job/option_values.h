// Numbers as the command line and look files give them, read strictly, in
// one grammar wherever a number is taken: decimal digits, a '-' in front
// where a negative number is taken, and where a fraction is, a '.' with
// digits ("12", "-3", "2.5", ".5"). No '+', exponent, hexadecimal, space,
// inf or nan: "0x10", "1e3" and " 4" are not numbers anywhere. A number
// of that form outside what is taken is told apart from one that is not a
// number, so the message can say the limit.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

enum class NumberRead { kRead, kMalformed, kOutside };

// A whole number within lo..hi.
NumberRead ReadInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value);
// A number with or without a fraction, as the double nearest to it
// (kOutside beyond the doubles).
NumberRead ReadDecimal(const std::string& text, double* value);

bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value);
bool ParseDouble(const std::string& text, double* value);

// An option's whole-number value within lo..hi. False with one line:
// "malformed value 'x' for --threads (1 to 1024)" for what is not a number
// (`expected` says what is), "--threads 2000 is outside 1 to 1024" for one
// outside the range (`range` names it, "1 to 1024" when empty).
bool ReadOptionInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                       const std::string& expected, int64_t* value, std::string* error,
                       const std::string& range = "");

}  // namespace quorvel
