// Animated controls in the offline host: the curve itself, and the values a
// render reads through each protocol at the time it renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "offline/host.h"
#include "offline/keyframes.h"

namespace {

using ohost::Key;
using ohost::Keyframes;

// Outside the keys the nearest end value applies, and between two keys the value is linear unless
// the earlier key holds. For ramp at 1250 that gives 12 * 1250 / 2400 = 6.25, and at 2700 it is
// half way from 12 back to 0, so 6.
TEST(Keyframes, ValueAtTime)
{
    const Keyframes ramp({{0, 0}, {2400, 12}, {3000, 0}});
    const Keyframes hold({{100, 1, true}, {4800, 3}});
    const Keyframes single({{2400, 12}});
    // Values that are not exact in binary: a key still gives its own value.
    const Keyframes inexact({{0, 0.1}, {100, 0.3}, {200, 0.7}});
    struct Case {
        const char* name;
        // A reference, so the curves above must outlive the table.
        const Keyframes& keys;
        double time, expected;
    } cases[] = {
        {"before the first key", ramp, -100, 0},
        {"on the first key", ramp, 0, 0},
        {"half way up", ramp, 1200, 6},
        {"between frames", ramp, 1250, 6.25},
        {"on the middle key", ramp, 2400, 12},
        {"half way down", ramp, 2700, 6},
        {"on the last key", ramp, 3000, 0},
        {"after the last key", ramp, 1e9, 0},
        {"held from the start", hold, 0, 1},
        {"held until just before the next key", hold, 4799.5, 1},
        {"jumps on the next key", hold, 4800, 3},
        {"one key before it", single, 0, 12},
        {"one key after it", single, 9000, 12},
        {"an inexact key", inexact, 100, 0.3},
        {"the last inexact key", inexact, 200, 0.7},
    };
    for (const Case& c : cases) {
        // Compares doubles exactly, without a tolerance. A time that falls on a key must therefore
        // yield the stored number, not one rebuilt by interpolation.
        EXPECT_EQ(c.keys.At(c.time), c.expected) << c.name;
    }
    EXPECT_EQ(Keyframes(2.5).At(-1e9), 2.5);
    // Being animated takes more than one key: a plain constant and a single-key curve both count
    // as still.
    EXPECT_FALSE(Keyframes(2.5).Animated());
    EXPECT_FALSE(single.Animated());
    EXPECT_TRUE(ramp.Animated());
}

TEST(Keyframes, RangeIsSpannedByTheKeys)
{
    // The extremes sit on the two middle keys, so looking at the end keys alone would give 1 and 4
    // instead of -2 and 9.
    const Keyframes keys({{0, 4}, {10, -2, true}, {20, 9}, {30, 1}});
    EXPECT_EQ(keys.Lowest(), -2);
    EXPECT_EQ(keys.Highest(), 9);
}

TEST(Keyframes, RefusesKeysOutOfOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers no keys, equal times, falling times and times that are not finite. The lone NaN has
    // no neighbour to be compared with, and infinity does come after 0, so an order check by
    // itself would let both through.
    const std::vector<std::vector<Key>> bad = {
        {},
        {{10, 1}, {10, 2}},
        {{10, 1}, {5, 2}},
        {{nan, 1}},
        {{0, 1}, {std::numeric_limits<double>::infinity(), 2}},
    };
    for (const auto& keys : bad) {
        EXPECT_THROW(Keyframes{keys}, std::invalid_argument) << keys.size() << " keys";
    }
}

// A stand-in effect with one control of each kind; its classic render keeps
// the values its parameter array held, so a test sees what a render read.
struct Seen {
    A_long slider = 0, popup = 0;
    double float_slider = 0;
};
// The effect is a bare function with no user pointer, so a global carries the values out. Each
// render overwrites it, and the test must read it before the next one.
Seen g_seen;

PF_Err StubEffect(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef*, void*)
{
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        const PF_ParamType types[] = {PF_Param_SLIDER, PF_Param_POPUP, PF_Param_FLOAT_SLIDER};
        // Ids run from 1 because slot 0 of the parameter array belongs to the input layer; types
        // is therefore indexed by id - 1.
        for (A_long id = 1; id <= 3; ++id) {
            PF_ParamDef def;
            std::memset(&def, 0, sizeof(def));
            def.param_type = types[id - 1];
            def.uu.id = id;
            // Index -1 appends the definition. The first error ends setup before num_params is
            // written.
            if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
        }
        // The three controls plus the input layer.
        out_data->num_params = 4;
    } else if (cmd == PF_Cmd_RENDER) {
        // Reads the union member that matches each control's type: sd for the slider, pd for the
        // popup, fs_d for the float slider.
        g_seen = Seen{params[1]->u.sd.value, params[2]->u.pd.value, params[3]->u.fs_d.value};
    }
    return PF_Err_NONE;
}

