// The value rules between files and the host's depths.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"

namespace {

using quorvel::ChannelMap;
using quorvel::Sample;

// A 16-bit file has about two codes for each host step, so rounding never merges two host values
// and the way back is exact. The reverse trip cannot be: file values 1 and 2 both become 1.
TEST(Convert, EveryHost16ValueSurvivesA16BitFile)
{
    for (uint32_t h = 0; h <= 32768; ++h) {
        const uint16_t v = quorvel::Host16ToFile16(static_cast<uint16_t>(h));
        ASSERT_EQ(quorvel::File16ToHost16(v), h) << "file value " << v;
    }
}

TEST(Convert, SixteenBitFileValuesRoundToNearest)
{
    // host = v * 32768 / 65535 to nearest (never a tie), and back.
    const struct {
        // The cases sit close to the halves: 1 scales to 0.500008 and goes up to 1, while 65534
        // scales to 32767.49999 and goes down.
        uint16_t file, host;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {32767, 16384}, {32768, 16384},
                 {65533, 32767}, {65534, 32767}, {65535, 32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(quorvel::File16ToHost16(c.file), c.host) << c.file;
    }
    // The way back does have ties: 16384 * 65535 / 32768 is 32767.5, which goes up.
    EXPECT_EQ(quorvel::Host16ToFile16(16384), 32768);
    EXPECT_EQ(quorvel::Host16ToFile16(32768), 65535);
    EXPECT_EQ(quorvel::Host16ToFile16(40000), 65535);  // above white saturates
}

TEST(Convert, EightBitAndFloatRoundTrip)
{
    // The counter is wider than a byte, because a uint8_t never exceeds 255 and the loop would not
    // end.
    for (int v = 0; v <= 255; ++v) {
        const auto b = static_cast<uint8_t>(v);
        ASSERT_EQ(quorvel::FloatToFile8(quorvel::File8ToFloat(b)), v);
        ASSERT_EQ(quorvel::Host16ToFile8(quorvel::File8ToHost16(b)), v);
        ASSERT_EQ(quorvel::File16ToFile8(quorvel::File8ToFile16(b)), v);
    }
    for (uint32_t h = 0; h <= 32768; ++h) {
        ASSERT_EQ(quorvel::FloatToHost16(quorvel::Host16ToFloat(static_cast<uint16_t>(h))), h);
    }
    for (uint32_t v = 0; v <= 65535; ++v) {
        ASSERT_EQ(quorvel::FloatToFile16(quorvel::File16ToFloat(static_cast<uint16_t>(v))), v);
    }
}

// NaN compares false with everything, so a clamp has to catch it explicitly or by the order of its
// comparisons; here it must come out as 0. 0.5 * 255 = 127.5 rounds up to 128.
TEST(Convert, FloatsOutsideTheRangeClampForIntegerFiles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float f;
        uint8_t byte;
        uint16_t host16;
    } cases[] = {{-0.5f, 0, 0}, {0.0f, 0, 0}, {1.0f, 255, 32768}, {7.0f, 255, 32768}, {nan, 0, 0},
                 {0.5f, 128, 16384}};
    for (const auto& c : cases) {
        EXPECT_EQ(quorvel::FloatToFile8(c.f), c.byte) << c.f;
        EXPECT_EQ(quorvel::FloatToHost16(c.f), c.host16) << c.f;
    }
}

// File rows of several channel layouts become A, R, G, B host pixels.
TEST(Convert, ChannelLayoutsFillTheHostPixel)
{
    // `alpha` is the position of alpha within a file pixel, counted from 0, or -1 for none. With
    // -1 the host pixel is opaque, even where the file has a fourth channel.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // two pixels
        int channels, alpha;
        std::vector<uint8_t> host;  // A, R, G, B per pixel
    };
    const Case cases[] = {
        {"grey", {10, 20}, 1, -1, {255, 10, 10, 10, 255, 20, 20, 20}},
        {"grey and alpha", {10, 0, 20, 7}, 2, 1, {0, 10, 10, 10, 7, 20, 20, 20}},
        {"RGB", {1, 2, 3, 4, 5, 6}, 3, -1, {255, 1, 2, 3, 255, 4, 5, 6}},
        {"RGBA", {1, 2, 3, 0, 4, 5, 6, 9}, 4, 3, {0, 1, 2, 3, 9, 4, 5, 6}},
        {"RGBA without an alpha flag", {1, 2, 3, 0, 4, 5, 6, 9}, 4, -1,
         {255, 1, 2, 3, 255, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // No expected pixel contains 0xEE, so a byte the conversion leaves unwritten shows up as a
        // mismatch.
        std::vector<uint8_t> host(8, 0xEE);
        quorvel::FileRowToHost(c.file.data(), Sample::kU8, quorvel::MapChannels(c.channels, c.alpha),
                               2, ohost::Depth::k8, host.data());
        EXPECT_EQ(host, c.host) << c.what;
    }
}

TEST(Convert, HostRowsBecomeInterleavedRgbaAtEveryKind)
{
    // One 16-bit host pixel (A, R, G, B) written as each kind of file sample.
    const uint16_t host[4] = {32768, 0, 16384, 1};
    uint8_t u8[4];
    // Alpha moves from first to last. Green is 16384 * 255 / 32768 = 127.5, so 128; blue, one step
    // above black, is lost at 8 bits.
    quorvel::HostRowToFile(host, ohost::Depth::k16, 1, Sample::kU8, true, u8);
    EXPECT_EQ(std::vector<uint8_t>(u8, u8 + 4), (std::vector<uint8_t>{0, 128, 0, 255}));
    uint16_t u16[4];
    // At 16 bits the same blue survives: 65535 / 32768 is just under 2 and rounds to it.
    quorvel::HostRowToFile(host, ohost::Depth::k16, 1, Sample::kU16, true, u16);
    EXPECT_EQ(std::vector<uint16_t>(u16, u16 + 4), (std::vector<uint16_t>{0, 32768, 2, 65535}));
    float f[3];
    // With false no alpha is written, which is why three floats are enough room for the pixel.
    quorvel::HostRowToFile(host, ohost::Depth::k16, 1, Sample::kF32, false, f);
    EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{0.0f, 0.5f, 1.0f / 32768.0f}));
}

}  // namespace
