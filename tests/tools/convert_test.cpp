// The value rules between files and the host's depths.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/convert/yuv_conversion.h"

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

// ---- Y'CbCr ----

namespace yuv {

// A flat picture of `bits` with chroma halved by the shifts, every plane
// filled with its own value.
struct Flat {
    Flat(A_long w, A_long h, int bits, int sx, int sy)
    {
        picture.width = w;
        picture.height = h;
        picture.bits = bits;
        picture.chroma_shift_x = sx;
        picture.chroma_shift_y = sy;
        const int bytes = bits > 8 ? 2 : 1;
        const A_long cw = (w + sx) >> sx, ch = (h + sy) >> sy;
        for (int p = 0; p < 3; ++p) {
            const A_long pw = p ? cw : w, ph = p ? ch : h;
            planes[p].assign(static_cast<size_t>(pw * ph * bytes), 0);
            picture.planes[p] = planes[p].data();
            picture.strides[p] = pw * bytes;
            sizes[p] = static_cast<size_t>(pw * ph);
        }
    }
    void Fill(int p, int v)
    {
        for (size_t i = 0; i < sizes[p]; ++i) Set(p, i, v);
    }
    void Set(int p, size_t i, int v)
    {
        if (picture.bits > 8) {
            const auto s = static_cast<uint16_t>(v);
            std::memcpy(&planes[p][2 * i], &s, 2);
        } else {
            planes[p][i] = static_cast<uint8_t>(v);
        }
    }
    int Get(int p, size_t i) const
    {
        if (picture.bits <= 8) return planes[p][i];
        uint16_t s;
        std::memcpy(&s, &planes[p][2 * i], 2);
        return s;
    }
    quorvel::YuvPicture picture;
    std::vector<uint8_t> planes[3];
    size_t sizes[3] = {0, 0, 0};
};

int HostSample(const ohost::World& world, A_long x, A_long y, int c)
{
    const uint8_t* row = world.row(y);
    if (world.depth() == ohost::Depth::k8) return row[4 * x + c];
    uint16_t v;
    std::memcpy(&v, row + 8 * x + 2 * c, 2);
    return v;
}

}  // namespace yuv

