#include "render/timing.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kLongMinAsDouble = static_cast<double>(std::numeric_limits<A_long>::min());
// 2^31: the first value above the A_long range.
constexpr double kLongLimitAsDouble = -kLongMinAsDouble;

// A grid time truncated toward zero. Hosts never send times whose grid point
// lies outside the A_long range, but converting such a double is undefined
// behaviour, so they saturate to the nearest end of the range: the result is
// still the representable time closest to the grid point.
A_long TruncateToLong(double t)
{
    if (t >= kLongLimitAsDouble) return std::numeric_limits<A_long>::max();
    if (t <= kLongMinAsDouble - 1.0) return std::numeric_limits<A_long>::min();
    return static_cast<A_long>(t);
}

}  // namespace

A_long SnapTimeToFps(A_long time, A_u_long time_scale, double fps)
{
    if (!(fps > 0.0)) return time;
    // 24 is the FPS Override's "no override" value, whatever the timeline's
    // own rate.
    if (fps == 24.0) return time;
    const double step = static_cast<double>(time_scale) / fps;
    // A time_scale of 0 (step 0), or an fps so small that the step is no
    // longer a finite number, gives no grid to snap to: the time is returned
    // unsnapped rather than divided by zero or multiplied into a NaN.
    if (!(step > 0.0) || !std::isfinite(step)) return time;
    const double x = static_cast<double>(time) / step;
    const double k = std::floor(0.5 + x);
    return TruncateToLong(k * step);
}

A_long DelayedSourceTime(A_long snappedCurrentTime, int frameDelay, A_long time_step,
                         A_u_long time_scale, double fps)
{
    // Formed in 64 bits: the product and the difference of two A_long-sized
    // values always fit there, where in 32 bits they could overflow for
    // times near the ends of the range. The result is then brought back into
    // the A_long range: below zero stops at zero (the clip's start), above
    // the range saturates (only reachable with a negative time_step).
    int64_t d = int64_t{snappedCurrentTime} - int64_t{frameDelay} * int64_t{time_step};
    if (d < 0) d = 0;
    if (d > std::numeric_limits<A_long>::max()) d = std::numeric_limits<A_long>::max();
    return SnapTimeToFps(static_cast<A_long>(d), time_scale, fps);
}
