// RGB channel shift: red right and blue left by n within each row, through
// one whole-image scratch copy that is always released; skipped silently
// when the host has no memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pixel/pixel.h"
#include "tests/pixel/host_test.h"
#include "tests/pixel/test_image.h"

namespace {

using pxtest::SameBytes;
using pxtest::TestImage;

template <class D>
void Shift(const PF_InData* in_data, PF_EffectWorld* output, double rgb_shift);
template <>
void Shift<pxtest::Test8>(const PF_InData* i, PF_EffectWorld* o, double s)
{
    ApplyRGBShift(i, o, s);
}
template <>
void Shift<pxtest::Test16>(const PF_InData* i, PF_EffectWorld* o, double s)
{
    ApplyRGBShift16(i, o, s);
}
template <>
void Shift<pxtest::TestFloat>(const PF_InData* i, PF_EffectWorld* o, double s)
{
    ApplyRGBShiftFloat(i, o, s);
}

const double kInf = std::numeric_limits<double>::infinity();

// The image after a shift by n: red from x - n, blue from x + n where those
// columns exist, green and alpha in place.
template <class Pixel>
TestImage<Pixel> Shifted(const TestImage<Pixel>& image, A_long n)
{
    TestImage<Pixel> out = image;
    for (A_long y = 0; y < image.height(); ++y) {
        for (A_long x = 0; x < image.width(); ++x) {
            Pixel p = image.Get(x, y);
            if (x - n >= 0) p.red = image.Get(x - n, y).red;
            if (x + n < image.width()) p.blue = image.Get(x + n, y).blue;
            out.Set(x, y, p);
        }
    }
    return out;
}

template <class D>
class PixelRGBShift : public pxtest::HostTest {};
TYPED_TEST_SUITE(PixelRGBShift, pxtest::AllDepths, );

// The worked example (red 10..50, blue 1..5, n = 2) in row 0, and a second
// row with other values shifting on its own.
TYPED_TEST(PixelRGBShift, WidthFiveByTwo)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    const int red[2][5] = {{10, 20, 30, 40, 50}, {11, 21, 31, 41, 51}};
    const int blue[2][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 100}};
    const int red_after[2][5] = {{10, 20, 10, 20, 30}, {11, 21, 11, 21, 31}};
    const int blue_after[2][5] = {{3, 4, 5, 4, 5}, {8, 9, 100, 9, 100}};
    TestImage<Pixel> image(5, 2);
    TestImage<Pixel> expected = image;
    for (A_long y = 0; y < 2; ++y) {
        for (A_long x = 0; x < 5; ++x) {
            const Pixel p = pxtest::Unique<D>(y * 5 + x);
            image.Set(x, y, Pixel{p.alpha, D::Level(red[y][x]), p.green, D::Level(blue[y][x])});
            expected.Set(x, y,
                         Pixel{p.alpha, D::Level(red_after[y][x]), p.green,
                               D::Level(blue_after[y][x])});
        }
    }
    Shift<D>(this->in_data(), image.world(), 2.0);
    EXPECT_TRUE(SameBytes(image, expected));
    this->ExpectOneScratchCopyOf(pxtest::ScratchBytes(image.world()));
}

// n is the value to the nearest whole pixel, halves up; a shift of the whole
// width or more moves nothing, though the copy is still taken.
TYPED_TEST(PixelRGBShift, DistanceFromTheParameter)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    struct Case {
        double rgb_shift;
        A_long n;
    };
    const Case cases[] = {{0.5, 1},  {1.1, 1},  {1.49, 1},  {1.5, 2},    {2.5, 3},
                          {7.0, 7},  {7.5, 8},  {50.0, 50}, {1e12, 1 << 30}, {kInf, 1 << 30}};
    for (const Case& c : cases) {
        TestImage<Pixel> image(8, 3);
        image.template FillUnique<D>();
        const TestImage<Pixel> expected = Shifted(image, c.n);
        this->calls().ClearCalls();
        Shift<D>(this->in_data(), image.world(), c.rgb_shift);
        EXPECT_TRUE(SameBytes(image, expected)) << c.rgb_shift;
        this->ExpectOneScratchCopyOf(pxtest::ScratchBytes(image.world()));
    }
}

// At or below 0.01, or below one half (n = 0), nothing happens and no
// memory is asked for.
TYPED_TEST(PixelRGBShift, NoShiftNoMemory)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (double s : {0.0, 0.01, 0.3, 0.49, -1.0, -kInf, std::nan("")}) {
        TestImage<Pixel> image(4, 2);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        Shift<D>(this->in_data(), image.world(), s);
        EXPECT_TRUE(SameBytes(image, before)) << s;
        EXPECT_TRUE(this->Names().empty()) << s;
    }
}

TYPED_TEST(PixelRGBShift, WidthOneNeverChanges)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (double s : {1.0, 3.0}) {
        TestImage<Pixel> image(1, 3);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        Shift<D>(this->in_data(), image.world(), s);
        EXPECT_TRUE(SameBytes(image, before)) << s;
    }
}

// Without memory the image stays as it was and nothing is reported; a
// refused handle gets no other call, one that cannot be locked is disposed.
TYPED_TEST(PixelRGBShift, NoMemorySkipsSilently)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    struct Case {
        const char* callback;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"host_new_handle", {"host_new_handle"}},
        {"host_lock_handle", {"host_new_handle", "host_lock_handle", "host_dispose_handle"}},
    };
    for (const Case& c : cases) {
        TestImage<Pixel> image(5, 2);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        this->calls().ClearCalls();
        this->calls().FailCall(c.callback, 1);
        Shift<D>(this->in_data(), image.world(), 2.0);
        this->calls().ClearFailures();
        EXPECT_TRUE(SameBytes(image, before)) << c.callback;
        EXPECT_EQ(this->Names(), c.calls);
        this->ExpectNothingHeld();
    }
}

