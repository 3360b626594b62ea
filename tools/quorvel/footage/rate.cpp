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

constexpr int64_t kMaxTimeScale = 596523;  // 3600 * 596523 < 2^31

Rate Reduced(Rate r)
{
    const int64_t g = std::gcd(r.num, r.den);
    return g > 0 ? Rate{r.num / g, r.den / g} : r;
}

// The closest fraction to num/den whose numerator stays within `limit`,
// among the continued-fraction convergents and their semiconvergents.
Rate Approximate(Rate r, int64_t limit)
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

}  // namespace

TimeBase TimeBaseFor(Rate rate)
{
    Rate r = Reduced(rate);
    if (r.den == 1 && 100 * r.num <= kMaxTimeScale) {
        return TimeBase{static_cast<A_u_long>(100 * r.num), 100};
    }
    if (r.num > kMaxTimeScale) r = Approximate(r, kMaxTimeScale);
    return TimeBase{static_cast<A_u_long>(r.num), static_cast<A_long>(r.den)};
}

bool ParseRate(const std::string& text, Rate* rate)
{
    constexpr int64_t kLimit = 1000000000;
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
    if (r.num <= 0 || r.den <= 0 || r.num > kLimit || r.den > kLimit) return false;
    *rate = Reduced(r);
    return true;
}

}  // namespace quorvel
