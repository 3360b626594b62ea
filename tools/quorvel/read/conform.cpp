#include "tools/quorvel/read/conform.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

__extension__ typedef __int128 Wide;

// Whether a frame of `rate` lasts between lo - 1/2 and hi + 1/2 units: as
// long as the steps from lo to hi, give or take the rounding of their times.
bool Fits(Rate rate, TimeUnit unit, int64_t lo, int64_t hi)
{
    // The frame lasts unit.den * rate.den / (unit.num * rate.num) units.
    const Wide length2 = Wide{2} * unit.den * rate.den, per = Wide{unit.num} * rate.num;
    return Wide{2 * lo - 1} * per <= length2 && length2 <= Wide{2 * hi + 1} * per;
}

// Whether a frame of `rate` lasts within `off` / `count` units of `sum` /
// `count`: the mean of `count` steps whose sum is off by up to `off` units.
bool NearMean(Rate rate, TimeUnit unit, int64_t sum, int64_t count, int64_t off)
{
    // |den * rate.den / (num * rate.num) - sum / count| <= off / count
    const Wide a = Wide{unit.den} * rate.den * count, b = Wide{sum} * unit.num * rate.num;
    const Wide diff = a > b ? a - b : b - a;
    return diff <= Wide{off} * unit.num * rate.num;
}

}  // namespace

Rate RateOfSpacing(const std::vector<int64_t>& times, TimeUnit unit,
                   const std::vector<Rate>& stated, Rate fallback)
{
    std::vector<int64_t> steps;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] > times[i - 1]) steps.push_back(times[i] - times[i - 1]);
    }
    const auto valid = [](Rate r) { return r.num > 0 && r.den > 0; };
    if (steps.empty()) {
        for (Rate r : stated) {
            if (valid(r)) return r;
        }
        return fallback;
    }
    std::sort(steps.begin(), steps.end());
    // The commonest step, counting the steps within a unit (the rounding of
    // a container's times) or 15% (a camera's unsteady clock) of it: a
    // pause, or a burst at twice the rate, is far outside.
    const auto reach = [](int64_t step) { return std::max<int64_t>(1, step * 3 / 20); };
    size_t best_from = 0, best_to = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0 && steps[i] == steps[i - 1]) continue;
        const auto from = std::lower_bound(steps.begin(), steps.end(), steps[i] - reach(steps[i]));
        const auto to = std::upper_bound(steps.begin(), steps.end(), steps[i] + reach(steps[i]));
        if (to - from > static_cast<ptrdiff_t>(best_to - best_from)) {
            best_from = static_cast<size_t>(from - steps.begin());
            best_to = static_cast<size_t>(to - steps.begin());
        }
    }
    const int64_t lo = steps[best_from], hi = steps[best_to - 1];
    // Their sum, and the runs of them one after another: a run's sum is
    // its last time less its first, each off by the rounding of the times
    // (half a unit) or the clock's unsteadiness (half the spread of steps).
    int64_t sum = 0, count = 0, runs = 0;
    bool in_run = false;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        const bool in = step >= lo && step <= hi;
        if (in) {
            sum += step;
            ++count;
            if (!in_run) ++runs;
        }
        in_run = in;
    }

    for (Rate r : stated) {
        if (valid(r) && Fits(r, unit, lo, hi)) return r;
    }
    // The usual rate nearest the mean, whole or n x 1000/1001, when it fits.
    const double mean = static_cast<double>(unit.den) * static_cast<double>(count) /
                        (static_cast<double>(unit.num) * static_cast<double>(sum));
    const Rate whole{static_cast<int64_t>(mean + 0.5), 1};
    const Rate ntsc{static_cast<int64_t>(mean * 1.001 + 0.5) * 1000, 1001};
    const auto off = [&](Rate r) {
        return std::abs(static_cast<double>(r.num) / static_cast<double>(r.den) - mean);
    };
    for (Rate r : off(whole) <= off(ntsc) ? std::vector<Rate>{whole, ntsc}
                                          : std::vector<Rate>{ntsc, whole}) {
        if (valid(r) && NearMean(r, unit, sum, count, runs * std::max<int64_t>(1, hi - lo))) return r;
    }
    return Simplified(Rate{unit.den * count, unit.num * sum});
}

bool ConformTimes(const std::vector<int64_t>& times, TimeUnit unit, Rate own, Rate rate,
                  Conform* out)
{
    *out = Conform{};
    const size_t n = times.size();
    if (n == 0) return true;
    for (size_t i = 2; i < n; ++i) {
        if (times[i] - times[i - 1] != times[1] - times[0]) out->even = false;
    }
    // The last frame lasts a frame at the file's own rate: what containers
    // say of it differs (a copy into MP4 may say a tick, into Matroska a
    // frame at the average rate).
    const int64_t last_step = std::max<int64_t>(
        1, static_cast<int64_t>(Wide{unit.den} * own.den / (Wide{unit.num} * own.num)));
    const int64_t start = times.front();
    const int64_t span = times.back() + last_step - start;
    // Exact: a time t is t * unit.num / unit.den seconds; timeline frame k's
    // middle is (2k + 1) * rate.den / (2 * rate.num) seconds.
    const Wide unit_file = Wide{unit.num} * 2 * rate.num;  // file units -> common
    const Wide unit_line = Wide{unit.den} * rate.den;      // timeline halves -> common
    // Timeline frames whose middle lies before the end of the last frame.
    // A container rounds times to its unit (Matroska: a millisecond), so a
    // time that falls on a middle may be stored half a unit either side of
    // it: a frame counts as on screen at a middle when its time is within
    // half a unit after it, and the end (a time and a length, each rounded)
    // is taken a unit early. The same pictures at the same times fall the
    // same way in any container.
    const Wide total = Wide{std::max<int64_t>(span - 1, 1)} * unit_file;
    Wide frames = 0;
    if (total > unit_line) frames = (total - unit_line + 2 * unit_line - 1) / (2 * unit_line);
    if (frames < 1) frames = 1;
    if (frames > INT32_MAX / 2) return false;
    out->frames = static_cast<A_long>(frames);
    std::vector<A_long> shown(static_cast<size_t>(frames));
    std::vector<bool> seen(n, false);
    size_t i = 0;
    bool identity = static_cast<size_t>(frames) == n;
    for (A_long k = 0; k < out->frames; ++k) {
        const Wide middle = Wide{2 * k + 1} * unit_line;
        while (i + 1 < n && Wide{2 * (times[i + 1] - start) - 1} * unit_file <= 2 * middle) ++i;
        shown[k] = static_cast<A_long>(i);
        if (shown[k] != k) identity = false;
        if (k > 0 && shown[k] == shown[k - 1]) ++out->repeated;
        seen[i] = true;
    }
    out->dropped = static_cast<A_long>(std::count(seen.begin(), seen.end(), false));
    if (!identity) out->shown = std::move(shown);
    return true;
}

}  // namespace quorvel
