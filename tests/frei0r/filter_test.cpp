// The frei0r filter through its entry points, in process: what it tells a
// host, how the 0..1 values map onto the controls, the clock it learns from
// the times, which held frames the timing rules pick, and (against quorvel
// render's .raw frames) odd frame sizes at the extremes of every control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "frei0r/filter.h"
#include "tests/frei0r/frei0r_support.h"

namespace {

using namespace frei0r_tests;
using quorvel_frei0r::Instance;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct InstanceDeleter {
    void operator()(Instance* s) const { f0r_destruct(s); }
};
using InstancePtr = std::unique_ptr<Instance, InstanceDeleter>;

InstancePtr Make(unsigned w, unsigned h)
{
    return InstancePtr(static_cast<Instance*>(f0r_construct(w, h)));
}

void Set(Instance* s, int index, double value)
{
    f0r_set_param_value(s, &value, index);
}

double Get(Instance* s, int index)
{
    double v = -1;
    f0r_get_param_value(s, &v, index);
    return v;
}

TEST(Frei0rInfo, DescribesAnRgbaFilterWithTheModulesControlsASeedAndTheClipRate)
{
    f0r_plugin_info_t info;
    std::memset(&info, 0, sizeof(info));
    f0r_get_plugin_info(&info);
    EXPECT_STREQ(info.name, "quorvel");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 9);

    InstancePtr s = Make(8, 8);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p;
        std::memset(&p, 0, sizeof(p));
        f0r_get_param_info(&p, i);
        EXPECT_EQ(p.type, i < 8 ? F0R_PARAM_DOUBLE : F0R_PARAM_STRING) << i;
        ASSERT_NE(p.explanation, nullptr);
        // The controls go by the names the module gives them.
        const std::string expected = i < 7    ? s->defaults[i + 1].name
                                     : i == 7 ? "Seed"
                                              : "Clip Rate";
        EXPECT_EQ(expected, p.name) << i;
    }
}

// What each value leaves in the control the render reads, as a double.
double ControlValue(const Instance& s, int index)
{
    if (index == quorvel_frei0r::kSeedParam) return double(s.seed);
    const PF_ParamDef& def = s.controls[index + 1];
    switch (def.param_type) {
        case PF_Param_SLIDER: return def.u.sd.value;
        case PF_Param_POPUP: return def.u.pd.value;
        default: return def.u.fs_d.value;
    }
}

struct Mapping {
    int index;
    double value;
    double control;
};

TEST(Frei0rParams, MapLinearlyOntoEachControlClampedWithNaNForTheDefault)
{
    const double pixel_default = double(1.2f), rgb_default = double(1.1f);
    const Mapping kCases[] = {
        // Frame Delay: whole frames, to the nearest, halves up.
        {0, 0, 0},
        {0, 1, 15},
        {0, 0.2, 3},
        {0, 0.3, 5},
        {0, 0.5, 8},
        {0, -0.5, 0},
        {0, 7, 15},
        {0, kNaN, 3},
        {0, kInf, 15},
        {0, -kInf, 0},
        // Blend Mode: thirds.
        {1, 0, 1},
        {1, 0.3333, 1},
        {1, 1.0 / 3, 2},
        {1, 0.5, 2},
        {1, 2.0 / 3, 3},
        {1, 1, 3},
        {1, -1, 1},
        {1, 2, 3},
        {1, kNaN, 1},
        // The float controls: lo + value * (hi - lo).
        {2, 0, 1},
        {2, 1, 10},
        {2, 1.0 / 3, 4},
        {2, -3, 1},
        {2, 3, 10},
        {2, kNaN, pixel_default},
        {3, 0, 1},
        {3, 1, 60},
        {3, 23.0 / 59, 24},
        {3, 24.0 / 59, 25},
        {3, 1.5, 60},
        {3, kNaN, 25},
        {4, 0, 0},
        {4, 1, 50},
        {4, 0.1, 5},
        {4, -0.1, 0},
        {4, 1.1, 50},
        {4, kNaN, rgb_default},
        {5, 0, 0},
        {5, 1, 50},
        {5, 0.25, 12.5},
        {5, -1, 0},
        {5, 9, 50},
        {5, kNaN, 0},
        {6, 0, 0},
        {6, 1, 100},
        {6, 0.5, 50},
        {6, -1, 0},
        {6, 2, 100},
        {6, kNaN, 28},
        // Seed: every effect_ref value.
        {7, 0, 0},
        {7, 1, 4294967295.0},
        {7, 7 / 4294967295.0, 7},
        {7, -1, 0},
        {7, 2, 4294967295.0},
        {7, kNaN, 0},
    };
    for (const Mapping& c : kCases) {
        InstancePtr s = Make(8, 8);
        Set(s.get(), c.index, 0.75);  // away from the default, for the NaN cases
        Set(s.get(), c.index, c.value);
        EXPECT_EQ(ControlValue(*s, c.index), c.control)
            << "parameter " << c.index << " value " << c.value;
    }
}