// Every flat grey of every layout, depth, range and matrix reads as the exact
// value of the host's range, rounded, and writes back as the code it was:
// a neutral render changes no grey, however many times it is repeated.
TEST(Convert, FlatYuvGreysAreExactBothWays)
{
    const struct {
        int bits, sx, sy;
    } layouts[] = {{8, 1, 1}, {8, 1, 0}, {8, 0, 0}, {10, 1, 1}, {10, 1, 0}, {10, 0, 0}};
    const struct {
        double kr, kb;
    } matrices[] = {{0.299, 0.114}, {0.2126, 0.0722}};
    const A_long w = 5, h = 3;  // odd: a last chroma sample covering one luma sample
    for (const auto& layout : layouts) {
        for (const bool full : {false, true}) {
            for (const auto& matrix : matrices) {
                SCOPED_TRACE(std::to_string(layout.bits) + " bits, shifts " +
                             std::to_string(layout.sx) + std::to_string(layout.sy) +
                             (full ? ", full, kr " : ", limited, kr ") + std::to_string(matrix.kr));
                quorvel::YuvCoding coding;
                coding.kr = matrix.kr;
                coding.kb = matrix.kb;
                coding.full_range = full;
                const int scale = 1 << (layout.bits - 8);
                const int black = full ? 0 : 16 * scale;
                const int white = full ? (1 << layout.bits) - 1 : 235 * scale;
                const int neutral = 128 * scale;
                // The host depth that holds every code apart.
                const ohost::Depth depth = layout.bits > 8 ? ohost::Depth::k16 : ohost::Depth::k8;
                const int host_white = layout.bits > 8 ? 32768 : 255;
                yuv::Flat in(w, h, layout.bits, layout.sx, layout.sy);
                yuv::Flat back(w, h, layout.bits, layout.sx, layout.sy);
                ohost::World world(depth, w, h), floats(ohost::Depth::kFloat, w, h);
                for (int code = black; code <= white; ++code) {
                    in.Fill(0, code);
                    in.Fill(1, neutral);
                    in.Fill(2, neutral);
                    quorvel::YuvToHost(in.picture, coding, &world);
                    const double unit = static_cast<double>(code - black) / (white - black);
                    const int want = static_cast<int>(unit * host_white + 0.5);
                    for (A_long y = 0; y < h; ++y) {
                        for (A_long x = 0; x < w; ++x) {
                            ASSERT_EQ(yuv::HostSample(world, x, y, 0), host_white);
                            for (int c = 1; c < 4; ++c) {
                                ASSERT_EQ(yuv::HostSample(world, x, y, c), want) << "code " << code;
                            }
                        }
                    }
                    // A float host gets the value itself.
                    quorvel::YuvToHost(in.picture, coding, &floats);
                    for (A_long y = 0; y < h; ++y) {
                        float px[4];
                        std::memcpy(px, floats.row(y), sizeof px);
                        ASSERT_EQ(px[0], 1.0f);
                        ASSERT_EQ(px[1], static_cast<float>(unit)) << "code " << code;
                        ASSERT_EQ(px[3], static_cast<float>(unit)) << "code " << code;
                    }
                    quorvel::HostToYuv(world, coding, &back.picture);
                    for (int p = 0; p < 3; ++p) {
                        for (size_t i = 0; i < back.sizes[p]; ++i) {
                            ASSERT_EQ(back.Get(p, i), p ? neutral : code) << "plane " << p;
                        }
                    }
                }
                // Every 8-bit host grey writes the code nearest its value.
                ohost::World grey(ohost::Depth::k8, w, h);
                for (int v = 0; v <= 255; ++v) {
                    for (A_long y = 0; y < h; ++y) std::memset(grey.row(y), v, 4 * w);
                    quorvel::HostToYuv(grey, coding, &back.picture);
                    const int want = static_cast<int>(black + (white - black) * (v / 255.0) + 0.5);
                    ASSERT_EQ(back.Get(0, 0), want) << "grey " << v;
                    ASSERT_EQ(back.Get(1, 0), neutral) << "grey " << v;
                }
            }
        }
    }
}

// A chroma edge is interpolated from where the samples sit, not repeated,
// and a flat colour survives within the rounding of a step.
TEST(Convert, YuvChromaIsResampledNotRepeated)
{
    quorvel::YuvCoding coding;  // BT.709, limited, left and centred
    yuv::Flat in(4, 2, 8, 1, 1);
    in.Fill(0, 126);
    in.Fill(2, 128);
    in.Set(1, 0, 100);  // Cb 100 then 156: blue rises across the picture
    in.Set(1, 1, 156);
    ohost::World world(ohost::Depth::k8, 4, 2);
    quorvel::YuvToHost(in.picture, coding, &world);
    // Chroma sits on luma columns 0 and 2: column 1 is halfway, column 3
    // the last sample's.
    const int b0 = yuv::HostSample(world, 0, 0, 3), b1 = yuv::HostSample(world, 1, 0, 3),
              b2 = yuv::HostSample(world, 2, 0, 3), b3 = yuv::HostSample(world, 3, 0, 3);
    EXPECT_LT(b0, b1);
    EXPECT_LT(b1, b2);
    EXPECT_EQ(b2, b3);
    EXPECT_NEAR(b1, (b0 + b2) / 2.0, 1.0);
    // A flat colour written back is the codes it was, within a step.
    in.Fill(1, 100);
    in.Fill(2, 170);
    quorvel::YuvToHost(in.picture, coding, &world);
    yuv::Flat back(4, 2, 8, 1, 1);
    quorvel::HostToYuv(world, coding, &back.picture);
    for (size_t i = 0; i < back.sizes[0]; ++i) EXPECT_NEAR(back.Get(0, i), 126, 1);
    for (size_t i = 0; i < back.sizes[1]; ++i) {
        EXPECT_NEAR(back.Get(1, i), 100, 1);
        EXPECT_NEAR(back.Get(2, i), 170, 1);
    }
}
