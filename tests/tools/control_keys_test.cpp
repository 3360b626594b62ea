// Keyed control values, from the text a user writes to the value the host
// hands the module when it checks the control out at a frame's time, read
// from the host's call records of real renders.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tests/common/module_fixture.h"
#include "tools/quorvel/render_job/control_keys.h"

namespace {

using quorvel::ControlKind;
using quorvel::KeyedValue;
using quorvel::KeyClock;

// The same index goes to SetParamKeys and is compared with the index in each checkout record, so
// these must match the numbers the module's controls have in the host.
constexpr PF_ParamIndex kFrameDelay = 1, kBlend = 2, kFpsOverride = 4, kRgbShift = 5;

// Any control not named here is parsed as a float, so a new whole-number or popup control needs
// its own branch.
ControlKind KindOf(PF_ParamIndex index)
{
    return index == kFrameDelay ? ControlKind::kInteger
           : index == kBlend    ? ControlKind::kPopup
                                : ControlKind::kFloat;
}

// The frame rate is time_scale / time_step, and first_number is the number of the frame at time 0.
KeyClock Clock(int64_t first_number, A_u_long time_scale, A_long time_step)
{
    KeyClock clock;
    clock.first_number = first_number;
    clock.time_base.time_scale = time_scale;
    clock.time_base.time_step = time_step;
    return clock;
}

struct KeyCase {
    const char* name;
    PF_ParamIndex control;
    std::string text;
    KeyClock clock;
    std::map<int64_t, double> expected;  // frame number -> value handed out
};

// 24 frames a second, 100 ticks each, so frame 12 is time 1200. It has to stay above kKeyCases,
// which copies it while globals are initialised in order.
const KeyClock k24 = Clock(0, 2400, 100);

// Each key is value@time; ',' ramps to the next key and '~' holds until it. For 0@0,12@24,0@30,
// frame 27 is halfway down the second ramp, so 12 - 12 * 3/6 = 6. Popup names become numbers
// before the ramp: from normal (1) to screen (3) over 48 frames, frame 12 gives 1.5, handed out as
// 2, and frame 36 gives 2.5, handed out as 3.
const std::vector<KeyCase> kKeyCases = {
    {"linear up and down", kRgbShift, "0@0,12@24,0@30", k24,
     {{0, 0}, {6, 3}, {12, 6}, {24, 12}, {27, 6}, {30, 0}, {40, 0}}},
    {"held before the first key", kRgbShift, "4@10,8@14", k24, {{0, 4}, {10, 4}, {12, 6}, {20, 8}}},
    {"hold switches on its key", kBlend, "normal@0~screen@48", k24, {{0, 1}, {47, 1}, {48, 3}}},
    {"a popup between keys rounds, halves up", kBlend, "normal@0,screen@48", k24,
     {{11, 1}, {12, 2}, {35, 2}, {36, 3}}},
    {"whole values round, halves up", kFrameDelay, "0@0,3@6", k24,
     {{1, 1}, {2, 1}, {3, 2}, {5, 3}}},
    {"linear then held then linear", kRgbShift, "0@0,8@4~2@8,0@10", k24,
     {{2, 4}, {4, 8}, {7, 8}, {8, 2}, {9, 1}}},
    {"seconds", kRgbShift, "0@0,10@2s", Clock(0, 2500, 100), {{25, 5}, {50, 10}, {60, 10}}},
    {"seconds between frame keys", kRgbShift, "0@0,6@0.5s,0@24", k24, {{6, 3}, {12, 6}, {18, 3}}},
    {"one key holds everywhere", kRgbShift, "7@12", k24, {{0, 7}, {40, 7}}},
    {"a plain value", kFpsOverride, "12", k24, {{0, 12}, {40, 12}}},
    {"frames numbered as a sequence's files", kRgbShift, "0@1001,10@1011", Clock(1001, 2400, 100),
     {{1001, 0}, {1006, 5}, {1011, 10}}},
    {"out of range goes to the effect as it is", kRgbShift, "0@0,80@10", k24, {{5, 40}, {10, 80}}},
};

class ControlKeys : public testing_support::ModuleTest {};

// One host serves all the cases, so each case sets its own keys and time base and puts a constant
// back at the end.
TEST_F(ControlKeys, HostHandsTheModuleTheValueAtEachFrame)
{
    ASSERT_EQ(host.Start(), PF_Err_NONE);
    host.SetInput(std::make_shared<ohost::FrameList>(std::vector<std::shared_ptr<const ohost::World>>{
        std::make_shared<ohost::World>(ohost::Depth::k8, 4, 2)}));
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        KeyedValue value;
        std::string error;
        ASSERT_TRUE(quorvel::ParseControlValue(c.text, KindOf(c.control), &value, &error)) << error;
        ohost::Keyframes keys;
        ASSERT_TRUE(quorvel::ToKeyframes(value, c.clock, &keys, &error)) << error;
        host.SetParamKeys(c.control, keys);
        // The host has to run on the clock that placed the keys, or the same ticks would mean
        // another frame. At 2500 / 100 = 25 fps, the key at 2s is frame 50 and frame 25 gets 5.
        host.in_data().time_scale = c.clock.time_base.time_scale;
        host.in_data().time_step = c.clock.time_base.time_step;
        for (const auto& [number, expected] : c.expected) {
            // Time counts from the first frame, not from number 0: frame 1006 of a sequence
            // starting at 1001 is 5 * 100 = 500 ticks.
            const A_long time = static_cast<A_long>((number - c.clock.first_number) *
                                                    c.clock.time_base.time_step);
            // Records left from the previous frame would be checked against this frame's time and
            // value.
            host.instrumentation().ClearCalls();
            ohost::World out(ohost::Depth::k8, 4, 2);
            ASSERT_EQ(host.RenderSmart(time, &out), PF_Err_NONE);
            int seen = 0;
            for (const ohost::CallRecord& call : host.instrumentation().Calls()) {
                // args[1] is the control's index and args[2] the time asked for. If the control is
                // checked out several times in one render, every checkout has to agree.
                if (call.name != "checkout_param" || call.args[1] != c.control) continue;
                ++seen;
                EXPECT_EQ(call.args[2], time) << "frame " << number;
                EXPECT_EQ(call.value, expected) << "frame " << number;
            }
            // Without this, a render that never checks the control out would pass, since the loop
            // would have compared nothing.
            EXPECT_GT(seen, 0) << "frame " << number;
        }
        // A constant replaces the keys before the next case: 1 for the popup, 3 for the frame
        // delay, 0 for the float controls.
        host.SetParamValue(c.control, c.control == kBlend ? 1 : c.control == kFrameDelay ? 3 : 0);
    }
}

