// Clamps, blend and scanline kernels, per depth, against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pixel/pixel.h"

namespace {

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

template <class Pixel>
bool SamePixelBits(const Pixel& a, const Pixel& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
const float kPayloadNaN = FromBits(0x7FA00123u);  // signalling, with a payload

// ---- Clamps ----------------------------------------------------------------

TEST(PixelClamp, ByteAnd16)
{
    struct Case {
        A_long in;
        A_u_char byte;
        A_u_short sixteen;
    };
    const Case cases[] = {
        {-1, 0, 0},
        {0, 0, 0},
        {1, 1, 1},
        {254, 254, 254},
        {255, 255, 255},
        {256, 255, 256},
        {32767, 255, 32767},
        {32768, 255, 32768},
        {32769, 255, 32768},
        {65535, 255, 32768},
        {std::numeric_limits<A_long>::min(), 0, 0},
        {std::numeric_limits<A_long>::max(), 255, 32768},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampByte(c.in), c.byte) << c.in;
        EXPECT_EQ(Clamp16(c.in), c.sixteen) << c.in;
    }
}

TEST(PixelClamp, Float)
{
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {-0.25f, 0.0f},
        {1.5f, 1.0f},
        {0.5f, 0.5f},
        {1.0f, 1.0f},
        {0.0f, 0.0f},
        {-0.0f, -0.0f},  // not below 0: comes back with its sign
        {std::numeric_limits<float>::infinity(), 1.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
        {kQuietNaN, kQuietNaN},
        {kPayloadNaN, kPayloadNaN},
    };
    for (const Case& c : cases) EXPECT_EQ(Bits(ClampFloat(c.in)), Bits(c.out)) << c.in;
}

// ---- Blend kernels -----------------------------------------------------------

// One channel's operands and result. Each test runs its table three cases at
// a time, case i in red, i + 1 in green and i + 2 in blue, so every case is
// seen in every channel and a channel mix-up cannot pass.
template <class Channel>
struct BlendCase {
    A_long mode;
    Channel a, b, result;
};

template <class Pixel, class Channel, class Kernel>
void RunBlendTable(const std::vector<BlendCase<Channel>>& cases, Channel base_alpha,
                   Channel blend_alpha, Kernel kernel)
{
    const size_t n = cases.size();
    for (A_long mode : {2, 3}) {
        std::vector<BlendCase<Channel>> of_mode;
        for (const auto& c : cases) {
            if (c.mode == mode) of_mode.push_back(c);
        }
        const size_t m = of_mode.size();
        ASSERT_GE(m, 3u);
        for (size_t i = 0; i < m; ++i) {
            const auto& r = of_mode[i];
            const auto& g = of_mode[(i + 1) % m];
            const auto& b = of_mode[(i + 2) % m];
            const Pixel base{base_alpha, r.a, g.a, b.a};
            const Pixel blend{blend_alpha, r.b, g.b, b.b};
            Pixel out;
            std::memset(&out, 0x5A, sizeof out);
            kernel(&base, &blend, mode, &out);
            const Pixel expected{base_alpha, r.result, g.result, b.result};
            EXPECT_TRUE(SamePixelBits(out, expected))
                << "mode " << mode << " case " << i << " of " << n << ": got ("
                << +out.alpha << ", " << +out.red << ", " << +out.green << ", " << +out.blue
                << ")";
        }
    }
}

TEST(PixelBlend, EightBit)
{
    const std::vector<BlendCase<A_u_char>> cases = {
        {2, 255, 255, 255}, {2, 200, 100, 255}, {2, 100, 50, 150}, {2, 0, 0, 0},
        {2, 0, 77, 77},     {3, 255, 255, 255}, {3, 128, 128, 192}, {3, 100, 50, 131},
        {3, 1, 1, 2},       {3, 254, 254, 255}, {3, 0, 77, 77},     {3, 77, 0, 77},
        {3, 255, 0, 255},
    };
    // Alpha comes from the base whatever the blend layer's alpha.
    RunBlendTable<PF_Pixel>(cases, A_u_char{0}, A_u_char{255}, ApplyBlendMode);
    RunBlendTable<PF_Pixel>(cases, A_u_char{255}, A_u_char{0}, ApplyBlendMode);
    RunBlendTable<PF_Pixel>(cases, A_u_char{17}, A_u_char{201}, ApplyBlendMode);
}

TEST(PixelBlend, SixteenBit)
{
    const std::vector<BlendCase<A_u_short>> cases = {
        {2, 32768, 1, 32768},         {2, 20000, 20000, 32768}, {2, 100, 200, 300},
        {2, 32767, 1, 32768},         {2, 255, 255, 510},       {3, 32768, 32768, 32768},
        {3, 16384, 16384, 24576},     {3, 100, 200, 300},       {3, 32768, 0, 32768},
        {3, 255, 255, 509},  // 510 - 65025 / 32768; the 8-bit divisor would give 255
    };
    RunBlendTable<PF_Pixel16>(cases, A_u_short{0}, A_u_short{32768}, ApplyBlendMode16);
    RunBlendTable<PF_Pixel16>(cases, A_u_short{32768}, A_u_short{0}, ApplyBlendMode16);
}

TEST(PixelBlend, Float)
{
    const std::vector<BlendCase<float>> cases = {
        {2, 0.75f, 0.5f, 1.0f},
        {2, -0.5f, 0.25f, 0.0f},
        {2, 0.25f, 0.5f, 0.75f},
        {2, 2.0f, 2.0f, 1.0f},
        {3, 0.5f, 0.5f, 0.75f},
        {3, 2.0f, 0.5f, 1.0f},
        {3, 1.5f, 1.5f, 0.75f},
        {3, 2.0f, 2.0f, 0.0f},
        {3, 3.0f, 3.0f, 0.0f},
        {3, -0.5f, 0.5f, 0.25f},
        // The sum 1.3 rounds to single precision (down, to 1.29999995)
        // before the product 0.3f is subtracted: 1 - 2^-24, not 1.0.
        {3, 1.0f, 0.3f, FromBits(0x3F7FFFFFu)},
        {3, 0.3f, 1.0f, FromBits(0x3F7FFFFFu)},
    };
    // Float alpha is carried as it is, also outside 0..1.
    RunBlendTable<PF_PixelFloat>(cases, 0.0f, 1.0f, ApplyBlendModeFloat);
    RunBlendTable<PF_PixelFloat>(cases, 2.5f, 0.0f, ApplyBlendModeFloat);
    RunBlendTable<PF_PixelFloat>(cases, -1.0f, 1.0f, ApplyBlendModeFloat);
}

TEST(PixelBlend, FloatNaNThroughAddAndScreen)
{
    const PF_PixelFloat base{0.5f, kQuietNaN, 0.25f, 0.5f};
    const PF_PixelFloat blend{1.0f, 0.5f, kQuietNaN, 0.5f};
    for (A_long mode : {2, 3}) {
        PF_PixelFloat out;
        ApplyBlendModeFloat(&base, &blend, mode, &out);
        EXPECT_TRUE(std::isnan(out.red)) << mode;
        EXPECT_TRUE(std::isnan(out.green)) << mode;
        EXPECT_EQ(out.blue, mode == 2 ? 1.0f : 0.75f);
        EXPECT_EQ(out.alpha, 0.5f);
    }
}

// Every mode but 2 and 3 is Normal: the base pixel, bit for bit.
TEST(PixelBlend, OtherModesCopyTheBase)
{
    const A_long modes[] = {1, 0, 4, -1, 5, std::numeric_limits<A_long>::min(),
                            std::numeric_limits<A_long>::max()};
    for (A_long mode : modes) {
        const PF_Pixel base8{3, 250, 7, 128}, blend8{255, 255, 255, 255};
        PF_Pixel out8{};
        ApplyBlendMode(&base8, &blend8, mode, &out8);
        EXPECT_TRUE(SamePixelBits(out8, base8)) << mode;

        const PF_Pixel16 base16{32768, 65535, 40000, 1}, blend16{32768, 32768, 32768, 32768};
        PF_Pixel16 out16{};
        ApplyBlendMode16(&base16, &blend16, mode, &out16);
        EXPECT_TRUE(SamePixelBits(out16, base16)) << mode;

        const PF_PixelFloat base_f{-1.0f, 2.0f, kPayloadNaN, -0.0f};
        const PF_PixelFloat blend_f{1.0f, 1.0f, 1.0f, 1.0f};
        PF_PixelFloat out_f{};
        ApplyBlendModeFloat(&base_f, &blend_f, mode, &out_f);
        EXPECT_TRUE(SamePixelBits(out_f, base_f)) << mode;
    }
}

// ---- Scanline kernels --------------------------------------------------------

TEST(PixelScanline, EightBitValues)
{
    struct Case {
        double opacity;
        PF_Pixel in, out;
    };
    const Case cases[] = {
        {28.0, {77, 255, 200, 128}, {77, 183, 144, 92}},
        {28.0, {0, 1, 2, 0}, {0, 0, 1, 0}},
        {50.0, {255, 255, 254, 3}, {255, 127, 127, 1}},
        {100.0, {255, 255, 128, 1}, {255, 0, 0, 0}},
        {0.0, {9, 255, 128, 1}, {9, 255, 128, 1}},
        {-5.0, {9, 255, 128, 1}, {9, 255, 128, 1}},
        {std::nan(""), {9, 255, 128, 1}, {9, 255, 128, 1}},
        {1e-300, {9, 255, 128, 1}, {9, 255, 128, 1}},  // factor rounds to 1
    };
    for (const Case& c : cases) {
        PF_Pixel p = c.in;
        ApplyScanline(&p, 0, c.opacity);
        EXPECT_TRUE(SamePixelBits(p, c.out))
            << c.opacity << ": (" << +p.alpha << ", " << +p.red << ", " << +p.green << ", "
            << +p.blue << ")";
    }
}

TEST(PixelScanline, SixteenBitValues)
{
    struct Case {
        double opacity;
        PF_Pixel16 in, out;
    };
    const Case cases[] = {
        {28.0, {32768, 32768, 255, 1}, {32768, 23592, 183, 0}},
        {50.0, {1, 32767, 32768, 2}, {1, 16383, 16384, 1}},
        {100.0, {32768, 32768, 1, 30000}, {32768, 0, 0, 0}},
        {0.0, {5, 32768, 1, 30000}, {5, 32768, 1, 30000}},
        // 30000 x 0.997 is 29910 with the factor in double; a factor rounded
        // to single precision first would give 29909.
        {0.3, {5, 30000, 1, 0}, {5, 29910, 0, 0}},
    };
    for (const Case& c : cases) {
        PF_Pixel16 p = c.in;
        ApplyScanline16(&p, 0, c.opacity);
        EXPECT_TRUE(SamePixelBits(p, c.out))
            << c.opacity << ": (" << p.alpha << ", " << p.red << ", " << p.green << ", "
            << p.blue << ")";
    }
}

TEST(PixelScanline, FloatValues)
{
    // At 28 percent the factor is 0.72 rounded once to single precision
    // (0.72000003); the products below are exact multiples of it. At 9
    // percent the factor is 0.91 from double (0.910000026); computing it in
    // single precision would give 0.909999967.
    struct Case {
        double opacity;
        PF_PixelFloat in, out;
    };
    const Case cases[] = {
        {28.0, {1.0f, 1.0f, 2.0f, -0.5f}, {1.0f, 0.72f, 1.44000006f, -0.360000014f}},
        {28.0, {-3.0f, 0.0f, kQuietNaN, -0.0f}, {-3.0f, 0.0f, kQuietNaN, -0.0f}},
        {9.0, {1.0f, 1.0f, 0.5f, -1.0f}, {1.0f, 0.91f, 0.455000013f, -0.91f}},
        {100.0, {2.0f, 1.0f, 0.5f, 0.25f}, {2.0f, 0.0f, 0.0f, 0.0f}},
        {0.0, {2.0f, 1.0f, kPayloadNaN, -7.0f}, {2.0f, 1.0f, kPayloadNaN, -7.0f}},
    };
    for (const Case& c : cases) {
        PF_PixelFloat p = c.in;
        ApplyScanlineFloat(&p, 0, c.opacity);
        EXPECT_EQ(Bits(p.alpha), Bits(c.out.alpha)) << c.opacity;
        EXPECT_EQ(Bits(p.red), Bits(c.out.red)) << c.opacity;
        // A darkened NaN stays a NaN (its payload is the processor's
        // business); an untouched one keeps every bit.
        if (std::isnan(c.out.green) && c.opacity > 0.0) {
            EXPECT_TRUE(std::isnan(p.green));
        } else {
            EXPECT_EQ(Bits(p.green), Bits(c.out.green)) << c.opacity;
        }
        EXPECT_EQ(Bits(p.blue), Bits(c.out.blue)) << c.opacity;
    }
}

// Rows 0 to 3 of every eight are darkened, the rest never.
TEST(PixelScanline, RowsByIndexModEight)
{
    for (A_long row = 0; row < 40; ++row) {
        const bool darkened = row % 8 < 4;
        PF_Pixel p8{200, 255, 100, 10};
        ApplyScanline(&p8, row, 50.0);
        EXPECT_EQ(p8.red, darkened ? 127 : 255) << row;
        EXPECT_EQ(p8.alpha, 200) << row;

        PF_Pixel16 p16{7, 32768, 2, 3};
        ApplyScanline16(&p16, row, 50.0);
        EXPECT_EQ(p16.red, darkened ? 16384 : 32768) << row;

        PF_PixelFloat pf{0.5f, 1.0f, 1.0f, 1.0f};
        ApplyScanlineFloat(&pf, row, 50.0);
        EXPECT_EQ(pf.red, darkened ? 0.5f : 1.0f) << row;
    }
}

// Opacities no parameter can produce (the driver clamps to 0..100) are
// still defined: above 100 the products turn negative and store as 0 (at an
// infinite opacity 0 x -inf is a NaN, also 0); at or below 0 nothing changes.
TEST(PixelScanline, OpacityOutsideRangeIsDefined)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double opacity;
        bool cleared;
    };
    const Case cases[] = {{150.0, true}, {1e300, true}, {inf, true}, {-100.0, false},
                          {-inf, false}};
    for (const Case& c : cases) {
        PF_Pixel p8{9, 200, 0, 1};
        ApplyScanline(&p8, 3, c.opacity);
        const PF_Pixel want8 = c.cleared ? PF_Pixel{9, 0, 0, 0} : PF_Pixel{9, 200, 0, 1};
        EXPECT_TRUE(SamePixelBits(p8, want8)) << c.opacity;
        PF_Pixel16 p16{9, 0, 40000, 32768};
        ApplyScanline16(&p16, 3, c.opacity);
        const PF_Pixel16 want16 =
            c.cleared ? PF_Pixel16{9, 0, 0, 0} : PF_Pixel16{9, 0, 40000, 32768};
        EXPECT_TRUE(SamePixelBits(p16, want16)) << c.opacity;
    }
}

}  // namespace
