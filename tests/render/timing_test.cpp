// Source times: the FPS Override grid and the Frame Delay step back, on the
// pure functions.
#include "render/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr A_u_long kScale = 2400;  // 24 fps timeline: frame n at 100 n
constexpr A_long kStep = 100;
constexpr A_long kMax = std::numeric_limits<A_long>::max();
constexpr A_long kMin = std::numeric_limits<A_long>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TimelineCase {
    double fps;
    std::vector<A_long> current;   // timeline frames 0..7
    std::vector<A_long> delayed3;  // the same with Frame Delay 3
};

const TimelineCase kTimeline[] = {
    {24, {0, 100, 200, 300, 400, 500, 600, 700}, {0, 0, 0, 0, 100, 200, 300, 400}},
    {12, {0, 200, 200, 400, 400, 600, 600, 800}, {0, 0, 0, 200, 200, 400, 400, 600}},
    {25, {0, 96, 192, 288, 384, 480, 576, 672}, {0, 0, 0, 0, 96, 192, 288, 384}},
    {60, {0, 120, 200, 320, 400, 520, 600, 720}, {0, 0, 0, 40, 120, 240, 320, 440}},
    // Step 80: frame 2 is x = 2.5, which goes up to 240.
    {30, {0, 80, 240, 320, 400, 480, 640, 720}, {0, 0, 0, 0, 80, 160, 320, 400}},
    // No snapping at all, but the delayed time still stops at zero.
    {kNaN, {0, 100, 200, 300, 400, 500, 600, 700}, {0, 0, 0, 0, 100, 200, 300, 400}},
};

TEST(FrameTiming, TimelineFramesZeroToSeven)
{
    for (const TimelineCase& c : kTimeline) {
        for (A_long frame = 0; frame < 8; ++frame) {
            const A_long now = SnapTimeToFps(kStep * frame, kScale, c.fps);
            EXPECT_EQ(now, c.current[size_t(frame)]) << "fps " << c.fps << " frame " << frame;
            EXPECT_EQ(DelayedSourceTime(now, 3, kStep, kScale, c.fps), c.delayed3[size_t(frame)])
                << "fps " << c.fps << " frame " << frame;
        }
    }
}

struct SnapCase {
    A_long time;
    A_u_long scale;
    double fps;
    A_long expected;
};

const SnapCase kSnaps[] = {
    {240, 2997, 25, 239},  // step 119.88: 2 * 119.88 = 239.76, truncated
    {-48, kScale, 25, 0},  // x = -0.5 goes up, to 0
    {-100, kScale, 25, -96},
    {-150, kScale, 25, -192},
    {-239, 2997, 25, -239},  // truncation toward zero, not down
    {24000, kScale, 24.0, 24000},
    {24000, kScale, 23.99, 24010},  // only 24.0 exactly means no override
    {24000, kScale, 24.01, 23990},
    {100, kScale, 0.0, 100},
    {100, kScale, -12.0, 100},
    {130, kScale, kNaN, 130},
    // No grid: a time_scale of 0 or an infinite fps (step 0), or a step too
    // large to be a number.
    {130, kScale, std::numeric_limits<double>::infinity(), 130},
    {130, 0, 12, 130},
    {130, 0, 24, 130},
    {130, kScale, 1e-320, 130},
    // Grid points beyond the A_long range saturate to its ends.
    {kMax, kScale, 1.0, kMax},
    {kMin, kScale, 1.0, kMin},
    {kMax - 1000, kScale, 1.0, kMax - 2047},  // grid point 894784 * 2400
    {kMax, std::numeric_limits<A_u_long>::max(), 1.0, 0},
};

TEST(FrameTiming, SnapEdgeCases)
{
    for (const SnapCase& c : kSnaps) {
        EXPECT_EQ(SnapTimeToFps(c.time, c.scale, c.fps), c.expected)
            << "time " << c.time << " scale " << c.scale << " fps " << c.fps;
    }
}

struct DelayCase {
    A_long snapped;
    int delay;
    A_long step;
    A_u_long scale;
    double fps;
    A_long expected;
};

const DelayCase kDelays[] = {
    // Timeline frames 0 to frameDelay all take time 0, the earlier through the clamp.
    {0, 3, kStep, kScale, 24, 0},
    {300, 3, kStep, kScale, 24, 0},
    {400, 3, kStep, kScale, 24, 100},
    // The delay counts host frames, then the result is snapped again.
    {400, 1, kStep, kScale, 12, 400},  // 300 is x = 1.5, up to 400
    {320, 3, kStep, kScale, 60, 40},   // 20 is x = 0.5, up to 40
    {700, 3, kStep, kScale, kNaN, 400},
    {100, 3, kStep, kScale, kNaN, 0},  // clamped at zero, even unsnapped
    // A negative time_step puts the delayed time after the current one.
    {300, 3, -kStep, kScale, 24, 600},
    {400, 3, -kStep, kScale, 12, 800},  // 700 is x = 3.5, up to 800
    {400, 2, kStep, 0, 12, 200},        // no grid: unsnapped
    // Products and differences beyond 32 bits neither wrap nor fault.
    {kMin, 15, kMax, kScale, 24, 0},
    {kMax, 15, -kStep, kScale, 24, kMax},
    {kMax, 15, kMin, kScale, 24, kMax},
    {kMin, 15, kMin, kScale, 24, kMax},
    {kMax, 15, kMax, kScale, 24, 0},
};

TEST(FrameTiming, DelayedSourceTimeEdgeCases)
{
    for (const DelayCase& c : kDelays) {
        EXPECT_EQ(DelayedSourceTime(c.snapped, c.delay, c.step, c.scale, c.fps), c.expected)
            << "snapped " << c.snapped << " delay " << c.delay << " step " << c.step << " fps "
            << c.fps;
    }
}

}  // namespace