// These fail in the parser alone, before any clock is known, so the two cases of keys out of order
// use one unit for both times.
TEST(ControlKeyText, MalformedKeysSayWhatIsWrong)
{
    struct Bad {
        ControlKind kind;
        // A fragment to find anywhere in the message, not the whole of it.
        std::string text, says;
    } cases[] = {
        {ControlKind::kFloat, "", "'' is not a number"},
        {ControlKind::kFloat, "12@", "key 1: '' is not a frame number or seconds"},
        {ControlKind::kFloat, "@12", "key 1 ('@12') has no value before '@'"},
        {ControlKind::kFloat, "0@0,2", "key 2 ('2') has no '@' and a time"},
        {ControlKind::kFloat, "0@0,,1@3", "key 2 is empty"},
        {ControlKind::kFloat, "0@0,", "it ends with ','"},
        {ControlKind::kFloat, "0@0~", "it ends with '~'"},
        {ControlKind::kFloat, "x@3", "key 1: 'x' is not a number"},
        {ControlKind::kFloat, "1@x", "key 1: 'x' is not a frame number or seconds (such as 24 or 1.5s)"},
        {ControlKind::kFloat, "1@2.5", "'2.5' is not a frame number or seconds"},
        {ControlKind::kFloat, "1@nans", "'nans' is not a frame number or seconds"},
        {ControlKind::kFloat, "0@10,1@5", "key 2 ('1@5') is not later than the key before it"},
        {ControlKind::kFloat, "0@1s,1@1s", "key 2 ('1@1s') is not later than the key before it"},
        {ControlKind::kInteger, "1.5@3", "key 1: '1.5' is not a whole number"},
        {ControlKind::kInteger, "2.5", "'2.5' is not a whole number"},
        {ControlKind::kPopup, "normal@0~sepia@48", "key 2: 'sepia' is not normal, add or screen"},
    };
    for (const Bad& c : cases) {
        KeyedValue value;
        std::string error;
        EXPECT_FALSE(quorvel::ParseControlValue(c.text, c.kind, &value, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;
    }
}

// One grammar for numbers, values and times alike: decimal digits, a '-'
// and a fraction where they fit; no '+', exponent, hexadecimal, space,
// inf or nan. A well-formed number out of range says the range.
TEST(ControlKeyText, NumbersHaveOneGrammarAndOutOfRangeSaysTheRange)
{
    const struct {
        ControlKind kind;
        std::string text;
        bool ok;
        double value;        // of the first key
        std::string says;    // when refused
        bool outside;        // refused as out of range
    } cases[] = {
        {ControlKind::kFloat, "4", true, 4, "", false},
        {ControlKind::kFloat, "-2", true, -2, "", false},
        {ControlKind::kFloat, "2.5", true, 2.5, "", false},
        {ControlKind::kFloat, ".5", true, 0.5, "", false},
        {ControlKind::kFloat, "5.", true, 5, "", false},
        {ControlKind::kFloat, "007", true, 7, "", false},
        {ControlKind::kFloat, "3@1.5s", true, 3, "", false},
        {ControlKind::kFloat, "0x10", false, 0, "'0x10' is not a number", false},
        {ControlKind::kFloat, "1e3", false, 0, "'1e3' is not a number", false},
        {ControlKind::kFloat, "+4", false, 0, "'+4' is not a number", false},
        {ControlKind::kFloat, " 4", false, 0, "' 4' is not a number", false},
        {ControlKind::kFloat, "4 ", false, 0, "'4 ' is not a number", false},
        {ControlKind::kFloat, "inf", false, 0, "'inf' is not a number", false},
        {ControlKind::kFloat, "-", false, 0, "'-' is not a number", false},
        {ControlKind::kFloat, ".", false, 0, "'.' is not a number", false},
        {ControlKind::kFloat, "1" + std::string(400, '0'), false, 0, "is too large to hold", true},
        // Key times: frames and seconds alike.
        {ControlKind::kFloat, "5@1e3", false, 0, "key 1: '1e3' is not a frame number or seconds",
         false},
        {ControlKind::kFloat, "5@1e99s", false, 0,
         "key 1: '1e99s' is not a frame number or seconds", false},
        {ControlKind::kFloat, "5@0x10", false, 0, "'0x10' is not a frame number", false},
        {ControlKind::kFloat, "50@4294967296", false, 0,
         "key 1: frame 4294967296 is outside -2147483648 to 2147483647", true},
        {ControlKind::kFloat, "50@1" + std::string(400, '0') + "s", false, 0,
         "is too far from the first frame", true},
        {ControlKind::kInteger, "-3", true, -3, "", false},
        {ControlKind::kInteger, "0x10", false, 0, "'0x10' is not a whole number", false},
        {ControlKind::kInteger, "4294967296", false, 0,
         "'4294967296' is outside -2147483648 to 2147483647", true},
        {ControlKind::kPopup, "99999999999999999999", false, 0,
         "'99999999999999999999' is outside -2147483648 to 2147483647", true},
    };
    for (const auto& c : cases) {
        KeyedValue value;
        std::string error;
        bool outside = false;
        EXPECT_EQ(quorvel::ParseControlValue(c.text, c.kind, &value, &error, &outside), c.ok)
            << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(value.keys.front().value, c.value) << c.text;
            continue;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(outside, c.outside) << c.text;
    }
}

// Whether a frame key comes before a seconds key depends on the frame rate, so the parser accepts
// the mix and ToKeyframes checks the order.
TEST(ControlKeyText, FramesAndSecondsAreOrderedOnTheClock)
{
    KeyedValue value;
    std::string error;
    // 1 s is frame 24 at 24 fps, after frame 12; at 10 fps it is frame 10.
    ASSERT_TRUE(quorvel::ParseControlValue("0@12,1@1s", ControlKind::kFloat, &value, &error));
    ohost::Keyframes keys;
    EXPECT_TRUE(quorvel::ToKeyframes(value, Clock(0, 2400, 100), &keys, &error)) << error;
    EXPECT_FALSE(quorvel::ToKeyframes(value, Clock(0, 1000, 100), &keys, &error));
    // Compared whole: unlike the parser's message for keys in one unit, this one does not quote
    // the key's text.
    EXPECT_EQ(error, "key 2 is not later than the key before it");
}

}  // namespace
