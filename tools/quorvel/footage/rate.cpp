#include "tools/quorvel/footage/rate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel {

std::string RateText(Rate rate)
{
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

namespace {

// The usual decimal spellings of the rates n x 1000/1001 (NTSC's 29.97,
// 23.976, 59.94...) mean those rates: a decimal of two places or more that
// is such a rate rounded to its places. Any other decimal is exact.
Rate NtscMeant(Rate decimal, int places)
{
    if (places < 2 || decimal.num % decimal.den == 0) return decimal;
    const int64_t n = (decimal.num * 1001 + 500 * decimal.den) / (1000 * decimal.den);
    if (n < 1) return decimal;
    // n x 1000/1001 rounded to `places`, in units of 1/den.
    const int64_t rounded = (2 * n * 1000 * decimal.den + 1001) / 2002;
    return rounded == decimal.num ? Rate{n * 1000, 1001} : decimal;
}

}  // namespace

bool ParseRate(const std::string& text, Rate* rate, std::string* why)
{
    constexpr int64_t kLimit = 1000000000;
    const std::string too_large =
        "is outside the rates quorvel times (whole numbers, decimals "
        "of up to 9 places and fractions N/D, N and D up to 1000000000)";
    auto digits = [](const std::string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // More than ten digits (past leading zeros) are beyond the limit.
    auto value = [](const std::string& s) {
        const size_t first = std::min(s.find_first_not_of('0'), s.size() - 1);
        return s.size() - first > 10 ? kLimit + 1 : std::stoll(s.substr(first));
    };
    auto say = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (why) why->clear();
    Rate r;
    int places = 0;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    if (slash != std::string::npos) {
        const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
        if (!digits(a) || !digits(b)) return false;
        r = Rate{value(a), value(b)};
    } else if (dot != std::string::npos) {
        std::string whole = text.substr(0, dot), frac = text.substr(dot + 1);
        if (whole.empty()) whole = "0";
        if (!digits(whole) || !digits(frac)) return false;
        // The power of ten of its places is the denominator.
        if (frac.size() > 9 || value(whole) > kLimit) return say(too_large);
        int64_t den = 1;
        for (size_t i = 0; i < frac.size(); ++i) den *= 10;
        places = static_cast<int>(frac.size());
        r = Rate{value(whole) * den + value(frac), den};
    } else {
        if (!digits(text)) return false;
        r = Rate{value(text), 1};
    }
    if (r.den == 0) return say("divides by 0");
    if (r.num == 0) return say("is not above 0");
    if (r.num > kLimit || r.den > kLimit) return say(too_large);
    *rate = Reduced(NtscMeant(r, places));
    return true;
}

}  // namespace quorvel
