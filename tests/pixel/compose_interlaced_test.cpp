// Interlaced composite: row roles, alpha by row parity, scanline rows, and
// that only the pixels it may touch are read and written.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "pixel/pixel.h"
#include "tests/pixel/test_image.h"

namespace {

using pxtest::SameBytes;
using pxtest::TestImage;
using pxtest::Unique;

template <class D>
void Compose(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
             PF_EffectWorld* output, A_long mode, double opacity);
template <>
void Compose<pxtest::Test8>(const PF_EffectWorld* c, const PF_EffectWorld* d, PF_EffectWorld* o,
                            A_long mode, double opacity)
{
    ComposeInterlaced(c, d, o, mode, opacity);
}
template <>
void Compose<pxtest::Test16>(const PF_EffectWorld* c, const PF_EffectWorld* d,
                             PF_EffectWorld* o, A_long mode, double opacity)
{
    ComposeInterlaced16(c, d, o, mode, opacity);
}
template <>
void Compose<pxtest::TestFloat>(const PF_EffectWorld* c, const PF_EffectWorld* d,
                                PF_EffectWorld* o, A_long mode, double opacity)
{
    ComposeInterlacedFloat(c, d, o, mode, opacity);
}

template <class D>
class PixelCompose : public ::testing::Test {};
TYPED_TEST_SUITE(PixelCompose, pxtest::AllDepths, );

// Normal, no scanlines: even rows are the current frame's, odd rows the
// delayed frame's, pixel for pixel; each source steps by its own rowbytes,
// and the sources are larger than the output (only their top-left part is
// read). Sources stay untouched.
TYPED_TEST(PixelCompose, NormalTakesRowsByParity)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    TestImage<Pixel> current(7, 8, 24), delayed(6, 9, 40), output(5, 6, 8);
    current.template FillUnique<D>(0);
    delayed.template FillUnique<D>(31);
    const TestImage<Pixel> current_before = current, delayed_before = delayed;

