// Vertical jitter and its generator: row mapping from the generator and d,
// one draw per row, the scratch copy always released, and image and state
// untouched when the host has no memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pixel/pixel.h"
#include "tests/pixel/host_test.h"
#include "tests/pixel/test_image.h"

namespace {

using pxtest::SameBytes;
using pxtest::TestImage;

template <class D>
PF_Err Jitter(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state, double jitter);
template <>
PF_Err Jitter<pxtest::Test8>(const PF_InData* i, PF_EffectWorld* o, A_u_long* s, double j)
{
    return ApplyVerticalJitter(i, o, s, j);
}
template <>
PF_Err Jitter<pxtest::Test16>(const PF_InData* i, PF_EffectWorld* o, A_u_long* s, double j)
{
    return ApplyVerticalJitter16(i, o, s, j);
}
template <>
PF_Err Jitter<pxtest::TestFloat>(const PF_InData* i, PF_EffectWorld* o, A_u_long* s, double j)
{
    return ApplyVerticalJitterFloat(i, o, s, j);
}

const double kInf = std::numeric_limits<double>::infinity();

// The first five numbers from state 0.
const A_u_long kSequence[5] = {12345u, 1406932606u, 654583775u, 1449466924u, 229283573u};

// Row y of the result is row from[y] of the image before the pass, over the
// first width pixels; each row's padding keeps its own bytes.
template <class Pixel>
TestImage<Pixel> RowsFrom(const TestImage<Pixel>& image, const std::vector<A_long>& from)
{
    TestImage<Pixel> out = image;
    for (A_long y = 0; y < image.height(); ++y) {
        for (A_long x = 0; x < image.width(); ++x) {
            out.Set(x, y, image.Get(x, from[static_cast<size_t>(y)]));
        }
    }
    return out;
}

// ---- Generator ---------------------------------------------------------------

TEST(PixelRand, SequenceFromZero)
{
    A_u_long state = 0;
    for (A_u_long expected : kSequence) {
        const A_long r = thread_safe_rand(&state);
        EXPECT_EQ(static_cast<A_u_long>(r), expected);
        EXPECT_EQ(state, expected);
    }
}

// The product and sum wrap at 32 bits and the top bit is then cleared, so
// the result is never negative whatever the starting state.
TEST(PixelRand, TopBitOfTheStartState)
{
    struct Case {
        A_u_long start, next;
    };
    const Case cases[] = {
        {0x80000000u, 12345u},
        {0x80000001u, 1103527590u},
        {0xFFFFFFFFu, 1043980748u},
        {0x7FFFFFFFu, 1043980748u},
        {1u, 1103527590u},
    };
    for (const Case& c : cases) {
        A_u_long state = c.start;
        const A_long r = thread_safe_rand(&state);
        EXPECT_EQ(r, static_cast<A_long>(c.next)) << c.start;
        EXPECT_EQ(state, c.next) << c.start;
        for (int i = 0; i < 100; ++i) {
            const A_long s = thread_safe_rand(&state);
            ASSERT_GE(s, 0);
            ASSERT_EQ(static_cast<A_u_long>(s), state);
        }
    }
}

// ---- Pass ----------------------------------------------------------------------

template <class D>
class PixelJitter : public pxtest::HostTest {};
TYPED_TEST_SUITE(PixelJitter, pxtest::AllDepths, );

// From state 0 on a 5-row image: d from the parameter (halves up), offsets
// from the five numbers above modulo 2d + 1, sources clamped to the image.
// The worked example is d = 1: sources 0, 1, 3, 3, 4.
TYPED_TEST(PixelJitter, RowMappingFromStateZero)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    struct Case {
        double jitter;
        std::vector<A_long> from;
    };
    const std::vector<Case> cases = {
        {1.0, {0, 1, 3, 3, 4}},
        {0.5, {0, 1, 3, 3, 4}},
        {1.49, {0, 1, 3, 3, 4}},
        {0.01, {0, 1, 2, 3, 4}},  // d = 0: every row onto itself
        {0.49, {0, 1, 2, 3, 4}},
        {1.5, {0, 0, 0, 4, 4}},
        {50.0, {0, 4, 0, 4, 0}},
        {1e12, {0, 0, 0, 0, 0}},  // d saturates; 2d + 1 must not overflow
        {kInf, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TestImage<Pixel> image(3, 5);
        image.template FillUnique<D>();
        const TestImage<Pixel> expected = RowsFrom(image, c.from);
        A_u_long state = 0;
        this->calls().ClearCalls();
        EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, c.jitter), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(image, expected)) << c.jitter;
        EXPECT_EQ(state, kSequence[4]) << c.jitter;  // one draw per row
        this->ExpectOneScratchCopyOf(pxtest::ScratchBytes(image.world()));
    }
}

// A start state with its top bit set draws the same numbers as one without.
TYPED_TEST(PixelJitter, StartStateWithTopBitSet)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    TestImage<Pixel> image(2, 5);
    image.template FillUnique<D>();
    const TestImage<Pixel> expected = RowsFrom(image, {0, 1, 3, 3, 4});
    A_u_long state = 0x80000000u;
    EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, 1.0), PF_Err_NONE);
    EXPECT_TRUE(SameBytes(image, expected));
    EXPECT_EQ(state, kSequence[4]);
}

// Below 0.01 (or NaN) nothing happens: no memory, no draw.
TYPED_TEST(PixelJitter, BelowThresholdDoesNothing)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (double j : {0.0, 0.0099, -1.0, -kInf, std::nan("")}) {
        TestImage<Pixel> image(3, 4);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        A_u_long state = 4242;
        EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, j), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(image, before)) << j;
        EXPECT_EQ(state, 4242u) << j;
        EXPECT_TRUE(this->Names().empty()) << j;
    }
}

