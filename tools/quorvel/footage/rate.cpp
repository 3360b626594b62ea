/*
 * Converts frame rates between text and exact fractions, with no floating point, so that
 * 30000/1001 survives unrounded.
 */
#include "tools/quorvel/footage/rate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel {

// Expects a reduced rate: 50/2 would print as "50/2", not "25".
std::string RateText(Rate rate)
{
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

bool ParseRate(const std::string& text, Rate* rate)
{
    constexpr int64_t kLimit = 1000000000;
    // Nine digits at most, with no sign or space, so std::stoll cannot overflow.
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 9 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    Rate r;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    if (slash != std::string::npos) {
        const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
        if (!digits(a) || !digits(b)) return false;
        r = Rate{std::stoll(a), std::stoll(b)};
    } else if (dot != std::string::npos) {
        // "25.5" becomes 255/10 and ".5" becomes 5/10, while "25." fails for its empty fraction.
        // The product stays below 10^18, within int64_t.
        std::string whole = text.substr(0, dot), frac = text.substr(dot + 1);
        if (whole.empty()) whole = "0";
        if (!digits(whole) || !digits(frac)) return false;
        int64_t den = 1;
        for (size_t i = 0; i < frac.size(); ++i) den *= 10;
        r = Rate{std::stoll(whole) * den + std::stoll(frac), den};
    } else {
        if (!digits(text)) return false;
        r = Rate{std::stoll(text), 1};
    }
    // Tested before Reduced, so "30.000000000" is refused: its numerator is 3 * 10^10.
    if (r.num <= 0 || r.den <= 0 || r.num > kLimit || r.den > kLimit) return false;
    *rate = Reduced(r);
    return true;
}

}  // namespace quorvel