    TestImage<Pixel> expected = output;
    for (A_long y = 0; y < 6; ++y) {
        for (A_long x = 0; x < 5; ++x) {
            expected.Set(x, y, y % 2 == 0 ? current.Get(x, y) : delayed.Get(x, y));
        }
    }
    // An opacity of 0 or below (or NaN) darkens nothing, however far below.
    const double opacities[] = {0.0, -1.0, -1e306, -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
    for (A_long mode : {1, 0, 4, -1}) {
        for (double opacity : opacities) {
            TestImage<Pixel> out = output;
            Compose<D>(current.world(), delayed.world(), out.world(), mode, opacity);
            EXPECT_TRUE(SameBytes(out, expected)) << "mode " << mode << " opacity " << opacity;
        }
    }
    EXPECT_TRUE(SameBytes(current, current_before));
    EXPECT_TRUE(SameBytes(delayed, delayed_before));
}

// Add and Screen combine both sources in every row, but alpha alternates:
// the base of even rows is the current frame.
TEST(PixelCompose8, AddAndScreenAlphaFollowsTheBaseRow)
{
    TestImage<PF_Pixel> current(3, 5), delayed(3, 5), output(3, 5);
    current.Fill(PF_Pixel{255, 100, 128, 0});
    delayed.Fill(PF_Pixel{0, 50, 128, 77});
    struct Case {
        A_long mode;
        A_u_char red, green, blue;
    };
    for (const Case& c : {Case{2, 150, 255, 77}, Case{3, 131, 192, 77}}) {
        TestImage<PF_Pixel> out = output, expected = output;
        for (A_long y = 0; y < 5; ++y) {
            const A_u_char alpha = y % 2 == 0 ? 255 : 0;
            for (A_long x = 0; x < 3; ++x) expected.Set(x, y, PF_Pixel{alpha, c.red, c.green, c.blue});
        }
        ComposeInterlaced(current.world(), delayed.world(), out.world(), c.mode, 0.0);
        EXPECT_TRUE(SameBytes(out, expected)) << "mode " << c.mode;
    }
}

// Scanlines follow the output's row index: rows 0-3, 8-11, 16-19 darkened.
TEST(PixelCompose8, ScanlineRowsByIndexModEight)
{
    TestImage<PF_Pixel> white(3, 20), output(3, 20);
    white.Fill(PF_Pixel{255, 255, 255, 255});
    TestImage<PF_Pixel> expected = output;
    for (A_long y = 0; y < 20; ++y) {
        const A_u_char c = y % 8 < 4 ? 183 : 255;
        for (A_long x = 0; x < 3; ++x) expected.Set(x, y, PF_Pixel{255, c, c, c});
    }
    ComposeInterlaced(white.world(), white.world(), output.world(), 1, 28.0);
    EXPECT_TRUE(SameBytes(output, expected));
}

// A single pixel: Screen of the current (base) and delayed pixel, then
// darkened, since row 0 is a scanline row. Checked at every depth.
TEST(PixelComposeDepths, OnePixelBlendsThenDarkens)
{
    TestImage<PF_Pixel> c8(1, 1), d8(1, 1), o8(1, 1);
    c8.Set(0, 0, PF_Pixel{200, 100, 128, 0});
    d8.Set(0, 0, PF_Pixel{10, 50, 128, 77});
    TestImage<PF_Pixel> e8 = o8;
    e8.Set(0, 0, PF_Pixel{200, 65, 96, 38});  // Screen (131, 192, 77), halved, truncated
    ComposeInterlaced(c8.world(), d8.world(), o8.world(), 3, 50.0);
    EXPECT_TRUE(SameBytes(o8, e8));

    TestImage<PF_Pixel16> c16(1, 1), d16(1, 1), o16(1, 1);
    c16.Set(0, 0, PF_Pixel16{32768, 16384, 100, 0});
    d16.Set(0, 0, PF_Pixel16{0, 16384, 200, 32768});
    TestImage<PF_Pixel16> e16 = o16;
    e16.Set(0, 0, PF_Pixel16{32768, 17694, 216, 23592});  // Screen (24576, 300, 32768) at 28%
    ComposeInterlaced16(c16.world(), d16.world(), o16.world(), 3, 28.0);
    EXPECT_TRUE(SameBytes(o16, e16));

    TestImage<PF_PixelFloat> cf(1, 1), df(1, 1), of(1, 1);
    cf.Set(0, 0, PF_PixelFloat{2.0f, 0.5f, 2.0f, 1.0f});
    df.Set(0, 0, PF_PixelFloat{1.0f, 0.5f, 0.5f, 0.3f});
    TestImage<PF_PixelFloat> ef = of;
    ef.Set(0, 0, PF_PixelFloat{2.0f, 0.375f, 0.5f, 0.49999997f});  // Screen (0.75, 1, 1-2^-24) x 0.5
    ComposeInterlacedFloat(cf.world(), df.world(), of.world(), 3, 50.0);
    EXPECT_TRUE(SameBytes(of, ef));
}

// Outputs with no pixels to write, or whose row stride holds fewer pixels
// than the width: only whole pixels within each row's stride are written.
TYPED_TEST(PixelCompose, DegenerateOutputsWriteOnlyWhatTheyHold)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    const A_long p = static_cast<A_long>(sizeof(Pixel));
    struct Case {
        A_long width, height, rowbytes, written_cols;
    };
    const Case cases[] = {
        {0, 3, 4 * p, 0},     {3, 0, 4 * p, 0},  {-2, 3, 4 * p, 0}, {3, -1, 4 * p, 0},
        {4, 3, 2 * p + 3, 2}, {4, 3, p - 1, 0},  {4, 3, 0, 0},      {4, 2, -4 * p, 0},
        {3, 2, 3 * p, 3},
    };
    TestImage<Pixel> current(5, 4), delayed(5, 4);
    current.template FillUnique<D>(0);
    delayed.template FillUnique<D>(20);
    for (const Case& c : cases) {
        TestImage<Pixel> out = TestImage<Pixel>::Exact(c.width, c.height, c.rowbytes);
        TestImage<Pixel> expected = out;
        for (A_long y = 0; y < c.height; ++y) {
            for (A_long x = 0; x < c.written_cols; ++x) {
                expected.Set(x, y, y % 2 == 0 ? current.Get(x, y) : delayed.Get(x, y));
            }
        }
        Compose<D>(current.world(), delayed.world(), out.world(), 1, 0.0);
        EXPECT_TRUE(SameBytes(out, expected))
            << c.width << "x" << c.height << " rowbytes " << c.rowbytes;
    }
}

