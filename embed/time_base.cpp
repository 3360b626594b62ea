#include "embed/time_base.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel_embed {

Rate Reduced(Rate r)
{
    const int64_t g = std::gcd(r.num, r.den);
    return g > 0 ? Rate{r.num / g, r.den / g} : r;
}

namespace {

constexpr int64_t kMaxTimeScale = 596523;  // 3600 * 596523 < 2^31

}  // namespace

Rate NearestFraction(Rate r, int64_t limit)
{
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the two latest convergents
    int64_t n = r.num, d = r.den;
    while (d != 0) {
        const int64_t a = n / d;
        const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (p2 > limit) {
            const int64_t t = (limit - p0) / p1;
            const Rate last{p1, q1}, semi{t * p1 + p0, t * q1 + q0};
            if (t <= 0) return last;
            if (q1 == 0) return Reduced(semi);
            auto err = [&](Rate x) {
                return std::abs(static_cast<double>(x.num) / static_cast<double>(x.den) -
                                static_cast<double>(r.num) / static_cast<double>(r.den));
            };
            return Reduced(err(semi) < err(last) ? semi : last);
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const int64_t rem = n - a * d;
        n = d;
        d = rem;
    }
    return Reduced(Rate{p1, q1});
}

Rate Simplified(Rate rate)
{
    const Rate r = Reduced(rate);
    return r.num > kMaxTimeScale ? NearestFraction(r, kMaxTimeScale) : r;
}

TimeBase TimeBaseFor(Rate rate)
{
    Rate r = Reduced(rate);
    if (r.den == 1 && 100 * r.num <= kMaxTimeScale) {
        return TimeBase{static_cast<A_u_long>(100 * r.num), 100};
    }
    if (r.num > kMaxTimeScale) r = NearestFraction(r, kMaxTimeScale);
    return TimeBase{static_cast<A_u_long>(r.num), static_cast<A_long>(r.den)};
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

}  // namespace quorvel_embed
