// SMPTE timecode labels: read, moved on by frames, across midnight and
// drop-frame minutes, and packed as OpenEXR and DPX headers hold them.
#include <gtest/gtest.h>

#include "tools/quorvel/footage/timecode.h"

namespace {

using quorvel::Rate;
using quorvel::Timecode;

TEST(Timecode, LabelsMoveOnByFrames)
{
    const struct {
        const char* start;
        Rate rate;
        int64_t frames;
        const char* label;
    } cases[] = {
        {"01:00:00:00", {24, 1}, 30, "01:00:01:06"},
        {"01:00:00:00", {24000, 1001}, 24 * 3600, "02:00:00:00"},
        {"00:00:59:24", {25, 1}, 1, "00:01:00:00"},
        {"23:59:59:23", {24, 1}, 1, "00:00:00:00"},  // a day wraps
        {"00:00:00:00", {24, 1}, -1, "23:59:59:23"},
        // Drop-frame skips ;00 and ;01 at each minute but every tenth.
        {"00:00:59;29", {30000, 1001}, 1, "00:01:00;02"},
        {"00:09:59;29", {30000, 1001}, 1, "00:10:00;00"},
        {"00:00:59;59", {60000, 1001}, 1, "00:01:00;04"},
        {"00:00:00;00", {30000, 1001}, 17982, "00:10:00;00"},  // ten minutes of frames
        // Non-drop at an NTSC rate counts every label.
        {"00:00:59:29", {30000, 1001}, 1, "00:01:00:00"},
    };
    for (const auto& c : cases) {
        Timecode tc;
        ASSERT_TRUE(Timecode::Parse(c.start, c.rate, &tc)) << c.start;
        EXPECT_EQ(tc.Text(), c.start);
        EXPECT_EQ(tc.Plus(c.frames).Text(), c.label) << c.start << " + " << c.frames;
    }
}

TEST(Timecode, OnlyLabelsThatExistAreRead)
{
    const struct {
        const char* text;
        Rate rate;
    } cases[] = {
        {"00:00:00:24", {24, 1}},       // no frame 24 at 24 fps
        {"24:00:00:00", {24, 1}},       // past the day
        {"00:60:00:00", {24, 1}},
        {"00:01:00;00", {30000, 1001}},  // a label drop-frame skips
        {"00:00:00;00", {25, 1}},        // drop-frame at a rate without it
        {"00:00:00;00", {30, 1}},
        {"1:00:00:00x", {24, 1}},
        {"01:00:00", {24, 1}},
        {"", {24, 1}},
    };
    for (const auto& c : cases) {
        Timecode tc;
        EXPECT_FALSE(Timecode::Parse(c.text, c.rate, &tc)) << c.text;
    }
    Timecode tc;
    EXPECT_TRUE(Timecode::Parse("00:10:00;00", Rate{30000, 1001}, &tc));
}

// Binary-coded decimal, hours in the top byte, bit 6 for drop-frame; above
// 30 frames a second the frame field counts pairs and bit 15 marks the
// second of a pair.
TEST(Timecode, PackedAsSmpteTimeBits)
{
    const struct {
        const char* label;
        Rate rate;
        uint32_t bits;
    } cases[] = {
        {"01:00:00:00", {24, 1}, 0x01000000u},
        {"12:34:56:23", {24, 1}, 0x12345623u},
        {"00:01:00;02", {30000, 1001}, 0x00010042u},
        {"00:00:01:49", {50, 1}, 0x00008124u},
    };
    for (const auto& c : cases) {
        Timecode tc;
        ASSERT_TRUE(Timecode::Parse(c.label, c.rate, &tc)) << c.label;
        EXPECT_EQ(tc.Smpte(), c.bits) << c.label;
        Timecode back;
        ASSERT_TRUE(Timecode::FromSmpte(c.bits, c.rate, &back)) << c.label;
        EXPECT_EQ(back.Text(), c.label);
    }
    Timecode tc;
    EXPECT_FALSE(Timecode::FromSmpte(0x0000000Au, Rate{24, 1}, &tc));  // not a decimal digit
}

// The same moment at another rate.
TEST(Timecode, RelabelledAtAnotherRate)
{
    Timecode tc;
    ASSERT_TRUE(Timecode::Parse("01:00:00:12", Rate{24, 1}, &tc));
    EXPECT_EQ(tc.At(Rate{48, 1}).Text(), "01:00:00:24");
    EXPECT_EQ(tc.At(Rate{24000, 1001}).Text(), "01:00:00:12");
    ASSERT_TRUE(Timecode::Parse("00:01:00;02", Rate{30000, 1001}, &tc));
    EXPECT_EQ(tc.At(Rate{60000, 1001}).Text(), "00:01:00;04");
    // 30 fps has no drop-frame: the same frame, labelled without skips.
    EXPECT_EQ(tc.At(Rate{30, 1}).Text(), "00:01:00:00");
}

}  // namespace
