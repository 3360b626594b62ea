// Every pass, and the sweep that runs the first three together, against
// the plain per-pixel reference (reference.h), and the sweep that runs all
// four against the passes run one by one, at every depth and, for the
// passes with vectorised row loops, under every instruction set this
// processor runs (isa.h): random pictures on sizes around the loops' step
// of 64 channels, odd widths and heights, row padding that breaks the
// channels' alignment, images starting at every byte offset, guard bytes
// before and after. Whole buffers are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/steps.h"
#include "tests/pixel/host_test.h"
#include "tests/pixel/reference.h"
#include "tests/pixel/test_image.h"

namespace {

using quorvel_pixel::Isa;

const Isa kAllIsas[] = {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512};

const char* IsaName(Isa isa)
{
    return isa == Isa::kBaseline ? "baseline" : isa == Isa::kAvx2 ? "AVX2" : "AVX-512";
}

// The instruction sets to test here. The baseline is always among them.
std::vector<Isa> RunnableIsas()
{
    std::vector<Isa> isas;
    for (Isa isa : kAllIsas) {
        if (quorvel_pixel::IsaSupported(isa)) isas.push_back(isa);
    }
    return isas;
}

// ---- Random pictures -----------------------------------------------------------

// A random channel value of the depth. 16-bit values cover the whole
// 0..65535 range (the passes are exact beyond white too), with white, 0 and
// 65535 often. Float values are mostly ordinary but include signed zeros,
// infinities, subnormals, values beyond 0..1 and, when allowed, NaNs with
// random payloads (allowed in one composite source only: when both inputs
// of an operation are NaN, which payload comes out depends on the order
// the compiler gives the operands).
A_u_char RandomChannel(std::mt19937& rng, A_u_char*, bool)
{
    return static_cast<A_u_char>(rng());
}

A_u_short RandomChannel(std::mt19937& rng, A_u_short*, bool)
{
    const auto r = static_cast<uint32_t>(rng());
    switch (r % 8) {
        case 0: return 32768;
        case 1: return static_cast<A_u_short>(r >> 16);  // anything
        case 2: return (r >> 8) % 2 ? 0 : 65535;
        default: return static_cast<A_u_short>((r >> 8) % 32769);
    }
}

PF_FpShort RandomChannel(std::mt19937& rng, PF_FpShort*, bool nan)
{
    const auto r = static_cast<uint32_t>(rng());
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(),
                             -1e-40f,
                             std::nextafter(1.0f, 2.0f),
                             std::nextafter(0.0f, -1.0f),
                             3.0e38f,
                             0.3f};
    switch (r % 16) {
        case 0: return special[(r >> 4) % (sizeof special / sizeof special[0])];
        case 1: {
            auto bits = static_cast<uint32_t>(rng());
            // Anything but a NaN unless NaNs are allowed.
            if (!nan && (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0) {
                bits &= 0xBFFFFFFFu;
            }
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        default: return static_cast<float>(r >> 8) / static_cast<float>(1 << 23) - 0.5f;
    }
}

// An image in a buffer with guard bytes: kGuard + lead bytes before row 0
// (lead moves the image's start to any byte offset), rows of rowbytes =
// width x pixel size + padding, and kGuard bytes after. Guards and padding
// hold a fixed pattern, the pixels random values.
template <class Pixel>
class Picture {
public:
    static constexpr size_t kGuard = 64;

    Picture(A_long width, A_long height, A_long padding, size_t lead, uint32_t seed,
            bool nan = true)
        : width_(width),
          height_(height),
          rowbytes_(width * static_cast<A_long>(sizeof(Pixel)) + padding),
          start_(kGuard + lead)
    {
        bytes.resize(start_ + static_cast<size_t>(height) * static_cast<size_t>(rowbytes_) +
                     kGuard);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        }
        std::mt19937 rng(seed);
        using Channel = decltype(Pixel::red);
        for (A_long y = 0; y < height; ++y) {
            for (A_long x = 0; x < width; ++x) {
                Pixel p;
                Channel* tag = nullptr;
                p.alpha = RandomChannel(rng, tag, nan);
                p.red = RandomChannel(rng, tag, nan);
                p.green = RandomChannel(rng, tag, nan);
                p.blue = RandomChannel(rng, tag, nan);
                pxref::Set(*world(), x, y, p);
            }
        }
    }

    PF_EffectWorld* world()
    {
        world_ = pxtest::MakeWorld(bytes.data() + start_, rowbytes_, width_, height_);
        return &world_;
    }

    std::vector<unsigned char> bytes;

private:
    A_long width_, height_, rowbytes_;
    size_t start_;
    PF_EffectWorld world_{};
};

::testing::AssertionResult SameBuffer(const std::vector<unsigned char>& actual,
                                      const std::vector<unsigned char>& expected)
{
    if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at buffer byte " << i << ": got " << int{actual[i]}
                   << ", expected " << int{expected[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

// Output sizes: widths on either side of the 16, 8 and 4 pixels of one
// loop step (64 channels) at 8-bit, 16-bit and float, odd heights, padding
// that leaves rows misaligned, and every start offset modulo 16 along the
// way.
struct Geometry {
    A_long width, height, padding;
    size_t lead;
};
const Geometry kGeometries[] = {
    {1, 1, 0, 0},    {1, 5, 3, 1},    {2, 3, 1, 2},   {3, 2, 5, 3},    {4, 9, 0, 4},
    {7, 4, 2, 5},    {8, 3, 6, 6},    {9, 8, 13, 7},  {15, 3, 0, 8},   {16, 4, 7, 9},
    {17, 9, 12, 10}, {31, 2, 4, 11},  {32, 5, 1, 12}, {33, 3, 9, 13},  {63, 3, 5, 14},
    {64, 2, 0, 15},  {65, 11, 37, 0}, {100, 7, 2, 3}, {131, 17, 4, 1}, {257, 3, 11, 6},
};

std::string Describe(const Geometry& g)
{
    std::ostringstream s;
    s << g.width << "x" << g.height << " padding " << g.padding << " offset " << g.lead;
    return s.str();
}

// The test depth's pass traits.
template <class T>
struct PassDepth;
template <>
struct PassDepth<pxtest::Test8> {
    using type = quorvel_pixel::Depth8;
};
template <>
struct PassDepth<pxtest::Test16> {
    using type = quorvel_pixel::Depth16;
};
template <>
struct PassDepth<pxtest::TestFloat> {
    using type = quorvel_pixel::DepthFloat;
};

template <class D>
class PixelOracle : public pxtest::HostTest {
};
TYPED_TEST_SUITE(PixelOracle, pxtest::AllDepths, );

// ---- Interlaced composite ------------------------------------------------------

// Every mode (and two that mean Normal), opacities on both darkening paths
// of 8-bit (28 has an exact 16-bit multiplier, 30 only the table), full and
// beyond, a tiny one (factor 1) and NaN. The sources are larger than the
// output, each with its own padding and start offset.
TYPED_TEST(PixelOracle, ComposeMatchesTheReference)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const A_long modes[] = {1, 2, 3, 0, 4};
    const double opacities[] = {0.0,   28.0,   30.0,
                                12.5,  99.99,  100.0,
                                150.0, 1e-300, std::numeric_limits<double>::quiet_NaN()};
    uint32_t seed = 1;
    for (const Geometry& g : kGeometries) {
        Picture<Pixel> current(g.width + 3, g.height + 1, 5, (g.lead + 5) % 16, seed++, true);
        Picture<Pixel> delayed(g.width, g.height + 2, 3, (g.lead + 9) % 16, seed++, false);
        const Picture<Pixel> output(g.width, g.height, g.padding, g.lead, seed++);
        for (A_long mode : modes) {
            for (double opacity : opacities) {
                Picture<Pixel> expected = output;
                pxref::Compose<Pixel>(*current.world(), *delayed.world(), *expected.world(), mode,
                                      opacity);
                for (Isa isa : RunnableIsas()) {
                    Picture<Pixel> actual = output;
                    quorvel_pixel::ComposeInterlacedT<Depth>(current.world(), delayed.world(),
                                                             actual.world(), mode, opacity, isa);
                    EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                        << Describe(g) << ", mode " << mode << ", opacity " << opacity << ", "
                        << IsaName(isa);
                }
            }
        }
    }
}

// ---- RGB channel shift -------------------------------------------------------------

// Shifts from one pixel to beyond the width, around half the width (where
// the middle run of the row loop vanishes) and around one loop step.
TYPED_TEST(PixelOracle, RGBShiftMatchesTheReference)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const double shifts[] = {0.5, 1.5, 2.0, 5.0, 7.5, 15.6, 16.0, 17.0, 32.0, 50.0};
    uint32_t seed = 100;
    for (const Geometry& g : kGeometries) {
        const Picture<Pixel> image(g.width, g.height, g.padding, g.lead, seed++);
        for (double shift : shifts) {
            for (double s : {shift, static_cast<double>(g.width / 2), g.width / 2 + 1.0}) {
                Picture<Pixel> expected = image;
                pxref::RGBShift<Pixel>(*expected.world(), s);
                for (Isa isa : RunnableIsas()) {
                    Picture<Pixel> actual = image;
                    quorvel_pixel::ApplyRGBShiftT<Depth>(this->in_data(), actual.world(), s, isa);
                    EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                        << Describe(g) << ", shift " << s << ", " << IsaName(isa);
                }
            }
        }
    }
    this->ExpectNothingHeld();
}

// ---- Pixelate --------------------------------------------------------------------------

// Every block size the control gives (1 to 10, each with its own fixed-size
// fill), and larger ones that take the general fill.
TYPED_TEST(PixelOracle, PixelateMatchesTheReference)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const double sizes[] = {1.2, 1.5, 2.0, 3.0,  4.0,  4.6,  6.0,
                            7.0, 8.0, 9.0, 10.0, 11.0, 13.0, 40.0};
    uint32_t seed = 200;
    for (const Geometry& g : kGeometries) {
        const Picture<Pixel> image(g.width, g.height, g.padding, g.lead, seed++);
        for (double size : sizes) {
            Picture<Pixel> expected = image, actual = image;
            pxref::Pixelate<Pixel>(*expected.world(), size);
            EXPECT_EQ(quorvel_pixel::ApplyPixelateT<Depth>(actual.world(), size), PF_Err_NONE);
            EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                << Describe(g) << ", pixel size " << size;
        }
    }
}

// ---- Vertical jitter -------------------------------------------------------------------

TYPED_TEST(PixelOracle, JitterMatchesTheReference)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const double jitters[] = {0.3, 1.0, 6.0, 50.0};
    uint32_t seed = 300;
    for (const Geometry& g : kGeometries) {
        const Picture<Pixel> image(g.width, g.height, g.padding, g.lead, seed);
        for (double jitter : jitters) {
            Picture<Pixel> expected = image, actual = image;
            A_u_long expected_state = seed * 2654435761u, actual_state = expected_state;
            pxref::Jitter<Pixel>(*expected.world(), &expected_state, jitter);
            EXPECT_EQ(quorvel_pixel::ApplyVerticalJitterT<Depth>(this->in_data(), actual.world(),
                                                                 &actual_state, jitter),
                      PF_Err_NONE);
            EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                << Describe(g) << ", jitter " << jitter;
            EXPECT_EQ(actual_state, expected_state);
        }
        ++seed;
    }
    this->ExpectNothingHeld();
}