TEST(Frei0rParams, ReportTheDefaultsAndValuesThatSelectTheSameControlAgain)
{
    InstancePtr s = Make(8, 8);
    const double kDefaults[] = {0.2,  0, (double(1.2f) - 1) / 9, 24.0 / 59, double(1.1f) / 50, 0,
                                0.28, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Get(s.get(), i), kDefaults[i]) << i;
    for (double v : {0.0, 0.5, 1.0}) {
        Set(s.get(), 1, v);
        const double control = ControlValue(*s, 1);
        Set(s.get(), 1, Get(s.get(), 1));
        EXPECT_EQ(ControlValue(*s, 1), control) << v;
    }
    // Indices outside the table change nothing and read as 0.
    Set(s.get(), 9, 1);
    Set(s.get(), -1, 1);
    EXPECT_EQ(Get(s.get(), 9), 0);
    EXPECT_EQ(Get(s.get(), 0), 0.2);
}

// The rates FPS Override reaches exactly: every whole rate, and the
// 1000/1001 rates as the doubles whose grid step on a clip of that rate is
// a whole frame (one below the nearest for 24000/1001 and 48000/1001).
std::vector<double> ExactRates()
{
    std::vector<double> rates;
    for (int r = 1; r <= 60; ++r) rates.push_back(r);
    for (double n : {24000.0, 48000.0}) rates.push_back(std::nextafter(n / 1001, 0.0));
    for (double n : {30000.0, 60000.0}) rates.push_back(n / 1001);
    return rates;
}

TEST(Frei0rParams, FpsOverrideReachesEveryWholeAnd1000Over1001RateFromRoundedValues)
{
    // Hosts store or show the value rounded (Kdenlive to 5 or 6 places,
    // sliders to 3): every rounding from 3 places on still gives the rate.
    for (double rate : ExactRates()) {
        const double x = (rate - 1) / 59;
        for (double scale : {1e3, 1e4, 1e5, 1e6}) {
            const double rounded = std::round(x * scale) / scale;
            InstancePtr s = Make(8, 8);
            Set(s.get(), 3, rounded);
            EXPECT_EQ(ControlValue(*s, 3), rate) << "rate " << rate << " from " << rounded;
        }
    }
    // Values between the rates stay linear: 24.03 lies just beyond 24's
    // reach, 18.7 and 30.5 far from any rate.
    const double kLinear[] = {23.03 / 59, 0.3, 0.5, 23.0 / 59 + 1e-3};
    for (double x : kLinear) {
        InstancePtr s = Make(8, 8);
        Set(s.get(), 3, x);
        EXPECT_EQ(ControlValue(*s, 3), 1 + x * 59) << x;
    }
}

TEST(Frei0rParams, ReadBackValuesSelectTheSameControl)
{
    std::vector<double> values = {0, 1, 0.5, 0.123456789, 1e-9, 0.999999, 0.40678, 0.022222};
    for (double rate : ExactRates()) values.push_back((rate - 1) / 59);
    for (int index = 0; index < quorvel_frei0r::kNumberParamCount; ++index) {
        for (double v : values) {
            InstancePtr s = Make(8, 8);
            Set(s.get(), index, v);
            const double control = ControlValue(*s, index);
            const double read = Get(s.get(), index);
            Set(s.get(), index, read);
            EXPECT_EQ(ControlValue(*s, index), control) << "parameter " << index << " value " << v;
            EXPECT_EQ(Get(s.get(), index), read) << "parameter " << index << " value " << v;
        }
    }
}

struct ClockCase {
    double spacing;
    int64_t num, den;
    double unit;
    A_u_long time_scale;
    A_long time_step;
};

