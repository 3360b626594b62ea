/*
 * Turns a frame rate into an integer clock: reduce the fraction, scale whole rates by 100 where
 * that fits, and approximate the fraction when its numerator is over the limit.
 */
#include "embed/time_base.h"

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
            // t is how many times the latest convergent fits under the limit. For 1000000/7, last
            // is 142857/1 and t = 4 gives 571429/4, which is closer and wins.
            const int64_t t = (limit - p0) / p1;
            const Rate last{p1, q1}, semi{t * p1 + p0, t * q1 + q0};
            if (t <= 0) return last;
            // On the first round last would be 1/0, so a rate above the limit becomes limit/1.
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
    // 5965 is the largest whole rate scaled by 100; 5966 keeps time_step 1.
    if (r.den == 1 && 100 * r.num <= kMaxTimeScale) {
        return TimeBase{static_cast<A_u_long>(100 * r.num), 100};
    }
    if (r.num > kMaxTimeScale) r = Approximate(r, kMaxTimeScale);
    return TimeBase{static_cast<A_u_long>(r.num), static_cast<A_long>(r.den)};
}

}  // namespace quorvel_embed