// ---- Composite, shift and pixelate in one sweep ---------------------------------------

// A source as the composite sees it over the output's extent: its own
// pixels where it has them, transparent black elsewhere; so the reference,
// which reads every source over the whole output, also covers sources
// smaller or narrower than the output.
template <class Pixel>
Picture<Pixel> Covering(Picture<Pixel>& source, A_long width, A_long height)
{
    Picture<Pixel> covering(width, height, 0, 0, 0);
    const PF_EffectWorld& from = *source.world();
    for (A_long y = 0; y < height; ++y) {
        for (A_long x = 0; x < width; ++x) {
            const bool inside = x < from.width && y < from.height;
            pxref::Set(*covering.world(), x, y, inside ? pxref::Get<Pixel>(from, x, y) : Pixel{});
        }
    }
    return covering;
}

// The three passes one after the other, from the reference.
template <class Pixel>
void ReferenceSweep(Picture<Pixel>& current, Picture<Pixel>& delayed, Picture<Pixel>& output,
                    A_long mode, double opacity, double rgb_shift, double pixel_size)
{
    const PF_EffectWorld& out = *output.world();
    Picture<Pixel> now = Covering(current, out.width, out.height);
    Picture<Pixel> before = Covering(delayed, out.width, out.height);
    pxref::Compose<Pixel>(*now.world(), *before.world(), out, mode, opacity);
    pxref::RGBShift<Pixel>(out, rgb_shift);
    pxref::Pixelate<Pixel>(out, pixel_size);
}

