// The lane forms of the kernels that the composite's row loops use
// (kernels.h) against the kernels themselves, over whole channel ranges:
// they are the same formulas in narrower types, and any pair of values on
// which they differ would be a wrong pixel somewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "pixel/kernels.h"

namespace {

using quorvel_pixel::Depth16;
using quorvel_pixel::Depth8;
using quorvel_pixel::DepthFloat;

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

TEST(PixelLanes, EightBitAddAndScreenForEveryPair)
{
    int differences = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const auto ca = static_cast<A_u_char>(a), cb = static_cast<A_u_char>(b);
            differences += Depth8::AddLane(ca, cb) != Depth8::Add(ca, cb);
            differences += Depth8::ScreenLane(ca, cb) != Depth8::Screen(ca, cb);
        }
    }
    EXPECT_EQ(differences, 0);
}

// Every first value against a set of second values: the edges of both
// ranges (white is 32768; values above it never come from a host but must
// still agree) and a random spread.
TEST(PixelLanes, SixteenBitAddAndScreenOverTheWholeRange)
{
    std::vector<int> seconds = {0,     1,     2,     127,   128,   255,   256,   16383, 16384,
                                16385, 32766, 32767, 32768, 32769, 40000, 65534, 65535};
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) seconds.push_back(static_cast<int>(rng() % 65536));
    int differences = 0;
    for (int a = 0; a < 65536; ++a) {
        for (int b : seconds) {
            const auto ca = static_cast<A_u_short>(a), cb = static_cast<A_u_short>(b);
            differences += Depth16::AddLane(ca, cb) != Depth16::Add(ca, cb);
            differences += Depth16::AddLane(cb, ca) != Depth16::Add(cb, ca);
            differences += Depth16::ScreenLane(ca, cb) != Depth16::Screen(ca, cb);
            differences += Depth16::ScreenLane(cb, ca) != Depth16::Screen(cb, ca);
        }
    }
    EXPECT_EQ(differences, 0);
}

// Float values: the special ones, their neighbours, and a sweep over all
// bit patterns (a prime stride), compared bit for bit.
std::vector<float> FloatSamples()
{
    std::vector<float> values;
    const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u,
                                 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                                 0x7FA00123u, 0x00000001u, 0x80000001u, 0x007FFFFFu,
                                 0x3F000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3E99999Au};
    for (uint32_t s : specials) {
        for (uint32_t d : {0u, 1u, 2u}) {
            values.push_back(FromBits(s + d));
            values.push_back(FromBits(s - d));
        }
    }
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 1000003) {
        values.push_back(FromBits(static_cast<uint32_t>(bits)));
    }
    return values;
}

TEST(PixelLanes, FloatClampForEveryKindOfValue)
{
    int differences = 0;
    for (float v : FloatSamples()) {
        differences += Bits(DepthFloat::ClampLane(v)) != Bits(DepthFloat::Clamp(v));
    }
    EXPECT_EQ(differences, 0);
}

// Pairs of samples, of which at most one is a NaN: with two NaN inputs the
// payload that comes out depends on the operand order a compiler picks.
TEST(PixelLanes, FloatAddAndScreenForPairsOfValues)
{
    const std::vector<float> all = FloatSamples();
    std::vector<float> firsts, seconds;
    for (size_t i = 0; i < all.size(); i += 7) firsts.push_back(all[i]);
    for (float v : all) {
        if (!std::isnan(v)) seconds.push_back(v);
    }
    seconds.resize(std::min<size_t>(seconds.size(), 600));
    int differences = 0;
    for (float a : firsts) {
        for (float b : seconds) {
            differences += Bits(DepthFloat::AddLane(a, b)) != Bits(DepthFloat::Add(a, b));
            differences += Bits(DepthFloat::ScreenLane(a, b)) != Bits(DepthFloat::Screen(a, b));
            differences += Bits(DepthFloat::ScreenLane(b, a)) != Bits(DepthFloat::Screen(b, a));
        }
    }
    EXPECT_EQ(differences, 0);
}

// ---- Darkening ---------------------------------------------------------------------

// Opacities from a hair above 0 (factor exactly 1) to beyond 100 (factor
// below 0) and infinity (a NaN product); 30, 32, 42.5, 48.75, 54, 55, 65,
// 66 and 77.5 are the values in 0.01 steps that have no exact 8-bit
// multiplier and take the table (and have no 16-bit one either).
const double kOpacities[] = {1e-300,
                             0.01,
                             0.5,
                             12.5,
                             28.0,
                             30.0,
                             32.0,
                             42.5,
                             48.75,
                             50.0,
                             54.0,
                             55.0,
                             65.0,
                             66.0,
                             77.5,
                             99.99,
                             100.0,
                             150.0,
                             std::numeric_limits<double>::infinity()};

TEST(PixelLanes, EightBitDarkeningForEveryChannelValue)
{
    bool took_multiplier = false, took_table = false;
    for (double opacity : kOpacities) {
        const double factor = Depth8::ScanlineFactor(opacity);
        Depth8::WithScanlineDarkening(opacity, [&](const auto& darken) {
            using Darken = std::decay_t<decltype(darken)>;
            took_multiplier |= std::is_same<Darken, Depth8::MultiplyHigh>::value;
            took_table |= std::is_same<Darken, Depth8::Lookup>::value;
            int differences = 0;
            for (int c = 0; c < 256; ++c) {
                const auto channel = static_cast<A_u_char>(c);
                differences += darken(channel) != Depth8::Darken(channel, factor);
            }
            EXPECT_EQ(differences, 0) << "opacity " << opacity;
        });
    }
    EXPECT_TRUE(took_multiplier);
    EXPECT_TRUE(took_table);
}

// 16-bit takes its 32-bit multiplier at 28 or 50, for instance, and the
// products in double at 30 or 54 (none fits) or at a factor of 1.
TEST(PixelLanes, SixteenBitDarkeningForEveryChannelValue)
{
    bool took_multiplier = false, took_double = false;
    for (double opacity : kOpacities) {
        const double factor = Depth16::ScanlineFactor(opacity);
        Depth16::WithScanlineDarkening(opacity, [&](const auto& darken) {
            using Darken = std::decay_t<decltype(darken)>;
            took_multiplier |= std::is_same<Darken, Depth16::MultiplyHigh32>::value;
            took_double |= std::is_same<Darken, Depth16::ScaleInDouble>::value;
            int differences = 0;
            for (int c = 0; c < 65536; ++c) {
                const auto channel = static_cast<A_u_short>(c);
                differences += darken(channel) != Depth16::Darken(channel, factor);
            }
            EXPECT_EQ(differences, 0) << "opacity " << opacity;
        });
    }
    EXPECT_TRUE(took_multiplier);
    EXPECT_TRUE(took_double);
}

TEST(PixelLanes, FloatDarkeningForEveryKindOfValue)
{
    const std::vector<float> values = FloatSamples();
    for (double opacity : kOpacities) {
        const float factor = DepthFloat::ScanlineFactor(opacity);
        DepthFloat::WithScanlineDarkening(opacity, [&](const auto& darken) {
            int differences = 0;
            for (float v : values) {
                differences += Bits(darken(v)) != Bits(DepthFloat::Darken(v, factor));
            }
            EXPECT_EQ(differences, 0) << "opacity " << opacity;
        });
    }
}

}  // namespace
