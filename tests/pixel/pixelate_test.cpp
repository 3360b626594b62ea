// Pixelate: block size from Pixel Size, sample positions, edge blocks, and
// the same block pattern at every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pixel/pixel.h"
#include "tests/pixel/test_image.h"

namespace {

using pxtest::SameBytes;
using pxtest::TestImage;

template <class D>
PF_Err Pixelate(PF_EffectWorld* output, double pixel_size);
template <>
PF_Err Pixelate<pxtest::Test8>(PF_EffectWorld* o, double s)
{
    return ApplyPixelate(o, s);
}
template <>
PF_Err Pixelate<pxtest::Test16>(PF_EffectWorld* o, double s)
{
    return ApplyPixelate16(o, s);
}
template <>
PF_Err Pixelate<pxtest::TestFloat>(PF_EffectWorld* o, double s)
{
    return ApplyPixelateFloat(o, s);
}

const double kInf = std::numeric_limits<double>::infinity();

// Each output pixel (x, y) takes the pixel from before the pass at
// (from_col[x], from_row[y]).
struct Case {
    A_long width, height;
    double pixel_size;
    std::vector<A_long> from_col, from_row;
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        // No pass at 1.01 or below (nor for NaN): identity.
        {4, 3, 1.0, {0, 1, 2, 3}, {0, 1, 2}},
        {4, 3, 1.01, {0, 1, 2, 3}, {0, 1, 2}},
        {4, 3, std::nan(""), {0, 1, 2, 3}, {0, 1, 2}},
        {4, 3, -kInf, {0, 1, 2, 3}, {0, 1, 2}},
        // Up to 1.5, n = 1: every pixel its own block.
        {4, 3, 1.2, {0, 1, 2, 3}, {0, 1, 2}},
        {4, 3, 1.49, {0, 1, 2, 3}, {0, 1, 2}},
        // n = 2 from 1.5 to below 2.5: the bottom-right pixel of each 2x2.
        {5, 5, 1.5, {1, 1, 3, 3, 4}, {1, 1, 3, 3, 4}},
        {5, 5, 2.49, {1, 1, 3, 3, 4}, {1, 1, 3, 3, 4}},
        {5, 4, 2.5, {1, 1, 1, 4, 4}, {1, 1, 1, 3}},
        // A row 10 wide: n = 4 samples columns 2, 6, 9; n = 3 samples 1, 4, 7, 9.
        {10, 1, 4.0, {2, 2, 2, 2, 6, 6, 6, 6, 9, 9}, {0}},
        {10, 2, 3.0, {1, 1, 1, 4, 4, 4, 7, 7, 7, 9}, {1, 1}},
        {10, 12, 10.0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 11, 11}},
        // 3x2 with n = 4: one block, sampled at its bottom-right pixel.
        {3, 2, 4.0, {2, 2, 2}, {1, 1}},
        // Blocks far larger than the image, up to the saturated A_long.
        {3, 2, 1e9, {2, 2, 2}, {1, 1}},
        {3, 2, 3e9, {2, 2, 2}, {1, 1}},
        {3, 2, kInf, {2, 2, 2}, {1, 1}},
        {1, 1, 2.0, {0}, {0}},
        {1, 1, 10.0, {0}, {0}},
        {1, 1, kInf, {0}, {0}},
        {1, 7, 3.0, {0}, {1, 1, 1, 4, 4, 4, 6}},
    };
    return cases;
}

template <class D>
class PixelPixelate : public ::testing::Test {};
TYPED_TEST_SUITE(PixelPixelate, pxtest::AllDepths, );

TYPED_TEST(PixelPixelate, BlocksTakeTheirSample)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (const Case& c : Cases()) {
        TestImage<Pixel> image(c.width, c.height);
        image.template FillUnique<D>();
        TestImage<Pixel> expected = image;
        for (A_long y = 0; y < c.height; ++y) {
            for (A_long x = 0; x < c.width; ++x) {
                expected.Set(x, y, image.Get(c.from_col[static_cast<size_t>(x)],
                                             c.from_row[static_cast<size_t>(y)]));
            }
        }
        EXPECT_EQ(Pixelate<D>(image.world(), c.pixel_size), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(image, expected))
            << c.width << "x" << c.height << " pixel size " << c.pixel_size;
    }
}