// Sources as large as the output or larger, and smaller: narrower, shorter,
// or both (the composite's fallback for a source outside its contract).
struct SourceSizes {
    A_long current_extra_width, current_extra_height, delayed_extra_width, delayed_extra_height;
};
const SourceSizes kSourceSizes[] = {
    {3, 1, 0, 2}, {0, 0, 0, 0}, {-2, 0, 0, 0}, {0, 0, 0, -1}, {-1, -3, 2, -2}};

// Every block size the control gives (1 to 10, and 1.0, where pixelate does
// not run), on heights that are not multiples of them, with no shift, a
// shift below one pixel, small ones, and the largest; every instruction set.
TYPED_TEST(PixelOracle, SweepMatchesThePassesInTurn)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const double pixel_sizes[] = {1.0, 1.2, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0};
    const double shifts[] = {0.0, 0.3, 1.0, 5.0, 50.0};
    const std::pair<A_long, double> looks[] = {{1, 0.0}, {3, 28.0}, {2, 30.0}};
    uint32_t seed = 400;
    size_t k = 0;
    for (const Geometry& g : kGeometries) {
        const SourceSizes& s = kSourceSizes[k++ % (sizeof kSourceSizes / sizeof kSourceSizes[0])];
        const A_long cw = std::max<A_long>(g.width + s.current_extra_width, 0);
        const A_long ch = std::max<A_long>(g.height + s.current_extra_height, 0);
        const A_long dw = std::max<A_long>(g.width + s.delayed_extra_width, 0);
        const A_long dh = std::max<A_long>(g.height + s.delayed_extra_height, 0);
        Picture<Pixel> current(cw, ch, 5, (g.lead + 5) % 16, seed++, true);
        Picture<Pixel> delayed(dw, dh, 3, (g.lead + 9) % 16, seed++, false);
        const Picture<Pixel> output(g.width, g.height, g.padding, g.lead, seed++);
        for (double pixel_size : pixel_sizes) {
            for (double shift : shifts) {
                const auto look = looks[k++ % 3];
                Picture<Pixel> expected = output;
                ReferenceSweep(current, delayed, expected, look.first, look.second, shift,
                               pixel_size);
                for (Isa isa : RunnableIsas()) {
                    Picture<Pixel> actual = output;
                    this->calls().ClearCalls();
                    quorvel_pixel::ComposeShiftPixelateT<Depth>(
                        this->in_data(), current.world(), delayed.world(), actual.world(),
                        look.first, look.second, shift, pixel_size, isa);
                    EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                        << Describe(g) << ", sources " << cw << "x" << ch << " and " << dw << "x"
                        << dh << ", mode " << look.first << ", opacity " << look.second
                        << ", shift " << shift << ", pixel size " << pixel_size << ", "
                        << IsaName(isa);
                    if (shift >= 0.5) {
                        this->ExpectOneScratchCopyOf(pxtest::ScratchBytes(actual.world()));
                    } else {
                        EXPECT_TRUE(this->Names().empty()) << "shift " << shift;
                    }
                }
            }
        }
    }
}