// Sources that do not cover the output (outside the driver's contract) are
// read only within their own extent; the rest reads as transparent black and
// still goes through the blend and the scanline.
TEST(PixelCompose8, SourcesSmallerThanTheOutputReadAsTransparentBlack)
{
    const A_long w = 4, h = 3;
    struct Case {
        const char* name;
        A_long width, height, rowbytes;  // of the current-time source
        bool null_data;
        A_long readable_cols[3];  // per row
    };
    const Case cases[] = {
        {"narrower", 2, 3, 2 * 4, false, {2, 2, 2}},
        {"shorter", 4, 2, 4 * 4, false, {4, 4, 0}},
        {"stride too small", 4, 3, 3 * 4 - 1, false, {2, 2, 2}},
        {"stride below one pixel", 4, 3, 3, false, {0, 0, 0}},
        {"negative stride", 4, 3, -16, false, {0, 0, 0}},
        {"null data", 4, 3, 16, true, {0, 0, 0}},
        {"no rows", 4, 0, 16, false, {0, 0, 0}},
    };
    TestImage<PF_Pixel> delayed(w, h);
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            delayed.Set(x, y, PF_Pixel{static_cast<A_u_char>(100 + x), 1, static_cast<A_u_char>(10 * y), 3});
        }
    }
    for (const Case& c : cases) {
        // Sized to the source's own rows, with its row padding and the pixels
        // beyond its readable columns set to a value no expectation holds.
        const PF_Pixel src{200, 20, 30, 40};
        const size_t rows = c.height > 0 ? static_cast<size_t>(c.height) : 0;
        const size_t stride = c.rowbytes > 0 ? static_cast<size_t>(c.rowbytes) : 0;
        std::vector<unsigned char> storage(rows * stride, 0xEE);
        for (size_t y = 0; y < rows; ++y) {
            for (A_long x = 0; x < c.readable_cols[y]; ++x) {
                std::memcpy(storage.data() + y * stride + static_cast<size_t>(x) * 4, &src, 4);
            }
        }
        PF_EffectWorld current = pxtest::MakeWorld(c.null_data ? nullptr : storage.data(),
                                                   c.rowbytes, c.width, c.height);

        for (A_long mode : {1, 2}) {
            TestImage<PF_Pixel> out(w, h), expected(w, h);
            for (A_long y = 0; y < h; ++y) {
                for (A_long x = 0; x < w; ++x) {
                    const bool readable = x < c.readable_cols[y];
                    const PF_Pixel now = readable ? src : PF_Pixel{0, 0, 0, 0};
                    const PF_Pixel before = delayed.Get(x, y);
                    const PF_Pixel& base = y % 2 == 0 ? now : before;
                    PF_Pixel result = base;
                    if (mode == 2) {
                        result.red = static_cast<A_u_char>(now.red + before.red);
                        result.green = static_cast<A_u_char>(now.green + before.green);
                        result.blue = static_cast<A_u_char>(now.blue + before.blue);
                    }
                    // Row 0 to 3 are scanline rows: halve the colour.
                    result.red = static_cast<A_u_char>(result.red / 2);
                    result.green = static_cast<A_u_char>(result.green / 2);
                    result.blue = static_cast<A_u_char>(result.blue / 2);
                    expected.Set(x, y, result);
                }
            }
            ComposeInterlaced(&current, delayed.world(), out.world(), mode, 50.0);
            EXPECT_TRUE(SameBytes(out, expected)) << c.name << ", mode " << mode;

            // The same source in the delayed role.
            TestImage<PF_Pixel> swapped(w, h);
            ComposeInterlaced(delayed.world(), &current, swapped.world(), 1, 0.0);
            for (A_long y = 1; y < h; y += 2) {
                for (A_long x = 0; x < w; ++x) {
                    const PF_Pixel got = swapped.Get(x, y);
                    const PF_Pixel want = x < c.readable_cols[y] ? src : PF_Pixel{0, 0, 0, 0};
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                        << c.name << " delayed role, pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(PixelCompose8, NullSourceWorldReadsAsTransparentBlack)
{
    TestImage<PF_Pixel> current(2, 2), out(2, 2);
    current.Fill(PF_Pixel{9, 8, 7, 6});
    TestImage<PF_Pixel> expected = out;
    expected.Set(0, 0, PF_Pixel{9, 8, 7, 6});
    expected.Set(1, 0, PF_Pixel{9, 8, 7, 6});
    expected.Set(0, 1, PF_Pixel{0, 8, 7, 6});
    expected.Set(1, 1, PF_Pixel{0, 8, 7, 6});
    ComposeInterlaced(current.world(), nullptr, out.world(), 2, 0.0);
    EXPECT_TRUE(SameBytes(out, expected));
    ComposeInterlaced(current.world(), nullptr, nullptr, 2, 0.0);  // no output: nothing to do
}

}  // namespace
