#include "tools/quorvel/render_job/option_values.h"

#include <cmath>
#include <cstdlib>

namespace quorvel {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where the digits start after an optional '-', or npos when `text` holds
// anything but digits (and, with `fraction`, one '.') after it, or no digit.
size_t DigitsStart(const std::string& text, bool fraction)
{
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    bool digit = false, dot = false;
    for (size_t i = start; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digit = true;
        } else if (fraction && text[i] == '.' && !dot) {
            dot = true;
        } else {
            return std::string::npos;
        }
    }
    return digit ? start : std::string::npos;
}

}  // namespace

NumberRead ReadInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    size_t i = DigitsStart(text, false);
    if (i == std::string::npos) return NumberRead::kMalformed;
    const bool negative = i == 1;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    // 18 digits stay below 2^63; more are outside any range taken.
    if (text.size() - i > 18) return NumberRead::kOutside;
    const long long magnitude = std::strtoll(text.c_str() + i, nullptr, 10);
    const long long v = negative ? -magnitude : magnitude;
    if (v < lo || v > hi) return NumberRead::kOutside;
    *value = v;
    return NumberRead::kRead;
}

NumberRead ReadDecimal(const std::string& text, double* value)
{
    if (DigitsStart(text, true) == std::string::npos) return NumberRead::kMalformed;
    // Beyond the doubles strtod gives infinity; a value too small to hold
    // is the nearest one, 0 at worst.
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return NumberRead::kOutside;
    *value = v;
    return NumberRead::kRead;
}

bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    return ReadInteger(text, lo, hi, value) == NumberRead::kRead;
}

bool ParseDouble(const std::string& text, double* value)
{
    return ReadDecimal(text, value) == NumberRead::kRead;
}

bool ReadOptionInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                       const std::string& expected, int64_t* value, std::string* error,
                       const std::string& range)
{
    switch (ReadInteger(text, lo, hi, value)) {
        case NumberRead::kRead: return true;
        case NumberRead::kMalformed:
            *error = "malformed value '" + text + "' for --" + option + " (" + expected + ")";
            return false;
        case NumberRead::kOutside: break;
    }
    *error = "--" + option + " " + text + " is outside " +
             (range.empty() ? std::to_string(lo) + " to " + std::to_string(hi) : range);
    return false;
}

}  // namespace quorvel