// Without the shift's memory (refused, or not lockable) the sweep is the
// composite and pixelate alone, with the calls the shift alone makes then;
// a callback that throws leaves the composite alone, as when the passes run
// one by one, and takes nothing with it.
TYPED_TEST(PixelOracle, SweepWithoutTheShiftsMemory)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    struct Case {
        const char* callback;
        bool thrown;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"host_new_handle", false, {"host_new_handle"}},
        {"host_lock_handle", false, {"host_new_handle", "host_lock_handle", "host_dispose_handle"}},
        {"host_new_handle", true, {"host_new_handle"}},
        {"host_lock_handle", true, {"host_new_handle", "host_lock_handle", "host_dispose_handle"}},
    };
    Picture<Pixel> current(13, 10, 4, 1, 501);
    Picture<Pixel> delayed(13, 10, 0, 2, 502, false);
    const Picture<Pixel> output(13, 10, 6, 3, 503);
    for (const Case& c : cases) {
        Picture<Pixel> expected = output;
        ReferenceSweep(current, delayed, expected, 3, 28.0, 0.0, c.thrown ? 1.0 : 3.0);
        Picture<Pixel> actual = output;
        this->calls().ClearCalls();
        if (c.thrown) {
            this->calls().ThrowOnCall(c.callback, 1, PF_Err_OUT_OF_MEMORY);
            EXPECT_THROW(quorvel_pixel::ComposeShiftPixelateT<Depth>(
                             this->in_data(), current.world(), delayed.world(), actual.world(), 3,
                             28.0, 2.0, 3.0, quorvel_pixel::FastestIsa()),
                         PF_Err)
                << c.callback;
        } else {
            this->calls().FailCall(c.callback, 1);
            quorvel_pixel::ComposeShiftPixelateT<Depth>(this->in_data(), current.world(),
                                                        delayed.world(), actual.world(), 3, 28.0,
                                                        2.0, 3.0, quorvel_pixel::FastestIsa());
        }
        this->calls().ClearFailures();
        EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
            << c.callback << (c.thrown ? " throws" : " fails");
        EXPECT_EQ(this->Names(), c.calls) << c.callback << (c.thrown ? " throws" : " fails");
        this->ExpectNothingHeld();
    }
}

