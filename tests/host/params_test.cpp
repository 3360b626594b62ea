/*
 * Checks the effect's controls from definition to use. One group sends the setup selector and
 * compares the definitions the host collected with ones built here, byte for byte. The other fills
 * parameter arrays by hand and passes them to ReadRenderSettings, which turns them into clamped
 * render settings. The last test joins the two by reading settings straight from the definitions
 * that setup added.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "host/params.h"
#include "tests/common/module_fixture.h"

namespace {

using Params = testing_support::ModuleTest;

// Every byte of a definition that the table below does not name must be 0.
PF_ParamDef Expected(A_long id, PF_ParamType type, const char* name)
{
    PF_ParamDef def;
    // Clears the whole union and any padding too, which the later memcmp also compares.
    std::memset(&def, 0, sizeof(def));
    def.uu.id = id;
    def.param_type = type;
    // The name must fit the fixed array in the definition, including its terminator.
    std::strcpy(def.name, name);
    return def;
}

// Builds on Expected and uses one pair of limits for both the valid and the slider range. The
// default is taken as a float and widened for value, so 1.2f becomes 1.2000000476837158 rather
// than 1.2.
PF_ParamDef ExpectedFloat(A_long id, const char* name, float lo, float hi, float dephault,
                          A_short precision, A_short display)
{
    PF_ParamDef def = Expected(id, PF_Param_FLOAT_SLIDER, name);
    def.u.fs_d.valid_min = def.u.fs_d.slider_min = lo;
    def.u.fs_d.valid_max = def.u.fs_d.slider_max = hi;
    def.u.fs_d.value = double(dephault);
    def.u.fs_d.dephault = dephault;
    def.u.fs_d.precision = precision;
    def.u.fs_d.display_flags = display;
    return def;
}

TEST_F(Params, SevenDefinitionsAddedInOrderFieldByField)
{
    ASSERT_EQ(host.Send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    // Seven controls plus the input layer.
    EXPECT_EQ(host.out_data().num_params, 8);

    std::vector<PF_ParamDef> expected;
    PF_ParamDef delay = Expected(1, PF_Param_SLIDER, "Frame Delay");
    // The minimums are not set because the cleared definition already holds 0.
    delay.u.sd.valid_max = delay.u.sd.slider_max = 15;
    delay.u.sd.dephault = delay.u.sd.value = 3;
    expected.push_back(delay);
    PF_ParamDef blend = Expected(2, PF_Param_POPUP, "Blend Mode");
    blend.u.pd.num_choices = 3;
    blend.u.pd.dephault = 1;
    blend.u.pd.value = 1;
    expected.push_back(blend);
    expected.push_back(ExpectedFloat(3, "Pixel Size", 1, 10, 1.2f, 1, 0));
    expected.push_back(ExpectedFloat(4, "FPS Override", 1, 60, 25, 0, 0));
    expected.push_back(ExpectedFloat(5, "RGB Shift", 0, 50, 1.1f, 1, 0));
    expected.push_back(ExpectedFloat(6, "Vertical Jitter", 0, 50, 0, 1, 0));
    expected.push_back(ExpectedFloat(7, "Scanline Opacity", 0, 100, 28, 0, 1));

    std::vector<PF_ParamDef> added = host.ParamDefs();
    // The code below indexes both lists together, so a different count has to end the test here.
    ASSERT_EQ(added.size(), expected.size());
    // The popup's names point into the module; compare the text, then the rest.
    ASSERT_NE(added[1].u.pd.names, nullptr);
    EXPECT_STREQ(added[1].u.pd.names, "Normal|Add|Screen");
    // Expected leaves this pointer null, so it is cleared once its text has been checked;
    // otherwise memcmp would compare addresses.
    added[1].u.pd.names = nullptr;
    for (size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::memcmp(&added[i], &expected[i], sizeof(PF_ParamDef)), 0);
    }
    EXPECT_EQ(added[2].u.fs_d.value, 1.2000000476837158);
    EXPECT_EQ(added[4].u.fs_d.value, 1.100000023841858);

    // Setup may make no host call other than add_param.
    for (const ohost::CallRecord& call : host.instrumentation().Calls()) {
        EXPECT_EQ(call.name, "add_param");
        EXPECT_EQ(call.args[1], -1) << "parameters are appended";
    }
}

TEST_F(Params, FailedAddStopsAndLeavesNumParams)
{
    // A marker value: it survives only if setup writes the count after all the adds have
    // succeeded.
    host.out_data().num_params = 99;
    // The fourth add fails with 7. Four calls are then counted but three definitions kept, and the
    // 7 comes back unchanged as the result.
    host.instrumentation().FailCall("add_param", 4, 7);
    EXPECT_EQ(host.Send(PF_Cmd_PARAMS_SETUP), 7);
    EXPECT_EQ(host.instrumentation().CountOf("add_param"), 4);
    EXPECT_EQ(host.ParamDefs().size(), 3u);
    EXPECT_EQ(host.out_data().num_params, 99);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value equal to a bound is returned as it is, and one beyond it becomes the bound, as 20 in 0
// to 15 gives 15. NaN is neither below the low bound nor above the high one, so neither
// replacement applies.
TEST(Clamp, StrictBoundsAndNaNPassesThrough)
{
    struct IntCase { A_long v, lo, hi, want; };
    for (IntCase c : std::vector<IntCase>{{-3, 0, 15, 0}, {20, 0, 15, 15}, {0, 0, 15, 0},
                                          {15, 0, 15, 15}, {7, 0, 15, 7}}) {
        EXPECT_EQ(ClampInt(c.v, c.lo, c.hi), c.want) << c.v;
    }
    struct DoubleCase { double v, lo, hi, want; };
    for (DoubleCase c : std::vector<DoubleCase>{{0.5, 1, 10, 1}, {12, 1, 10, 10}, {1, 1, 10, 1},
                                                {10, 1, 10, 10}, {-0.0, 0, 50, -0.0}}) {
        EXPECT_EQ(ClampDouble(c.v, c.lo, c.hi), c.want) << c.v;
    }
    EXPECT_TRUE(std::isnan(ClampDouble(kNaN, 0, 1)));
}

// Serves as both the raw input and the wanted result, with the fields in the order the tables
// below use.
struct Values {
    A_long frameDelay, blendMode;
    double pixelSize, fps, rgbShift, jitter, opacity;
};

// Builds a parameter array the way a host would and runs the real reader on it. The definitions
// live on this stack frame, so the settings must be returned by value and hold no pointers into
// them.
RenderSettings Read(const Values& v)
{
    PF_ParamDef defs[PARAM_COUNT];
    std::memset(defs, 0, sizeof(defs));
    PF_ParamDef* params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &defs[i];
    // Null, so that reading the input slot would crash instead of passing unnoticed.
    params[PARAM_INPUT] = nullptr;  // never read
    defs[PARAM_FRAME_DELAY].u.sd.value = v.frameDelay;
    defs[PARAM_BLEND_MODE].u.pd.value = v.blendMode;
    defs[PARAM_PIXEL_SIZE].u.fs_d.value = v.pixelSize;
    defs[PARAM_FPS_OVERRIDE].u.fs_d.value = v.fps;
    defs[PARAM_RGB_SHIFT].u.fs_d.value = v.rgbShift;
    defs[PARAM_VERTICAL_JITTER].u.fs_d.value = v.jitter;
    defs[PARAM_SCANLINE_OPACITY].u.fs_d.value = v.opacity;
    return ReadRenderSettings(params);
}

TEST(ReadRenderSettings, ClampsEachValueToItsRange)
{
    struct Case { Values in, want; };
    // The first two rows go past each range on either side: a blend mode of 0 becomes 1 and 7
    // becomes 3, while a frame rate of 0.25 becomes 1 and 75 becomes 60. Rows three and four sit
    // on the limits. The last row stays inside them and must come back exactly, so 2.345678901234
    // is not rounded to the precision shown in the control.
    const std::vector<Case> cases = {
        {{-3, 0, 0.5, 0.25, -1, -1, -5}, {0, 1, 1.0, 1.0, 0.0, 0.0, 0.0}},
        {{20, 7, 12, 75, 80, 80, 150}, {15, 3, 10.0, 60.0, 50.0, 50.0, 100.0}},
        {{0, 1, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0}},
        {{15, 3, 10, 60, 50, 50, 100}, {15, 3, 10, 60, 50, 50, 100}},
        {{3, 2, 2.345678901234, 29.97, 1.25, 0.3, 28}, {3, 2, 2.345678901234, 29.97, 1.25, 0.3, 28}},
    };
    for (const Case& c : cases) {
        RenderSettings s = Read(c.in);
        EXPECT_EQ(s.frameDelay, c.want.frameDelay);
        EXPECT_EQ(s.blendMode, c.want.blendMode);
        EXPECT_EQ(s.pixelSize, c.want.pixelSize);
        EXPECT_EQ(s.fpsOverride, c.want.fps);
        EXPECT_EQ(s.rgbShift, c.want.rgbShift);
        EXPECT_EQ(s.verticalJitter, c.want.jitter);
        EXPECT_EQ(s.scanlineOpacity, c.want.opacity);
    }
    // NaN passes through the reader as it does through the clamp, so code using these settings has
    // to expect it.
    RenderSettings nan = Read({1, 1, kNaN, kNaN, kNaN, kNaN, kNaN});
    EXPECT_TRUE(std::isnan(nan.pixelSize) && std::isnan(nan.fpsOverride) &&
                std::isnan(nan.rgbShift) && std::isnan(nan.verticalJitter) &&
                std::isnan(nan.scanlineOpacity));
}

TEST_F(Params, FreshInstanceReadsTheDefaults)
{
    ASSERT_EQ(host.Send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    std::vector<PF_ParamDef> defs = host.ParamDefs();
    PF_ParamDef* params[PARAM_COUNT] = {nullptr};
    // ParamDefs holds no entry for the input layer, so parameter i is found at i - 1. The pointers
    // refer into defs, which must not be resized while they are in use.
    for (int i = 1; i < PARAM_COUNT; ++i) params[i] = &defs[static_cast<size_t>(i - 1)];
    RenderSettings s = ReadRenderSettings(params);
    // The reader takes the value field, not dephault, so these results depend on setup filling in
    // both.
    EXPECT_EQ(s.frameDelay, 3);
    EXPECT_EQ(s.blendMode, 1);
    EXPECT_EQ(s.pixelSize, 1.2000000476837158);
    EXPECT_EQ(s.fpsOverride, 25.0);
    EXPECT_EQ(s.rgbShift, 1.100000023841858);
    EXPECT_EQ(s.verticalJitter, 0.0);
    EXPECT_EQ(s.scanlineOpacity, 28.0);
}

}  // namespace
