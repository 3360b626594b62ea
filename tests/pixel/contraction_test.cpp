// Float Screen is a sum minus a product. A compiler that contracts that into
// one fused multiply-add (aarch64 GCC does by default, and clang for any
// target with FMA instructions, the AVX-512 copies included) rounds the
// product away and gives other bits on some pairs. These pairs are ones
// where it does: each pass and kernel that blends floats must give the
// separately rounded value, in the scalar kernel and in the vectorised rows
// of every instruction set the processor runs, so the case fails on any
// build that lets the contraction back in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "tests/pixel/test_image.h"

namespace {

using pxtest::TestImage;
using quorvel_pixel::DepthFloat;
using quorvel_pixel::Isa;

float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

struct ContractionCase {
    uint32_t a, b;      // the two channels
    uint32_t separate;  // round(round(a + b) - round(a * b))
    uint32_t fused;     // round(round(a + b) - a * b), the product unrounded
};

// Found by search; all results lie inside 0..1, so no clamp hides them.
const ContractionCase kCases[] = {
    {0x3E97F63Cu, 0x3F7DA670u, 0x3F7E58FCu, 0x3F7E58FBu},
    {0x3F20F83Eu, 0x3F060F95u, 0x3F52BC18u, 0x3F52BC17u},
    {0x3F1994F5u, 0x3F3B5BE7u, 0x3F6489EAu, 0x3F6489EBu},
    {0x3F10EABFu, 0x3EC12A24u, 0x3F3AD366u, 0x3F3AD367u},
};

// The table itself, worked here without the compiler's help: the volatile
// stores round each step. The fused value is worked in double, where for
// these channels (0.25 to 1) the product of two floats and its difference
// from the sum are exact, so the one rounding is the final one to float; the
// C library's fmaf is not used, since some (Windows' msvcrt) round it twice.
TEST(PixelContraction, TheCasesTellFusedFromSeparateRounding)
{
    for (const ContractionCase& c : kCases) {
        const volatile float a = FromBits(c.a), b = FromBits(c.b);
        const volatile float sum = a + b;
        const volatile float product = a * b;
        const volatile float difference = sum - product;
        EXPECT_EQ(Bits(difference), c.separate) << std::hex << c.a;
        const double exact = static_cast<double>(sum) - static_cast<double>(a) * b;
        EXPECT_EQ(Bits(static_cast<float>(exact)), c.fused) << std::hex << c.a;
        EXPECT_NE(c.separate, c.fused);
    }
}

TEST(PixelContraction, ScreenKernelRoundsTheProduct)
{
    for (const ContractionCase& c : kCases) {
        const PF_PixelFloat base{0.5f, FromBits(c.a), FromBits(c.b), FromBits(c.a)};
        const PF_PixelFloat blend{0.25f, FromBits(c.b), FromBits(c.a), FromBits(c.b)};
        PF_PixelFloat out;
        ApplyBlendModeFloat(&base, &blend, 3, &out);
        EXPECT_EQ(Bits(out.red), c.separate) << std::hex << c.a;
        EXPECT_EQ(Bits(out.green), c.separate) << std::hex << c.a;
        EXPECT_EQ(Bits(out.blue), c.separate) << std::hex << c.a;
    }
}

// Rows long enough for the vector loops' bodies and tails, the four pairs
// repeated along them, no scanline darkening. Screen is symmetric, so every
// row gives the same values whichever source is its base.
TEST(PixelContraction, ScreenRowsRoundTheProductUnderEveryInstructionSet)
{
    constexpr A_long kWidth = 67, kHeight = 6;
    TestImage<PF_PixelFloat> current(kWidth, kHeight), delayed(kWidth, kHeight);
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            const ContractionCase& c = kCases[static_cast<size_t>(x) % std::size(kCases)];
            current.Set(x, y, PF_PixelFloat{1.0f, FromBits(c.a), FromBits(c.b), FromBits(c.a)});
            delayed.Set(x, y, PF_PixelFloat{1.0f, FromBits(c.b), FromBits(c.a), FromBits(c.b)});
        }
    }
    for (Isa isa : {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512}) {
        if (!quorvel_pixel::IsaSupported(isa)) continue;
        TestImage<PF_PixelFloat> output(kWidth, kHeight);
        quorvel_pixel::ComposeInterlacedT<DepthFloat>(current.world(), delayed.world(),
                                                      output.world(), 3, 0.0, isa);
        for (A_long y = 0; y < kHeight; ++y) {
            for (A_long x = 0; x < kWidth; ++x) {
                const ContractionCase& c = kCases[static_cast<size_t>(x) % std::size(kCases)];
                const PF_PixelFloat p = output.Get(x, y);
                ASSERT_EQ(Bits(p.red), c.separate)
                    << "isa " << int(isa) << " x " << x << " y " << y;
                ASSERT_EQ(Bits(p.green), c.separate) << "isa " << int(isa) << " x " << x;
                ASSERT_EQ(Bits(p.blue), c.separate) << "isa " << int(isa) << " x " << x;
            }
        }
    }
}

}  // namespace
