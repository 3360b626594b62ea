// The conform of a video's frames onto a constant-rate timeline: which rate
// the frames follow, whatever their container rounds or their camera
// jitters, and how they fall on the timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/conform.h"

namespace {

using quorvel::Rate;
using quorvel::TimeUnit;

// The times of `n` frames at `fps`, in units of 1/`per_second` s, rounded
// as a container rounds them; frames from `pause_at` on come `pause`
// seconds later, and every time is off by up to `jitter` seconds (a fixed
// pseudo-random pattern), as a camera's clock is.
std::vector<int64_t> Times(double fps, int n, int64_t per_second, double jitter = 0,
                           int pause_at = -1, double pause = 0)
{
    std::vector<int64_t> times;
    uint32_t seed = 1;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double off = jitter * (static_cast<double>((seed >> 16) % 1001) / 500.0 - 1.0);
        const double t = i / fps + (pause_at >= 0 && i >= pause_at ? pause : 0) + off;
        times.push_back(std::llround(t * static_cast<double>(per_second)));
    }
    return times;
}

// 24 frames at 24 fps, a quarter second at 48, a second at 24 again.
std::vector<int64_t> Burst(int64_t per_second)
{
    std::vector<int64_t> times;
    for (int i = 0; i < 60; ++i) {
        const double t = i < 24 ? i / 24.0 : i < 36 ? 1 + (i - 24) / 48.0 : 1.25 + (i - 36) / 24.0;
        times.push_back(std::llround(t * static_cast<double>(per_second)));
    }
    return times;
}

TEST(Conform, TheRateIsTheOneMostFramesFollow)
{
    const struct {
        const char* what;
        std::vector<int64_t> times;
        TimeUnit unit;
        std::vector<Rate> stated;
        Rate rate;
    } cases[] = {
        // Whatever the container says on average.
        {"a pause, MP4's average", Times(24, 48, 12288, 0, 24, 3), {1, 12288}, {{48, 5}}, {24, 1}},
        {"a pause in milliseconds", Times(24, 48, 1000, 0, 24, 3), {1, 1000}, {}, {24, 1}},
        {"a burst at twice the rate", Burst(12288), {1, 12288}, {}, {24, 1}},
        {"a burst in milliseconds", Burst(1000), {1, 1000}, {}, {24, 1}},
        // A stated rate that fits the steps is the file's word.
        {"stated and fitting", Times(30000.0 / 1001, 60, 1000), {1, 1000}, {{30000, 1001}},
         {30000, 1001}},
        // Milliseconds: the mean of many steps tells 29.97 from 30.
        {"29.97 in milliseconds", Times(30000.0 / 1001, 300, 1000), {1, 1000}, {}, {30000, 1001}},
        {"30 in milliseconds", Times(30, 300, 1000), {1, 1000}, {}, {30, 1}},
        {"23.976 in 90 kHz", Times(24000.0 / 1001, 100, 90000), {1, 90000}, {}, {24000, 1001}},
        // A phone's clock, off by up to two milliseconds a frame.
        {"30 with jitter", Times(30, 300, 90000, 0.002), {1, 90000}, {}, {30, 1}},
        {"neither whole nor NTSC", Times(12.5, 20, 1000), {1, 1000}, {}, {25, 2}},
    };
    for (const auto& c : cases) {
        const Rate r = quorvel::RateOfSpacing(c.times, c.unit, c.stated, Rate{1, 1});
        EXPECT_EQ(quorvel::RateText(r), quorvel::RateText(c.rate)) << c.what;
    }
    // One frame: the stated rate, or the fallback.
    EXPECT_EQ(quorvel::RateText(quorvel::RateOfSpacing({7}, {1, 1000}, {{0, 1}, {25, 1}}, {24, 1})),
              "25");
    EXPECT_EQ(quorvel::RateText(quorvel::RateOfSpacing({7}, {1, 1000}, {}, {24, 1})), "24");
}

TEST(Conform, FramesFallOnTheTimelineByTheirTimes)
{
    const struct {
        const char* what;
        std::vector<int64_t> times;
        int64_t per_second;
        A_long frames, repeated, dropped;
        bool identity;
        std::vector<int64_t> exact;  // the same times unrounded, to show the same frames
    } cases[] = {
        {"steady", Times(24, 48, 12288), 12288, 48, 0, 0, true, {}},
        // Matroska's rounding to the millisecond changes nothing.
        {"steady in milliseconds", Times(24, 48, 1000), 1000, 48, 0, 0, true, {}},
        // Each frame before the pause held through it.
        {"a pause", Times(24, 48, 12288, 0, 24, 3), 12288, 120, 72, 0, false, {}},
        {"a pause in milliseconds", Times(24, 48, 1000, 0, 24, 3), 1000, 120, 72, 0, false,
         Times(24, 48, 12288, 0, 24, 3)},
        // Half the burst's frames fall between the timeline's; those on a
        // timeline frame's middle are shown there, however rounded.
        {"a burst", Burst(12288), 12288, 54, 0, 6, false, {}},
        {"a burst in milliseconds", Burst(1000), 1000, 54, 0, 6, false, Burst(12288)},
    };
    for (const auto& c : cases) {
        quorvel::Conform conform;
        ASSERT_TRUE(quorvel::ConformTimes(c.times, TimeUnit{1, c.per_second}, Rate{24, 1},
                                          Rate{24, 1}, &conform))
            << c.what;
        EXPECT_EQ(conform.frames, c.frames) << c.what;
        EXPECT_EQ(conform.repeated, c.repeated) << c.what;
        EXPECT_EQ(conform.dropped, c.dropped) << c.what;
        EXPECT_EQ(conform.shown.empty(), c.identity) << c.what;
        if (c.exact.empty()) continue;
        quorvel::Conform exact;
        ASSERT_TRUE(
            quorvel::ConformTimes(c.exact, TimeUnit{1, 12288}, Rate{24, 1}, Rate{24, 1}, &exact));
        EXPECT_EQ(conform.shown, exact.shown) << c.what;
    }
}

}  // namespace