TEST(Frei0rClock, LearnsTheRateAndUnitFromTheSpacingAsQuorvelRenderCountsTime)
{
    const ClockCase kCases[] = {
        {0.04, 25, 1, 1.0, 2500, 100},
        {40, 25, 1, 0.001, 2500, 100},  // FFmpeg counts in milliseconds
        {1.0 / 24, 24, 1, 1.0, 2400, 100},
        {1001.0 / 30000, 30000, 1001, 1.0, 30000, 1001},
        {33.366666666666667, 30000, 1001, 0.001, 30000, 1001},
        {1001.0 / 24000, 24000, 1001, 1.0, 24000, 1001},
        {1.0 / 60, 60, 1, 1.0, 6000, 100},
        {0.08, 25, 2, 1.0, 25, 2},
        {1.0, 1, 1, 1.0, 100, 100},
    };
    for (const ClockCase& c : kCases) {
        quorvel_frei0r::Clock clock;
        ASSERT_TRUE(quorvel_frei0r::LearnClock(c.spacing, &clock)) << c.spacing;
        EXPECT_EQ(clock.num, c.num) << c.spacing;
        EXPECT_EQ(clock.den, c.den) << c.spacing;
        EXPECT_EQ(clock.unit, c.unit) << c.spacing;
        EXPECT_EQ(clock.time_scale, c.time_scale) << c.spacing;
        EXPECT_EQ(clock.time_step, c.time_step) << c.spacing;
    }
    quorvel_frei0r::Clock clock;
    for (double bad : {0.0, -0.04, kNaN, kInf}) {
        EXPECT_FALSE(quorvel_frei0r::LearnClock(bad, &clock)) << bad;
    }
}

// ---- Which held frames the rules pick ----
// With Blend Normal and every other pass off, even rows of the output are
// the current source and odd rows the delayed one; each input frame is one
// grey value, so the output names the two frames taken.

constexpr unsigned kProbeW = 4, kProbeH = 2;

struct Step {
    double time;
    int frame;             // the grey value (frame number) of the input
    int current, delayed;  // the frames the output shows
};

struct HistoryCase {
    const char* name;
    double frame_delay;  // 0..1 values
    double fps_override;
    std::vector<Step> steps;
};

void ProbeSettings(Instance* s, double delay, double fps)
{
    Set(s, 0, delay);
    Set(s, 1, 0);  // Normal
    Set(s, 2, 0);  // Pixel Size 1
    Set(s, 3, fps);
    Set(s, 4, 0);  // RGB Shift 0
    Set(s, 5, 0);  // Vertical Jitter 0
    Set(s, 6, 0);  // Scanline Opacity 0
}

// What FFmpeg 5.1 hands over for a frame it has repacked in a stream whose
// time base is 1/12800 (H.264 in MP4): its "no time", -2^63, in
// milliseconds.
constexpr double kFfmpegNoTime = -9223372036854775808.0 / 12800 * 1000;

// Frames 0 to 99 of a clip `spacing` seconds apart, each shown in place.
std::vector<Step> OnClock(double spacing)
{
    std::vector<Step> steps;
    for (int n = 0; n < 100; ++n) steps.push_back({n * spacing, n, n, n == 0 ? 0 : n - 1});
    return steps;
}

void PutClipRate(Instance* s, const char* text)
{
    f0r_param_string value = const_cast<char*>(text);
    f0r_set_param_value(s, &value, quorvel_frei0r::kClipRateParam);
}

std::string ReadClipRate(Instance* s)
{
    f0r_param_string value = nullptr;
    f0r_get_param_value(s, &value, quorvel_frei0r::kClipRateParam);
    return value == nullptr ? "(null)" : value;
}

// Feeds the case's frames to a probe instance with Clip Rate `clip_rate`
// and checks the two frames each output shows.
void ExpectHistory(const HistoryCase& c, const char* clip_rate)
{
    InstancePtr s = Make(kProbeW, kProbeH);
    ProbeSettings(s.get(), c.frame_delay, c.fps_override);
    PutClipRate(s.get(), clip_rate);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const uint8_t v = static_cast<uint8_t>(step.frame);
        std::vector<uint32_t> in(kProbeW * kProbeH), out(kProbeW * kProbeH, 0);
        std::memset(in.data(), v, in.size() * 4);
        f0r_update(s.get(), step.time, in.data(), out.data());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
        EXPECT_EQ(bytes[0], step.current) << c.name << ", step " << i;
        EXPECT_EQ(bytes[kProbeW * 4], step.delayed) << c.name << ", step " << i;
    }
}