TEST(AnimatedControls, ClassicRenderGetsTheValuesAtItsFrame)
{
    ohost::Host host(&StubEffect);
    ASSERT_EQ(host.Start(), PF_Err_NONE);
    host.SetInput(std::make_shared<ohost::FrameList>(std::vector<std::shared_ptr<const ohost::World>>{
        std::make_shared<ohost::World>(ohost::Depth::k8, 2, 2)}));
    // Frames of 100 units: the slider climbs one step every two frames, so
    // odd frames land on halves; the popup holds, then jumps.
    host.SetParamKeys(1, Keyframes({{0, 0}, {800, 4}}));
    host.SetParamKeys(2, Keyframes({{0, 1, true}, {300, 3}}));
    host.SetParamKeys(3, Keyframes({{0, 0}, {300, 12}, {600, 0}}));
    struct Frame {
        A_long time;
        Seen expected;
    } frames[] = {
        {0, {0, 1, 0}},   {100, {1, 1, 4}},  {200, {1, 1, 8}},  {300, {2, 3, 12}},
        {500, {3, 3, 4}}, {800, {4, 3, 0}},  {900, {4, 3, 0}},
    };
    ohost::World out(ohost::Depth::k8, 2, 2);
    // Integer controls round halves up: at time 500 the slider curve is 4 * 500 / 800 = 2.5 and
    // must read 3, which rounding to even would make 2. The float slider keeps its fraction of the
    // way down, 12 * (600 - 500) / 300 = 4. Times 800 and 900 show the end values being kept.
    for (const Frame& f : frames) {
        ASSERT_EQ(host.RenderClassic(f.time, &out), PF_Err_NONE);
        EXPECT_EQ(g_seen.slider, f.expected.slider) << "time " << f.time;
        EXPECT_EQ(g_seen.popup, f.expected.popup) << "time " << f.time;
        EXPECT_EQ(g_seen.float_slider, f.expected.float_slider) << "time " << f.time;
    }
}

TEST(AnimatedControls, CheckoutsAnswerAtTheTimeAskedForAndRecordTheValue)
{
    ohost::Host host(&StubEffect);
    ASSERT_EQ(host.Start(), PF_Err_NONE);
    host.SetParamKeys(1, Keyframes({{0, 0}, {200, 1}}));
    host.SetParamValue(2, 2.5);  // a constant half goes up too
    host.SetParamKeys(3, Keyframes({{0, 10}, {400, 20}}));
    // Drops the calls made during start-up, so the log read below covers just the checkouts and
    // checkins of this test.
    host.instrumentation().ClearCalls();
    // Slider times 99 and 100 straddle the rounding point: 0.495 gives 0 and 0.5 gives 1. Control
    // 3 at -50 lies before its first key and takes that key's 10.
    struct Ask {
        PF_ParamIndex index;
        A_long time;
        double expected;
    } asks[] = {
        {1, 0, 0}, {1, 99, 0}, {1, 100, 1}, {1, 300, 1}, {2, 0, 3}, {3, 100, 12.5}, {3, -50, 10},
    };
    for (const Ask& a : asks) {
        PF_ParamDef def;
        std::memset(&def, 0, sizeof(def));
        ASSERT_EQ(host.CheckoutParam(host.in_data().effect_ref, a.index, a.time, 100, 2400, &def),
                  PF_Err_NONE);
        const double got = a.index == 1   ? def.u.sd.value
                           : a.index == 2 ? def.u.pd.value
                                          : def.u.fs_d.value;
        EXPECT_EQ(got, a.expected) << "control " << a.index << " at " << a.time;
        // Pairs every checkout with a checkin before the next one is asked for.
        ASSERT_EQ(host.CheckinParam(host.in_data().effect_ref, &def), PF_Err_NONE);
    }
    std::vector<double> recorded;
    for (const ohost::CallRecord& call : host.instrumentation().Calls()) {
        // A checkout records the value it answered with, after rounding. Other calls carry NaN,
        // which has to be tested with isnan because NaN never compares equal.
        if (call.name == "checkout_param") {
            recorded.push_back(call.value);
        } else {
            EXPECT_TRUE(std::isnan(call.value)) << call.name;
        }
    }
    // Must stop the test on a mismatch, since the loop below uses the same index into asks.
    ASSERT_EQ(recorded.size(), std::size(asks));
    for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], asks[i].expected) << i;
}

}  // namespace