// ---- The jitter's window ----------------------------------------------------------------

// Every distance from 0 to 50 on heights from one row up, below, at and
// above the distance (the window then holds the whole image), with padded
// rows at odd offsets; the state must end where the reference's does.
TYPED_TEST(PixelOracle, JitterAtEveryDistanceMatchesTheReference)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const Geometry geometries[] = {{5, 1, 3, 1},  {3, 2, 0, 0},   {7, 7, 5, 3},
                                   {1, 13, 2, 6}, {17, 50, 9, 5}, {4, 64, 1, 2}};
    uint32_t seed = 600;
    for (const Geometry& g : geometries) {
        const Picture<Pixel> image(g.width, g.height, g.padding, g.lead, seed++);
        for (int d = 0; d <= 50; ++d) {
            const double jitter = d == 0 ? 0.01 : d;
            Picture<Pixel> expected = image, actual = image;
            A_u_long expected_state = seed * 2654435761u + static_cast<A_u_long>(d);
            A_u_long actual_state = expected_state;
            pxref::Jitter<Pixel>(*expected.world(), &expected_state, jitter);
            this->calls().ClearCalls();
            EXPECT_EQ(quorvel_pixel::ApplyVerticalJitterT<Depth>(this->in_data(), actual.world(),
                                                                 &actual_state, jitter),
                      PF_Err_NONE);
            EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                << Describe(g) << ", distance " << d;
            EXPECT_EQ(actual_state, expected_state) << Describe(g) << ", distance " << d;
            this->ExpectOneScratchCopyOf(pxtest::ScratchBytes(actual.world()));
        }
    }
}

// ---- All four passes in one sweep -------------------------------------------------------

// The four passes one after the other, as the render ran them before the
// jitter joined the sweep: a callback that throws ends them where it is
// thrown.
template <class Depth>
PF_Err PassesInTurn(const PF_InData* in_data, const PF_EffectWorld* current,
                    const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long mode,
                    double opacity, double rgb_shift, double pixel_size, A_u_long* state,
                    double jitter, Isa isa)
{
    quorvel_pixel::ComposeInterlacedT<Depth>(current, delayed, output, mode, opacity, isa);
    quorvel_pixel::ApplyRGBShiftT<Depth>(in_data, output, rgb_shift, isa);
    quorvel_pixel::ApplyPixelateT<Depth>(output, pixel_size);
    return quorvel_pixel::ApplyVerticalJitterT<Depth>(in_data, output, state, jitter);
}

// The calls made, each with its arguments, a handle named by the number of
// its block in the order the blocks were first used: the host may give a
// recycled block back under an earlier handle or a new one.
std::vector<std::string> Transcript(const std::vector<ohost::CallRecord>& calls)
{
    std::vector<std::string> lines;
    std::map<int64_t, int> live;  // handle value -> block number, until disposed
    int blocks = 0;
    for (const ohost::CallRecord& call : calls) {
        std::ostringstream line;
        line << call.name;
        if (call.name == "host_new_handle") {
            line << " " << call.args.at(0) << " bytes";
        } else {
            const int64_t h = call.args.at(0);
            if (live.find(h) == live.end()) live[h] = blocks++;
            line << " block " << live[h];
            if (call.name == "host_dispose_handle") live.erase(h);
        }
        lines.push_back(line.str());
    }
    return lines;
}