// Frames 0 to 29 with no time, each shown in place.
std::vector<Step> UntimedInPlace()
{
    std::vector<Step> steps;
    for (int n = 0; n < 30; ++n) steps.push_back({kFfmpegNoTime, n, n, n == 0 ? 0 : n - 1});
    return steps;
}

TEST(Frei0rHistory, PicksTheFramesTheTimingRulesNameOrTheLatestHeldBeforeThem)
{
    const double d1 = 1.0 / 15, d2 = 2.0 / 15, d3 = 0.2, none = 23.0 / 59, fps10 = 9.0 / 59;
    const std::vector<HistoryCase> kCases = {
        {"in order", d2, none, {{0, 0, 0, 0}, {0.04, 1, 1, 0}, {0.08, 2, 2, 0}, {0.12, 3, 3, 1}}},
        {"milliseconds", d2, none, {{0, 0, 0, 0}, {40, 1, 1, 0}, {80, 2, 2, 0}, {120, 3, 3, 1}}},
        {"seek: the first frame stands in for the earlier ones",
         d2,
         none,
         {{0.4, 10, 10, 10}, {0.44, 11, 11, 10}, {0.48, 12, 12, 10}, {0.52, 13, 13, 11}}},
        {"jump back restarts",
         d1,
         none,
         {{0, 0, 0, 0}, {0.04, 1, 1, 0}, {0.08, 2, 2, 1}, {0.04, 5, 5, 5}, {0.08, 6, 6, 5}}},
        {"gap restarts",
         d1,
         none,
         {{0, 0, 0, 0}, {0.04, 1, 1, 0}, {0.16, 4, 4, 4}, {0.2, 5, 5, 4}}},
        {"the same time again replaces the frame",
         d1,
         none,
         {{0, 0, 0, 0}, {0.04, 1, 1, 0}, {0.04, 7, 7, 0}, {0.08, 2, 2, 7}}},
        // 10 fps on 25: grid points every 2.5 frames; frame 4 snaps to 5,
        // which has not arrived.
        {"an override that rounds forward",
         d3,
         fps10,
         {{0, 0, 0, 0},
          {0.04, 1, 0, 0},
          {0.08, 2, 2, 0},
          {0.12, 3, 2, 0},
          {0.16, 4, 4, 2},
          {0.2, 5, 5, 2}}},
        // A time that cannot be the next one counts as the next frame on
        // the clock held so far; a real time that is not the next again
        // restarts.
        {"times that are not numbers, or outside the clock, count as the next frame",
         d1,
         none,
         {{0, 0, 0, 0},
          {kNaN, 1, 1, 0},
          {kInf, 2, 2, 1},
          {1e300, 3, 3, 2},
          {0.04, 4, 4, 4},
          {0.08, 5, 5, 4}}},
        {"on the learned clock, until a time is the next again",
         d1,
         none,
         {{0, 0, 0, 0},
          {40, 1, 1, 0},
          {kNaN, 2, 2, 1},
          {kFfmpegNoTime, 3, 3, 2},
          {-40, 4, 4, 3},  // negative after a time at or after zero
          {200, 5, 5, 4},
          {240, 6, 6, 5}}},
        // FFmpeg 5.1 passes its "no time" for every frame it has to repack
        // (after a conversion, at most widths): the frames count in order on
        // the 24 fps clock assumed until a spacing shows the rate, where a
        // 10 fps grid lies every 2.4 frames (on 25 fps frame 5 would show
        // itself).
        {"FFmpeg's no time from the start",
         d3,
         fps10,
         {{kFfmpegNoTime, 0, 0, 0},
          {kFfmpegNoTime, 1, 0, 0},
          {kFfmpegNoTime, 2, 2, 0},
          {kFfmpegNoTime, 3, 2, 0},
          {kFfmpegNoTime, 4, 4, 2},
          {kFfmpegNoTime, 5, 4, 2},
          {kFfmpegNoTime, 6, 6, 4}}},
        {"negative times before any at zero are frames",
         d1,
         none,
         {{-0.08, 0, 0, 0}, {-0.04, 1, 1, 1}, {0, 2, 2, 2}, {0.04, 3, 3, 2}}},
        // Milliseconds an hour in (FFmpeg with -copyts) lie outside the
        // 24 fps clock in seconds assumed at first; the next spacing
        // places them on 25 fps, where the 10 fps grid rounds as above.
        {"a late start in milliseconds",
         d3,
         fps10,
         {{3600000, 0, 0, 0},
          {3600040, 1, 0, 0},
          {3600080, 2, 2, 0},
          {3600120, 3, 2, 0},
          {3600160, 4, 4, 2},
          {3600200, 5, 5, 2}}},
        // Frame 21474836 is the last whose time fits the 24 fps clock.
        {"counting past the clock's end starts again",
         d1,
         none,
         {{21474835 / 24.0, 0, 0, 0},
          {21474836 / 24.0, 1, 1, 0},
          {kNaN, 2, 2, 2},
          {kNaN, 3, 3, 2}}},
        // FPS Override on a clip at that very rate leaves every frame in
        // place, including as hosts round it (Kdenlive stores 0.40678).
        {"25 stored as 0.40678 on 25 fps",
         d1,
         0.40678,
         {{0, 0, 0, 0}, {0.04, 1, 1, 0}, {0.08, 2, 2, 1}, {0.12, 3, 3, 2}}},
        {"23.976 on 24000/1001", d1, 0.389, OnClock(1001.0 / 24000)},
        {"29.97 on 30000/1001", d1, 0.491, OnClock(1001.0 / 30000)},
        {"47.952 on 48000/1001", d1, 0.796, OnClock(1001.0 / 48000)},
        {"59.94 on 60000/1001", d1, 0.999, OnClock(1001.0 / 60000)},
    };
    for (const HistoryCase& c : kCases) ExpectHistory(c, "");
}