// A transparent sample makes its whole block transparent: alpha moves with
// the colour.
TEST(PixelPixelate8, AlphaMovesWithTheSample)
{
    TestImage<PF_Pixel> image(2, 2);
    image.Fill(PF_Pixel{255, 10, 20, 30});
    image.Set(1, 1, PF_Pixel{0, 1, 2, 3});
    TestImage<PF_Pixel> expected = image;
    expected.Fill(PF_Pixel{0, 1, 2, 3});
    EXPECT_EQ(ApplyPixelate(image.world(), 2.0), PF_Err_NONE);
    EXPECT_TRUE(SameBytes(image, expected));
}

// An image whose stride holds fewer pixels than its width is pixelated as
// the image of the columns it holds; empty images are left alone.
TYPED_TEST(PixelPixelate, DegenerateGeometry)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    const A_long p = static_cast<A_long>(sizeof(Pixel));
    struct Geometry {
        A_long width, height, rowbytes, usable_cols;
    };
    const Geometry cases[] = {
        {0, 3, 4 * p, 0}, {3, 0, 4 * p, 0},     {-1, 3, 4 * p, 0}, {3, -5, 4 * p, 0},
        {4, 3, -8, 0},    {5, 3, 2 * p + 1, 2}, {5, 3, p - 1, 0},
    };
    for (const Geometry& g : cases) {
        TestImage<Pixel> image = TestImage<Pixel>::Exact(g.width, g.height, g.rowbytes);
        for (A_long y = 0; y < g.height; ++y) {
            for (A_long x = 0; x < g.usable_cols; ++x) image.Set(x, y, pxtest::Unique<D>(y * 8 + x));
        }
        // The same bytes seen as an image of the usable width.
        TestImage<Pixel> expected = TestImage<Pixel>::Exact(g.usable_cols, g.height, g.rowbytes);
        expected.bytes = image.bytes;
        if (g.usable_cols > 0) {
            EXPECT_EQ(Pixelate<D>(expected.world(), 2.0), PF_Err_NONE);
        }
        EXPECT_EQ(Pixelate<D>(image.world(), 2.0), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(image, expected))
            << g.width << "x" << g.height << " rowbytes " << g.rowbytes;
    }
    PF_EffectWorld no_data = pxtest::MakeWorld(nullptr, 4 * p, 4, 3);
    EXPECT_EQ(Pixelate<D>(&no_data, 2.0), PF_Err_NONE);
    EXPECT_EQ(Pixelate<D>(nullptr, 2.0), PF_Err_NONE);
}

// The three depths make the same block pattern from the same picture.
TEST(PixelPixelateDepths, SameBlockPattern)
{
    const A_long w = 11, h = 7;
    TestImage<PF_Pixel> i8(w, h);
    TestImage<PF_Pixel16> i16(w, h);
    TestImage<PF_PixelFloat> ifl(w, h);
    i8.FillUnique<pxtest::Test8>();
    i16.FillUnique<pxtest::Test16>();
    ifl.FillUnique<pxtest::TestFloat>();
    for (double size : {2.0, 3.0, 4.5, 6.0}) {
        TestImage<PF_Pixel> a = i8;
        TestImage<PF_Pixel16> b = i16;
        TestImage<PF_PixelFloat> c = ifl;
        ApplyPixelate(a.world(), size);
        ApplyPixelate16(b.world(), size);
        ApplyPixelateFloat(c.world(), size);
        for (A_long y = 0; y < h; ++y) {
            for (A_long x = 0; x < w; ++x) {
                const int id8 = pxtest::Test8::LevelOf(a.Get(x, y).alpha);
                EXPECT_EQ(pxtest::Test16::LevelOf(b.Get(x, y).alpha), id8) << size;
                EXPECT_EQ(pxtest::TestFloat::LevelOf(c.Get(x, y).alpha), id8) << size;
            }
        }
    }
}

}  // namespace