// Heights of one row, below one band, around the jitter's window with and
// without room for the spare row (2d + 1 and 2d + 2 rows at d = 6, 13 and
// 50), and tall enough for the ring to turn over many times; odd padding
// and start offsets.
const Geometry kFrameGeometries[] = {
    {1, 1, 0, 0},    {5, 1, 3, 1},     {3, 2, 1, 2},    {7, 3, 5, 3},    {9, 5, 13, 7},
    {16, 9, 7, 9},   {17, 13, 12, 10}, {33, 14, 9, 13}, {65, 27, 37, 0}, {20, 28, 3, 4},
    {31, 40, 4, 11}, {64, 64, 2, 15},  {13, 101, 4, 1}, {3, 102, 0, 5},  {2, 103, 6, 8},
};

// Every distance at which the window differs (0, below a block, about one
// or two blocks, beyond the image), every block size the sweep treats
// apart, shifts with and without the spare row's use; the outputs, the
// generator state, the calls and the result are those of the passes in
// turn, under every instruction set.
TYPED_TEST(PixelOracle, FrameSweepMatchesThePassesInTurn)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    const double pixel_sizes[] = {1.0, 2.0, 3.0, 4.0, 7.0, 10.0};
    const double shifts[] = {0.0, 1.0, 5.0, 50.0};
    const double jitters[] = {0.0, 0.01, 0.5, 3.0, 6.0, 13.0, 50.0};
    const std::pair<A_long, double> looks[] = {{1, 0.0}, {3, 28.0}, {2, 30.0}};
    uint32_t seed = 700;
    size_t k = 0;
    for (const Geometry& g : kFrameGeometries) {
        const SourceSizes& s = kSourceSizes[k++ % (sizeof kSourceSizes / sizeof kSourceSizes[0])];
        Picture<Pixel> current(std::max<A_long>(g.width + s.current_extra_width, 0),
                               std::max<A_long>(g.height + s.current_extra_height, 0), 5,
                               (g.lead + 5) % 16, seed++, true);
        Picture<Pixel> delayed(std::max<A_long>(g.width + s.delayed_extra_width, 0),
                               std::max<A_long>(g.height + s.delayed_extra_height, 0), 3,
                               (g.lead + 9) % 16, seed++, false);
        const Picture<Pixel> output(g.width, g.height, g.padding, g.lead, seed++);
        for (double pixel_size : pixel_sizes) {
            for (double shift : shifts) {
                for (double jitter : jitters) {
                    const auto look = looks[k++ % 3];
                    const A_u_long start = seed++ * 2654435761u;
                    Picture<Pixel> expected = output;
                    A_u_long expected_state = start;
                    this->calls().ClearCalls();
                    const PF_Err expected_err = PassesInTurn<Depth>(
                        this->in_data(), current.world(), delayed.world(), expected.world(),
                        look.first, look.second, shift, pixel_size, &expected_state, jitter,
                        quorvel_pixel::FastestIsa());
                    const std::vector<std::string> expected_calls =
                        Transcript(this->calls().Calls());
                    for (Isa isa : RunnableIsas()) {
                        Picture<Pixel> actual = output;
                        A_u_long actual_state = start;
                        this->calls().ClearCalls();
                        const PF_Err err = quorvel_pixel::ComposeShiftPixelateJitterT<Depth>(
                            this->in_data(), current.world(), delayed.world(), actual.world(),
                            look.first, look.second, shift, pixel_size, &actual_state, jitter, isa);
                        const std::string what = Describe(g) + ", pixel size " +
                                                 std::to_string(pixel_size) + ", shift " +
                                                 std::to_string(shift) + ", jitter " +
                                                 std::to_string(jitter) + ", " + IsaName(isa);
                        EXPECT_EQ(err, expected_err) << what;
                        EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes)) << what;
                        EXPECT_EQ(actual_state, expected_state) << what;
                        EXPECT_EQ(Transcript(this->calls().Calls()), expected_calls) << what;
                    }
                }
            }
        }
    }
    this->ExpectNothingHeld();
}