// ---- Clip Rate ----

// What the filter writes on standard error while `run` runs.
template <typename Run>
std::string Said(Run run)
{
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
}

size_t Lines(const std::string& text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

struct ClipRateCase {
    const char* text;
    bool told;
    int64_t num, den;
    A_u_long time_scale;
    A_long time_step;
};

TEST(Frei0rClipRate, SetsTheClockAsQuorvelRenderFpsSpellsItOrLeavesItToTheTimes)
{
    const ClipRateCase kCases[] = {
        {"", false, 24, 1, 2400, 100},
        {"25", true, 25, 1, 2500, 100},
        {"30000/1001", true, 30000, 1001, 30000, 1001},
        {"29.97", true, 30000, 1001, 30000, 1001},
        {"23.976", true, 24000, 1001, 24000, 1001},
        {"12.5", true, 25, 2, 25, 2},
        {"50/2", true, 25, 1, 2500, 100},
        // Not rates: learned from the times, as with none, and said.
        {"abc", false, 24, 1, 2400, 100},
        {"0", false, 24, 1, 2400, 100},
        {"-25", false, 24, 1, 2400, 100},
        {"25 fps", false, 24, 1, 2400, 100},
        {"25/0", false, 24, 1, 2400, 100},
    };
    for (const ClipRateCase& c : kCases) {
        InstancePtr s = Make(8, 8);
        std::string text = c.text;
        const std::string said = Said([&] { PutClipRate(s.get(), text.data()); });
        text.assign(text.size(), 'x');  // the filter keeps its own copy
        EXPECT_EQ(ReadClipRate(s.get()), c.text);
        EXPECT_EQ(s->clock.told, c.told) << c.text;
        EXPECT_FALSE(s->clock.known) << c.text;
        EXPECT_EQ(s->clock.num, c.num) << c.text;
        EXPECT_EQ(s->clock.den, c.den) << c.text;
        EXPECT_EQ(s->clock.time_scale, c.time_scale) << c.text;
        EXPECT_EQ(s->clock.time_step, c.time_step) << c.text;
        const bool refused = !c.told && *c.text != '\0';
        EXPECT_EQ(Lines(said), refused ? 1u : 0u) << c.text << ": " << said;
        if (refused) {
            EXPECT_NE(said.find("Clip Rate \"" + std::string(c.text) + "\""), std::string::npos);
        }
        // The same text again (MLT sets every parameter for every frame)
        // says nothing more.
        EXPECT_EQ(Said([&] { PutClipRate(s.get(), c.text); }), "") << c.text;
    }
    InstancePtr s = Make(8, 8);
    PutClipRate(s.get(), nullptr);
    EXPECT_EQ(ReadClipRate(s.get()), "");
}

TEST(Frei0rClipRate, ATimeTheHostCannotGiveCountsOnTheToldRate)
{
    const double d1 = 1.0 / 15, d3 = 0.2, fps10 = 9.0 / 59;
    // On 25 fps a 10 fps grid lies every 2.5 frames, where the 24 fps
    // assumed without a rate puts frame 5 on frame 4 (FFmpeg's no time from
    // the start, above).
    const std::vector<Step> on25 = {{0, 0, 0, 0},    {0.04, 1, 0, 0}, {0.08, 2, 2, 0},
                                    {0.12, 3, 2, 0}, {0.16, 4, 4, 2}, {0.2, 5, 5, 2}};
    auto with_times = [&](double scale, double offset, double no_time) {
        std::vector<Step> steps = on25;
        for (Step& step : steps) step.time = no_time != 0 ? no_time : offset + step.time * scale;
        return steps;
    };
    const std::vector<std::pair<const char*, HistoryCase>> kCases = {
        {"25", {"FFmpeg's no time", d3, fps10, with_times(1, 0, kFfmpegNoTime)}},
        {"25", {"not numbers", d3, fps10, with_times(1, 0, kNaN)}},
        {"25", {"seconds", d3, fps10, with_times(1, 0, 0)}},
        {"25", {"milliseconds", d3, fps10, with_times(1000, 0, 0)}},
        {"25", {"a late start in milliseconds", d3, fps10, with_times(1000, 3600000, 0)}},
        // 29.97 on 30000/1001 keeps every frame in place.
        {"30000/1001", {"1000/1001 with no time", d1, 0.491, UntimedInPlace()}},
        {"29.97", {"29.97 spelt as a decimal", d1, 0.491, UntimedInPlace()}},
    };
    for (const auto& [rate, c] : kCases) ExpectHistory(c, rate);
}

struct SaidCase {
    const char* name;
    const char* clip_rate;
    std::vector<double> times;
    size_t lines;
};

TEST(Frei0rClipRate, FramesCountedAtAGuessedRateAreSaidOnceNamingTheParameter)
{
    const double none = kFfmpegNoTime;
    const SaidCase kCases[] = {
        {"FFmpeg's no time", "", {none, none, none, none, none}, 1},
        {"not numbers after a time", "", {0, kNaN, kInf, kNaN}, 1},
        {"a rate told", "25", {none, none, none, none, none}, 0},
        {"a rate learned, then no time", "", {0, 0.04, kNaN, kNaN}, 0},
        {"a late start in milliseconds", "", {3600000, 3600040, 3600080}, 0},
        {"a first frame alone", "", {none}, 0},
    };
    for (const SaidCase& c : kCases) {
        InstancePtr s = Make(kProbeW, kProbeH);
        PutClipRate(s.get(), c.clip_rate);
        std::vector<uint32_t> in(kProbeW * kProbeH, 0), out(kProbeW * kProbeH);
        const std::string said = Said([&] {
            for (double t : c.times) f0r_update(s.get(), t, in.data(), out.data());
        });
        EXPECT_EQ(Lines(said), c.lines) << c.name << ": " << said;
        if (c.lines > 0) {
            EXPECT_NE(said.find("Clip Rate"), std::string::npos) << c.name;
        }
    }
}

TEST(Frei0rClipRate, ANewRateStartsTheHistoryAgainAndTheSameRateKeepsIt)
{
    InstancePtr s = Make(kProbeW, kProbeH);
    ProbeSettings(s.get(), 1.0 / 15, 23.0 / 59);
    std::vector<uint32_t> in(kProbeW * kProbeH, 0), out(kProbeW * kProbeH);
    auto feed = [&](int frames) {
        for (int n = 0; n < frames; ++n) f0r_update(s.get(), kFfmpegNoTime, in.data(), out.data());
    };
    PutClipRate(s.get(), "25");
    feed(3);
    ASSERT_EQ(s->history.size(), 3u);
    PutClipRate(s.get(), "25.0");
    PutClipRate(s.get(), "50/2");
    EXPECT_EQ(s->history.size(), 3u);
    EXPECT_EQ(s->clock.time_scale, 2500u);
    PutClipRate(s.get(), "30");
    EXPECT_TRUE(s->history.empty());
    EXPECT_EQ(s->clock.time_scale, 3000u);
    feed(2);
    PutClipRate(s.get(), "");
    EXPECT_TRUE(s->history.empty());
    EXPECT_FALSE(s->clock.told);
    EXPECT_EQ(s->clock.time_scale, 2400u);
    // A learned rate stays learned past a value that is no rate.
    for (int n = 0; n < 3; ++n) f0r_update(s.get(), n * 0.04, in.data(), out.data());
    Said([&] { PutClipRate(s.get(), "fast"); });
    EXPECT_TRUE(s->clock.known);
    EXPECT_EQ(s->clock.time_scale, 2500u);
    EXPECT_EQ(s->history.size(), 3u);
}

TEST(Frei0rHistory, HoldsOnlyWhatTheSettingsReachBack)
{
    InstancePtr s = Make(kProbeW, kProbeH);
    std::vector<uint32_t> in(kProbeW * kProbeH, 0), out(kProbeW * kProbeH);
    // Frame Delay 3 at the default 25 fps override on 25 fps: the current
    // frame and ceil(3 + 1) + 2 - 1 behind it, all the next frame can reach.
    for (int n = 0; n < 100; ++n) f0r_update(s.get(), n * 0.04, in.data(), out.data());
    EXPECT_EQ(s->history.size(), 6u);
    EXPECT_EQ(s->history.back().number, 99);
    // Frame Delay 15 at an override of 1 fps reaches 15 + 25 + 2 back.
    Set(s.get(), 0, 1);
    Set(s.get(), 3, 0);
    for (int n = 100; n < 200; ++n) f0r_update(s.get(), n * 0.04, in.data(), out.data());
    EXPECT_EQ(s->history.size(), 42u);
}

TEST(Frei0rInstances, ShareNothing)
{
    // Two instances with different settings, updated in turn, give what
    // each gives alone.
    constexpr unsigned w = 16, h = 16;
    auto frame = [](int n) {
        std::vector<uint32_t> f(w * h);
        for (unsigned i = 0; i < f.size(); ++i) f[i] = 0x9e3779b9u * (i + 1) + 0x85ebca6bu * n;
        return f;
    };
    auto settle = [](Instance* s, double seed) {
        Set(s, 5, 0.2);  // Vertical Jitter 10
        Set(s, 7, seed);
    };
    std::vector<std::vector<uint32_t>> alone_a, alone_b, mixed_a, mixed_b;
    {
        InstancePtr a = Make(w, h);
        settle(a.get(), 0.25);
        InstancePtr b = Make(w, h);
        settle(b.get(), 0.5);
        Set(b.get(), 1, 1);
        for (int n = 0; n < 6; ++n) {
            std::vector<uint32_t> oa(w * h), ob(w * h);
            f0r_update(a.get(), n / 24.0, frame(n).data(), oa.data());
            f0r_update(b.get(), n / 24.0, frame(n + 50).data(), ob.data());
            mixed_a.push_back(oa);
            mixed_b.push_back(ob);
        }
    }
    InstancePtr a = Make(w, h);
    settle(a.get(), 0.25);
    for (int n = 0; n < 6; ++n) {
        std::vector<uint32_t> o(w * h);
        f0r_update(a.get(), n / 24.0, frame(n).data(), o.data());
        alone_a.push_back(o);
    }
    InstancePtr b = Make(w, h);
    settle(b.get(), 0.5);
    Set(b.get(), 1, 1);
    for (int n = 0; n < 6; ++n) {
        std::vector<uint32_t> o(w * h);
        f0r_update(b.get(), n / 24.0, frame(n + 50).data(), o.data());
        alone_b.push_back(o);
    }
    EXPECT_EQ(mixed_a, alone_a);
    EXPECT_EQ(mixed_b, alone_b);
    EXPECT_NE(alone_a, alone_b);
}

TEST(Frei0rSizes, EmptyFramesAreLeftAloneAndUnaddressableOnesRefused)
{
    for (unsigned w : {0u, 5u}) {
        InstancePtr s = Make(w, w == 0 ? 5 : 0);
        ASSERT_NE(s, nullptr);
        uint32_t in = 1, out = 2;
        f0r_update(s.get(), 0, &in, &out);
        EXPECT_EQ(out, 2u);
    }
    EXPECT_EQ(Make(1u << 30, 1), nullptr);
    EXPECT_EQ(Make(1, 0x80000000u), nullptr);
}

// ---- Odd sizes against quorvel render ----

#ifndef QUORVEL_EXE
#define QUORVEL_EXE "quorvel"
#endif

struct SizeCase {
    A_long w, h;
};

struct ControlSet {
    const char* name;
    std::vector<double> values;             // the eight 0..1 values, NaN for the default
    std::vector<std::string> quorvel_args;  // the same controls for quorvel render
};

TEST(Frei0rSizes, OddSizesAtEveryControlExtremeMatchQuorvelRender)
{
    const SizeCase kSizes[] = {{1, 1}, {3, 3}, {5, 2}, {7, 9}, {33, 5}};
    const ControlSet kSets[] = {
        {"defaults", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, {}},
        {"all 0",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {"--frame-delay", "0", "--blend", "normal", "--pixel-size", "1", "--fps-override", "1",
          "--rgb-shift", "0", "--vertical-jitter", "0", "--scanline-opacity", "0"}},
        {"all 1",
         {1, 1, 1, 1, 1, 1, 1, 1},
         {"--frame-delay", "15", "--blend", "screen", "--pixel-size", "10", "--fps-override", "60",
          "--rgb-shift", "50", "--vertical-jitter", "50", "--scanline-opacity", "100", "--seed",
          "4294967295"}},
        {"out of range",
         {-1, 2, 5, -5, 1.5, 7, -0.5, -3},
         {"--frame-delay", "0", "--blend", "screen", "--pixel-size", "10", "--fps-override", "1",
          "--rgb-shift", "50", "--vertical-jitter", "50", "--scanline-opacity", "0"}},
        {"every pass, add",
         {0.2, 0.5, 1.0 / 9, kNaN, 0.04, 0.06, 0.5, 7 / 4294967295.0},
         {"--frame-delay", "3", "--blend", "add", "--pixel-size", "2", "--rgb-shift", "2",
          "--vertical-jitter", "3", "--scanline-opacity", "50", "--seed", "7"}},
    };
    constexpr int kFrames = 12;
    ScratchDir dir;
    for (const SizeCase& size : kSizes) {
        const std::string clip =
            "builtin:demo@" + std::to_string(size.w) + "x" + std::to_string(size.h);
        // The clip's own frames: Frame Delay 0 without an override copies them.
        std::string source = Quote(QUORVEL_EXE) + " render " + clip +
                             " in.%04d.raw --fps 24 --frames 0-" + std::to_string(kFrames - 1) +
                             " --frame-delay 0 --fps-override 24 --quiet --overwrite";
        ASSERT_EQ(RunShell(dir.path(), source), 0) << Log(dir.path());
        const Bytes input = RawSequence(dir, "in", 0, kFrames - 1);
        const size_t frame_bytes = size_t(size.w) * size_t(size.h) * 4;
        ASSERT_EQ(input.size(), frame_bytes * kFrames);

        for (const ControlSet& set : kSets) {
            std::string render = Quote(QUORVEL_EXE) + " render " + clip +
                                 " out.%04d.raw --fps 24 --frames 0-" +
                                 std::to_string(kFrames - 1) + " --quiet --overwrite";
            for (const std::string& a : set.quorvel_args) render += " " + Quote(a);
            ASSERT_EQ(RunShell(dir.path(), render), 0) << Log(dir.path());
            const Bytes expected = RawSequence(dir, "out", 0, kFrames - 1);

            InstancePtr s = Make(unsigned(size.w), unsigned(size.h));
            for (int i = 0; i < 8; ++i) Set(s.get(), i, set.values[size_t(i)]);
            Bytes got(input.size());
            for (int n = 0; n < kFrames; ++n) {
                std::vector<uint32_t> in(frame_bytes / 4), out(frame_bytes / 4);
                std::memcpy(in.data(), input.data() + n * frame_bytes, frame_bytes);
                f0r_update(s.get(), n / 24.0, in.data(), out.data());
                std::memcpy(got.data() + n * frame_bytes, out.data(), frame_bytes);
            }
            EXPECT_TRUE(got == expected) << size.w << "x" << size.h << ", " << set.name;
        }
    }
}

}  // namespace