// Without memory: PF_Err_OUT_OF_MEMORY, image and state as before; a refused
// handle gets no other call, one that cannot be locked is disposed.
TYPED_TEST(PixelJitter, NoMemoryLeavesImageAndState)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    struct Case {
        const char* callback;
        A_long height;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"host_new_handle", 4, {"host_new_handle"}},
        {"host_lock_handle", 4, {"host_new_handle", "host_lock_handle", "host_dispose_handle"}},
        {"host_new_handle", 0, {"host_new_handle"}},  // a 0-byte request can be refused too
    };
    for (const Case& c : cases) {
        TestImage<Pixel> image(3, c.height);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        A_u_long state = 0x80000007u;
        this->calls().ClearCalls();
        this->calls().FailCall(c.callback, 1);
        EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, 3.0), PF_Err_OUT_OF_MEMORY);
        this->calls().ClearFailures();
        EXPECT_TRUE(SameBytes(image, before)) << c.callback;
        EXPECT_EQ(state, 0x80000007u) << c.callback;
        EXPECT_EQ(this->Names(), c.calls) << c.callback;
        this->ExpectNothingHeld();
    }
}

// Height 0 still asks for (0 bytes of) memory, then draws nothing.
TYPED_TEST(PixelJitter, HeightZero)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    TestImage<Pixel> image(3, 0);
    const TestImage<Pixel> before = image;
    A_u_long state = 99;
    EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, 5.0), PF_Err_NONE);
    EXPECT_TRUE(SameBytes(image, before));
    EXPECT_EQ(state, 99u);
    this->ExpectOneScratchCopyOf(0);
}

// One row is unchanged for every d, and still takes one draw.
TYPED_TEST(PixelJitter, OneRow)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    for (double j : {1.0, 50.0}) {
        TestImage<Pixel> image(4, 1);
        image.template FillUnique<D>();
        const TestImage<Pixel> before = image;
        A_u_long state = 0;
        EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, j), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(image, before)) << j;
        EXPECT_EQ(state, kSequence[0]);
    }
}

// A stride that holds fewer pixels than the width: rows move over the
// columns it holds; the copy is rows x rowbytes.
TYPED_TEST(PixelJitter, StrideNarrowerThanTheWidth)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    const A_long rowbytes = 2 * static_cast<A_long>(sizeof(Pixel)) + 3;
    TestImage<Pixel> image = TestImage<Pixel>::Exact(5, 5, rowbytes);
    for (A_long y = 0; y < 5; ++y) {
        for (A_long x = 0; x < 2; ++x) image.Set(x, y, pxtest::Unique<D>(y * 2 + x));
    }
    TestImage<Pixel> expected = TestImage<Pixel>::Exact(2, 5, rowbytes);
    expected.bytes = image.bytes;
    expected = RowsFrom(expected, {0, 1, 3, 3, 4});
    A_u_long state = 0;
    EXPECT_EQ(Jitter<D>(this->in_data(), image.world(), &state, 1.0), PF_Err_NONE);
    EXPECT_EQ(image.bytes, expected.bytes);
    EXPECT_EQ(state, kSequence[4]);
    this->ExpectOneScratchCopyOf(5 * static_cast<uint64_t>(rowbytes));
}

// A callback that throws (as some hosts' do) passes through; the handle is
// disposed on the way out and, if it happens before any row moved, the
// state is as before.
TYPED_TEST(PixelJitter, ThrowingCallbackStillReleases)
{
    using D = TypeParam;
    using Pixel = typename D::Pixel;
    TestImage<Pixel> image(3, 5);
    image.template FillUnique<D>();
    A_u_long state = 0;
    this->calls().ThrowOnCall("host_lock_handle", 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_THROW(Jitter<D>(this->in_data(), image.world(), &state, 1.0), PF_Err);
    EXPECT_EQ(state, 0u);
    this->calls().ThrowOnCall("host_unlock_handle", 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_THROW(Jitter<D>(this->in_data(), image.world(), &state, 1.0), PF_Err);
    this->calls().ClearFailures();
    EXPECT_EQ(this->calls().CountOf("host_dispose_handle"), 2);
    this->ExpectNothingHeld();
}

// The same state, height and d map rows the same way at every depth.
using PixelJitterHost = pxtest::HostTest;
TEST_F(PixelJitterHost, DepthsAgree)
{
    const A_long w = 2, h = 30;
    TestImage<PF_Pixel> a(w, h);
    TestImage<PF_Pixel16> b(w, h);
    TestImage<PF_PixelFloat> c(w, h);
    a.FillUnique<pxtest::Test8>();
    b.FillUnique<pxtest::Test16>();
    c.FillUnique<pxtest::TestFloat>();
    A_u_long sa = 123456789u, sb = sa, sc = sa;
    EXPECT_EQ(ApplyVerticalJitter(in_data(), a.world(), &sa, 6.0), PF_Err_NONE);
    EXPECT_EQ(ApplyVerticalJitter16(in_data(), b.world(), &sb, 6.0), PF_Err_NONE);
    EXPECT_EQ(ApplyVerticalJitterFloat(in_data(), c.world(), &sc, 6.0), PF_Err_NONE);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(sa, sc);
    int moved = 0;
    for (A_long y = 0; y < h; ++y) {
        const int row8 = pxtest::Test8::LevelOf(a.Get(0, y).alpha) / w;
        EXPECT_EQ(pxtest::Test16::LevelOf(b.Get(0, y).alpha) / w, row8) << y;
        EXPECT_EQ(pxtest::TestFloat::LevelOf(c.Get(0, y).alpha) / w, row8) << y;
        moved += row8 != y;
    }
    EXPECT_GT(moved, 0);  // the mapping is not the identity
}

}  // namespace