// Each handle call of the frame refused (where a refusal is possible) or
// throwing, with the shift's block asked for first or only the jitter's:
// the output, the state, the calls, the result or the exception, and the
// handles left, are those of the passes in turn under the same failure.
TYPED_TEST(PixelOracle, FrameSweepWhenAHandleCallFails)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    struct Case {
        const char* callback;
        int k;
        bool thrown;
    };
    const Case cases[] = {
        {"host_new_handle", 1, false},    {"host_new_handle", 2, false},
        {"host_lock_handle", 1, false},   {"host_lock_handle", 2, false},
        {"host_new_handle", 1, true},     {"host_new_handle", 2, true},
        {"host_lock_handle", 1, true},    {"host_lock_handle", 2, true},
        {"host_unlock_handle", 1, true},  {"host_unlock_handle", 2, true},
        {"host_dispose_handle", 1, true}, {"host_dispose_handle", 2, true},
    };
    constexpr PF_Err kThrown = 0x2345;
    Picture<Pixel> current(19, 23, 4, 1, 801);
    Picture<Pixel> delayed(19, 23, 0, 2, 802, false);
    const Picture<Pixel> output(19, 23, 6, 3, 803);
    for (const Case& c : cases) {
        for (double shift : {0.0, 3.0}) {
            const std::string what = std::string(c.callback) + " call " + std::to_string(c.k) +
                                     (c.thrown ? " throws" : " fails") + ", shift " +
                                     std::to_string(shift);
            const auto run = [&](Picture<Pixel>& image, A_u_long* state, bool sweep, PF_Err* err) {
                this->calls().ClearCalls();
                if (c.thrown) {
                    this->calls().ThrowOnCall(c.callback, c.k, kThrown);
                } else {
                    this->calls().FailCall(c.callback, c.k);
                }
                bool threw = false;
                try {
                    *err =
                        sweep
                            ? quorvel_pixel::ComposeShiftPixelateJitterT<Depth>(
                                  this->in_data(), current.world(), delayed.world(), image.world(),
                                  3, 28.0, shift, 4.0, state, 5.0, quorvel_pixel::FastestIsa())
                            : PassesInTurn<Depth>(this->in_data(), current.world(), delayed.world(),
                                                  image.world(), 3, 28.0, shift, 4.0, state, 5.0,
                                                  quorvel_pixel::FastestIsa());
                } catch (PF_Err thrown) {
                    threw = true;
                    *err = thrown;
                }
                this->calls().ClearFailures();
                return threw;
            };
            Picture<Pixel> expected = output, actual = output;
            A_u_long expected_state = 99, actual_state = 99;
            PF_Err expected_err = PF_Err_NONE, err = PF_Err_NONE;
            const size_t live_before = this->handles().LiveHandles();
            const bool expected_threw = run(expected, &expected_state, false, &expected_err);
            const std::vector<std::string> expected_calls = Transcript(this->calls().Calls());
            const size_t expected_leaked = this->handles().LiveHandles() - live_before;
            const bool threw = run(actual, &actual_state, true, &err);
            EXPECT_EQ(threw, expected_threw) << what;
            EXPECT_EQ(err, expected_err) << what;
            EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes)) << what;
            EXPECT_EQ(actual_state, expected_state) << what;
            EXPECT_EQ(Transcript(this->calls().Calls()), expected_calls) << what;
            // A dispose that throws leaves its handle behind in both.
            EXPECT_EQ(this->handles().LiveHandles() - live_before, 2 * expected_leaked) << what;
            EXPECT_EQ(this->handles().LockedHandles(), 0u) << what;
        }
    }
}

// The shift of a row in place, which the sweep runs where it has no spare
// row, against the shift from a copy: every distance up to beyond the
// width, on widths around one pixel and one loop step, the row's padding
// untouched.
TYPED_TEST(PixelOracle, ShiftInPlaceMatchesTheShiftFromACopy)
{
    using Pixel = typename TypeParam::Pixel;
    using Depth = typename PassDepth<TypeParam>::type;
    uint32_t seed = 900;
    for (A_long width : {1, 2, 3, 5, 8, 17, 64, 65}) {
        const Picture<Pixel> row(width, 1, 3, width % 7, seed++);
        for (A_long shift = 1; shift <= width + 1; ++shift) {
            Picture<Pixel> expected = row, actual = row, copy = row;
            unsigned char* from = static_cast<unsigned char*>(copy.world()->data);
            quorvel_pixel::ShiftRow<Depth>(from,
                                           static_cast<unsigned char*>(expected.world()->data),
                                           width, quorvel_pixel::RowShift(shift, width));
            quorvel_pixel::ShiftRowInPlace<Depth>(static_cast<unsigned char*>(actual.world()->data),
                                                  width, quorvel_pixel::RowShift(shift, width));
            EXPECT_TRUE(SameBuffer(actual.bytes, expected.bytes))
                << "width " << width << ", shift " << shift;
        }
    }
}

}  // namespace