// Height 0 asks for 0 bytes like any other size; nothing changes either way.
TYPED_TEST(PixelRGBShift, HeightZero)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (bool refuse : {false, true}) {
        TestImage<Pixel> image(4, 0);
        const TestImage<Pixel> before = image;
        this->calls().ClearCalls();
        if (refuse) this->calls().FailCall("host_new_handle", 1);
        Shift<D>(this->in_data(), image.world(), 2.0);
        this->calls().ClearFailures();
        EXPECT_TRUE(SameBytes(image, before));
        if (refuse) {
            EXPECT_EQ(this->Names(), std::vector<std::string>{"host_new_handle"});
        } else {
            this->ExpectOneScratchCopyOf(0);
        }
    }
}

// A stride that holds fewer pixels than the width: the image is shifted as
// the image of the columns the stride holds, the copy is rows x rowbytes.
TYPED_TEST(PixelRGBShift, StrideNarrowerThanTheWidth)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    const A_long rowbytes = 3 * static_cast<A_long>(sizeof(Pixel)) + 2;
    TestImage<Pixel> image = TestImage<Pixel>::Exact(6, 2, rowbytes);
    for (A_long y = 0; y < 2; ++y) {
        for (A_long x = 0; x < 3; ++x) image.Set(x, y, pxtest::Unique<D>(y * 3 + x));
    }
    TestImage<Pixel> expected = TestImage<Pixel>::Exact(3, 2, rowbytes);
    expected.bytes = image.bytes;
    expected = Shifted(expected, 1);
    Shift<D>(this->in_data(), image.world(), 1.0);
    EXPECT_EQ(image.bytes, expected.bytes);
    this->ExpectOneScratchCopyOf(2 * static_cast<uint64_t>(rowbytes));
}

// A callback that throws (as some hosts' do) passes through, and the
// handle is disposed on the way out.
TYPED_TEST(PixelRGBShift, ThrowingCallbackStillReleases)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (const char* callback : {"host_lock_handle", "host_unlock_handle"}) {
        TestImage<Pixel> image(4, 2);
        image.template FillUnique<D>();
        this->calls().ThrowOnCall(callback, 1, PF_Err_OUT_OF_MEMORY);
        EXPECT_THROW(Shift<D>(this->in_data(), image.world(), 1.0), PF_Err) << callback;
        this->calls().ClearFailures();
        EXPECT_EQ(this->calls().CountOf("host_dispose_handle"), 1) << callback;
        this->calls().ClearCalls();
        this->ExpectNothingHeld();
    }
}

using PixelRGBShiftHost = pxtest::HostTest;

// Float channels move as bit patterns: out-of-range values and NaNs with
// payloads arrive unchanged.
TEST_F(PixelRGBShiftHost, FloatMovesBitPatterns)
{
    auto from_bits = [](uint32_t u) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    };
    TestImage<PF_PixelFloat> image(3, 1);
    image.Set(0, 0, PF_PixelFloat{from_bits(0x7FA00001u), from_bits(0xFFC00002u), -0.0f, 2.0f});
    image.Set(1, 0, PF_PixelFloat{-1.0f, 5.0f, from_bits(0x7F800001u), from_bits(0xFF800003u)});
    image.Set(2, 0, PF_PixelFloat{0.5f, -7.0f, 1e30f, from_bits(0x00000001u)});
    TestImage<PF_PixelFloat> expected = Shifted(image, 1);
    ApplyRGBShiftFloat(in_data(), image.world(), 1.0);
    EXPECT_TRUE(SameBytes(image, expected));
}

// The same picture shifts the same way at every depth.
TEST_F(PixelRGBShiftHost, DepthsAgree)
{
    TestImage<PF_Pixel> a(9, 4);
    TestImage<PF_Pixel16> b(9, 4);
    TestImage<PF_PixelFloat> c(9, 4);
    a.FillUnique<pxtest::Test8>();
    b.FillUnique<pxtest::Test16>();
    c.FillUnique<pxtest::TestFloat>();
    ApplyRGBShift(in_data(), a.world(), 3.0);
    ApplyRGBShift16(in_data(), b.world(), 3.0);
    ApplyRGBShiftFloat(in_data(), c.world(), 3.0);
    for (A_long y = 0; y < 4; ++y) {
        for (A_long x = 0; x < 9; ++x) {
            const PF_Pixel p = a.Get(x, y);
            const PF_Pixel16 q = b.Get(x, y);
            const PF_PixelFloat r = c.Get(x, y);
            const int want[4] = {p.alpha, p.red, p.green, p.blue};
            const int got16[4] = {pxtest::Test16::LevelOf(q.alpha), pxtest::Test16::LevelOf(q.red),
                                  pxtest::Test16::LevelOf(q.green), pxtest::Test16::LevelOf(q.blue)};
            const int gotf[4] = {pxtest::TestFloat::LevelOf(r.alpha),
                                 pxtest::TestFloat::LevelOf(r.red),
                                 pxtest::TestFloat::LevelOf(r.green),
                                 pxtest::TestFloat::LevelOf(r.blue)};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(got16[k], want[k]) << x << "," << y << " channel " << k;
                EXPECT_EQ(gotf[k], want[k]) << x << "," << y << " channel " << k;
            }
        }
    }
}

}  // namespace
