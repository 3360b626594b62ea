// What a host may hand the effect within the API's contract but outside the
// values it usually sends: empty images, a time scale of 0, times and frame
// lengths near the 32-bit limits, NaN and infinite control values. The effect
// must answer each without fault (the sanitizer build runs these under ASan
// and UBSan), leave nothing checked out or allocated, and write nothing
// outside the output's pixels.
#include <cmath>
#include <limits>

#include "tests/render/render_support.h"

namespace {

using namespace render_support;

constexpr A_long kMax = std::numeric_limits<A_long>::max();
constexpr A_long kMin = std::numeric_limits<A_long>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class HostileHost : public RenderTest {
protected:
    // Renders through both protocols at every depth and checks the answer
    // is one of `allowed`, the books balance and the padding is untouched.
    void RenderEverywhere(A_long time, A_long width, A_long height,
                          std::initializer_list<PF_Err> allowed)
    {
        for (Depth depth : kDepths) {
            host.SetInput(Clip(depth, 9, 7, 4, 6));
            for (bool smart : {false, true}) {
                SCOPED_TRACE(DepthName(depth) + (smart ? " smart" : " classic"));
                auto out = Output(depth, width, height, 8);
                const PF_Err err = Render(smart, time, out.get());
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), err), allowed.end())
                    << "result " << err;
                for (A_long y = 0; y < out->height(); ++y) {
                    const uint8_t* pad = out->row(y) + width * ohost::PixelBytes(depth);
                    for (int i = 0; i < 8; ++i) ASSERT_EQ(pad[i], 0xA5) << "row " << y;
                }
                ExpectBalanced();
            }
        }
    }
};

TEST_F(HostileHost, EmptyOutputs)
{
    Apply(Busy());
    for (auto size : {std::pair<A_long, A_long>{0, 0}, {0, 5}, {5, 0}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        RenderEverywhere(300, size.first, size.second, {PF_Err_NONE});
    }
}

TEST_F(HostileHost, TimeScaleZero)
{
    Apply(Busy());
    host.in_data().time_scale = 0;
    RenderEverywhere(300, 9, 7, {PF_Err_NONE});
}

TEST_F(HostileHost, TimesNearTheLimits)
{
    Controls c = Busy();
    c.frame_delay = 15;
    Apply(c);
    // A time step the host itself cannot serve frames for is refused by the
    // host's checkout (516); the effect must pass that on and stay balanced.
    for (A_long step : {A_long{100}, kMax, kMax / 15 + 1, A_long{-100}, kMin}) {
        for (A_u_long scale : {2400u, 1u, 0xFFFFFFFFu}) {
            for (A_long time : {A_long{0}, kMax, kMax - 99, kMin, kMin + 1, A_long{-1}}) {
                SCOPED_TRACE("step " + std::to_string(step) + " scale " + std::to_string(scale) +
                             " time " + std::to_string(time));
                host.in_data().time_step = step;
                host.in_data().time_scale = scale;
                RenderEverywhere(time, 9, 7, {PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM});
            }
        }
    }
}

TEST_F(HostileHost, NaNAndInfiniteControls)
{
    for (int param = PARAM_FRAME_DELAY; param <= PARAM_SCANLINE_OPACITY; ++param) {
        for (double value : {kNaN, kInf, -kInf, 1e300, -1e300}) {
            SCOPED_TRACE("control " + std::to_string(param) + " = " + std::to_string(value));
            Apply(Busy());
            host.SetParamValue(param, value);
            RenderEverywhere(500, 9, 7, {PF_Err_NONE});
        }
    }
}

}  // namespace
