// Per-depth pixel arithmetic: the channel clamp, the Add and Screen blends
// and the scanline darkening, as small traits types that the pass templates
// inline into their row loops. The public kernels of pixel.h are one-line
// wrappers over these.
//
// Results must be bit-exact on every compiler: integer maths is signed 32-bit
// with truncating division, float maths rounds every single-precision
// operation on its own (the build disables contraction into fused
// multiply-adds), and parameter-derived factors are computed in double.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "api/effect_api.h"
#include "pixel/rows.h"

static_assert(FLT_EVAL_METHOD == 0,
              "float pixel maths must round each operation to single precision");
static_assert(std::numeric_limits<float>::is_iec559, "float pixel maths assumes IEEE 754");

namespace quorvel_pixel {

// Blend Mode parameter values that blend; every other value (1 Normal
// included) copies the base pixel.
constexpr A_long kBlendAdd = 2;
constexpr A_long kBlendScreen = 3;

// Stores a darkened channel value, truncated toward zero. Rows are darkened
// only at an opacity above 0, where the factor is below 1, so the value never
// exceeds the channel it came from; an opacity above 100 makes it negative,
// and an infinite one makes 0 x -inf a NaN, whose plain conversions would be
// undefined: those give 0. The per-call tables are filled before the opacity
// is tested, so a negative opacity (factor above 1) reaches here too: such
// values saturate rather than overflow the conversion (they are never used).
template <class Channel>
inline Channel TruncateToChannel(double value)
{
    if (!(value > 0.0)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<Channel>::max());
    if (value >= kMax) return std::numeric_limits<Channel>::max();
    return static_cast<Channel>(value);
}

// 8-bit and 16-bit channels: White is full intensity (255, or 32768 for
// 16-bit, not 65535) and the Screen divisor.
template <class PixelType, class ChannelType, A_long White>
struct IntegerDepth {
    using Pixel = PixelType;
    using Channel = ChannelType;
    using Bits = ChannelType;  // the channel as raw bits, for lane masks
    using Factor = double;     // scanline factor
    static constexpr A_long kWhite = White;

    static Channel Clamp(A_long v)
    {
        if (v < 0) return 0;
        if (v > kWhite) return static_cast<Channel>(kWhite);
        return static_cast<Channel>(v);
    }

    static Channel Add(Channel a, Channel b) { return Clamp(A_long{a} + A_long{b}); }

    static Channel Screen(Channel a, Channel b)
    {
        // For channels within range a * b is at most 2^30; it is formed in 64
        // bits only so that 16-bit values above white (which hosts never
        // send) cannot overflow. The quotient is the same truncated one.
        const A_long scaled = static_cast<A_long>(int64_t{a} * int64_t{b} / kWhite);
        return Clamp(A_long{a} + A_long{b} - scaled);
    }

    static Factor ScanlineFactor(double opacity) { return 1.0 - opacity / 100.0; }

    static Channel Darken(Channel c, Factor factor)
    {
        return TruncateToChannel<Channel>(static_cast<double>(c) * factor);
    }
};

// ---- Lane forms for the row loops -------------------------------------------
//
// The composite applies the kernels to whole rows, one channel after another,
// in loops the compiler vectorises (pixel/rows.h). AddLane and ScreenLane are
// Add and Screen written in the narrowest unsigned types that hold every
// intermediate exactly, and equal them for every pair of channel values (the
// tests check all 8-bit pairs and the 16-bit ones over the whole range).
// WithScanlineDarkening(opacity, body) calls body once with a darkening
// function object equal to Darken(c, ScanlineFactor(opacity)) for every
// channel value c, chosen for that opacity.

// 8-bit.
struct Depth8 : IntegerDepth<PF_Pixel, A_u_char, PF_MAX_CHAN8> {
    static Channel AddLane(Channel a, Channel b)
    {
        const unsigned sum = unsigned{a} + unsigned{b};
        return static_cast<Channel>(sum < 255u ? sum : 255u);
    }

    // In 16 bits: a * b <= 65025. The result never leaves 0..255
    // (a + b - ab/255 = 255 - (255 - a)(255 - b)/255, and the truncated
    // quotient is within 1 of the exact one), so Clamp has nothing to do
    // and the wrap-around of the unsigned sum cancels out.
    static Channel ScreenLane(Channel a, Channel b)
    {
        const uint16_t product = static_cast<uint16_t>(uint16_t{a} * uint16_t{b});
        return static_cast<Channel>(uint16_t{a} + uint16_t{b} - product / 255u);
    }

    // (c * m) >> 16: one 16-bit high multiply per lane. Used only where it
    // gives the table's value for all 256 channel values.
    struct MultiplyHigh {
        uint16_t m;
        Channel operator()(Channel c) const
        {
            return static_cast<Channel>((uint32_t{c} * m) >> 16);
        }
    };
    // The fallback: the darkened values themselves, one lookup per channel.
    struct Lookup {
        const Channel* table;
        Channel operator()(Channel c) const { return table[c]; }
    };

    // The table of all 256 darkened values is exact by construction (each
    // is Darken itself). A multiplier m near factor * 2^16 that reproduces
    // the whole table is then exact too, and runs about eight times faster
    // than the lookups; one exists for all but a few opacities (9 of the
    // 10000 values 0.01 .. 100.00, where rounding of the double product
    // makes no 16-bit multiplier fit), which take the lookups.
    template <class Body>
    static void WithScanlineDarkening(double opacity, Body&& body)
    {
        const Factor factor = ScanlineFactor(opacity);
        Channel table[256];
        for (unsigned c = 0; c < 256; ++c) table[c] = Darken(static_cast<Channel>(c), factor);

        const double scaled = factor * 65536.0;
        const int64_t guess = scaled >= 0.0 && scaled < 65536.0 ? static_cast<int64_t>(scaled) : 0;
        for (int64_t m = guess - 1; m <= guess + 2; ++m) {
            if (m < 0 || m > 65535) continue;
            const MultiplyHigh candidate{static_cast<uint16_t>(m)};
            bool exact = true;
            for (unsigned c = 0; c < 256 && exact; ++c) {
                exact = candidate(static_cast<Channel>(c)) == table[c];
            }
            if (exact) {
                body(candidate);
                return;
            }
        }
        body(Lookup{table});
    }
};

// 16-bit.
struct Depth16 : IntegerDepth<PF_Pixel16, A_u_short, PF_MAX_CHAN16> {
    static Channel AddLane(Channel a, Channel b)
    {
        const uint32_t sum = uint32_t{a} + uint32_t{b};
        return static_cast<Channel>(sum < 32768u ? sum : 32768u);
    }

    // The product of two 16-bit values fits 32 unsigned bits, and for
    // non-negative values >> 15 is the truncated division by 32768.
    static Channel ScreenLane(Channel a, Channel b)
    {
        const uint32_t product = uint32_t{a} * uint32_t{b};
        int32_t v = int32_t{a} + int32_t{b} - static_cast<int32_t>(product >> 15);
        v = v < 0 ? 0 : v;
        return static_cast<Channel>(v < 32768 ? v : 32768);
    }

    // The same double product as Darken, truncated through a 32-bit
    // integer, which the vectoriser handles (two lanes per SSE2 register,
    // eight per AVX-512 one).
    //
    // Darkening runs only at an opacity above 0, where the factor is at
    // most 1, so for a factor above 0 the product lies in 0..65535 and the
    // plain truncation is Darken's. For a factor of 0 or below (opacity of
    // 100 or more) or NaN, Darken gives 0 for every channel, and so does a
    // product with 0.0.
    struct ScaleInDouble {
        double factor;
        Channel operator()(Channel c) const
        {
            return static_cast<Channel>(static_cast<int32_t>(static_cast<double>(c) * factor));
        }
    };

    // (c * m) >> 32 for m = high * 2^16 + low, in 16-bit lanes: c * m is
    // PH * 2^32 + (PL + LH) * 2^16 + LL, where PH and PL are the halves of
    // c * high and LH and LL those of c * low, so the result is PH plus the
    // carry out of PL + LH (LL < 2^16 can add no further carry). Eight
    // vector instructions per register of channels, against about thirty
    // for the conversions and products in double.
    struct MultiplyHigh32 {
        uint16_t high, low;
        Channel operator()(Channel c) const
        {
            const auto high_hi = static_cast<uint16_t>((uint32_t{c} * high) >> 16);
            const auto high_lo = static_cast<uint16_t>(uint32_t{c} * high);
            const auto low_hi = static_cast<uint16_t>((uint32_t{c} * low) >> 16);
            const auto sum = static_cast<uint16_t>(high_lo + low_hi);
            return static_cast<Channel>(high_hi + (sum < high_lo ? 1 : 0));
        }
    };

    // Like 8-bit, a multiplier near factor * 2^32 is used where it gives
    // Darken's value for all 65536 channel values (checked on every call:
    // tens of microseconds, against milliseconds for a 1080p frame), and
    // the products in double where none does. No 32-bit multiplier exists
    // for about one opacity in ten among round values (0.01 steps), where
    // rounding of the double product to the nearest integer for some
    // channels contradicts truncation for others; random opacities have
    // one. (A table of 32769 values, as for 8-bit, measured three times
    // slower than the products in double: lookups do not vectorise.)
    template <class Body>
    static void WithScanlineDarkening(double opacity, Body&& body)
    {
        const Factor factor = ScanlineFactor(opacity);
        const ScaleInDouble exact{factor > 0.0 ? factor : 0.0};
        // Without darkened rows nothing here is used: no search.
        if (opacity > 0.0) {
            const double scaled = exact.factor * 4294967296.0;
            const int64_t guess = scaled < 4294967296.0 ? static_cast<int64_t>(scaled) : 0;
            for (int64_t m : {guess + 1, guess, guess + 2}) {
                if (m > 0xFFFFFFFF) continue;
                const MultiplyHigh32 candidate{static_cast<uint16_t>(m >> 16),
                                               static_cast<uint16_t>(m & 0xFFFF)};
                uint32_t differences = 0;
                for (uint32_t c = 0; c < 65536; ++c) {
                    const auto channel = static_cast<Channel>(c);
                    differences += candidate(channel) != exact(channel) ? 1u : 0u;
                }
                if (differences == 0) {
                    body(candidate);
                    return;
                }
            }
        }
        body(exact);
    }
};

// Float channels: nominally 0..1, values outside are carried.
struct DepthFloat {
    using Pixel = PF_PixelFloat;
    using Channel = PF_FpShort;
    using Bits = uint32_t;  // the channel as raw bits, for lane masks
    using Factor = PF_FpShort;
    static constexpr PF_FpShort kWhite = 1.0f;

    // Ordered comparisons: NaN and -0.0 come back unchanged.
    static Channel Clamp(Channel v)
    {
        if (v < 0.0f) return 0.0f;
        if (v > kWhite) return kWhite;
        return v;
    }

    static Channel Add(Channel a, Channel b)
    {
        const Channel sum = a + b;
        return Clamp(sum);
    }

    // The sum is rounded before the product is subtracted, so 1.0 screened
    // with 0.3f gives 0.99999994, not 1.0.
    static Channel Screen(Channel a, Channel b)
    {
        const Channel sum = a + b;
        const Channel product = a * b;
        const Channel difference = sum - product;
        return Clamp(difference);
    }

    // Computed in double, then rounded once to single precision.
    static Factor ScanlineFactor(double opacity)
    {
        return static_cast<Factor>(1.0 - opacity / 100.0);
    }

    static Channel Darken(Channel c, Factor factor) { return c * factor; }

    // Clamp for the row loops, equal to it for every float: the quiet
    // comparisons (false for NaN, like < and >) choose bit masks, and the
    // value is assembled from them without a branch. GCC will not vectorise
    // a branch on a float comparison (it might trap), nor the product that
    // follows once it has sunk it into such a branch.
    static Channel ClampLane(Channel v)
    {
        const uint32_t below = std::isless(v, 0.0f) ? ~0u : 0u;
        const uint32_t above = std::isgreater(v, kWhite) ? ~0u : 0u;
        const uint32_t bits =
            (BitCast<uint32_t>(v) & ~(below | above)) | (BitCast<uint32_t>(kWhite) & above);
        return BitCast<Channel>(bits);
    }

    static Channel AddLane(Channel a, Channel b)
    {
        const Channel sum = a + b;
        return ClampLane(sum);
    }

    static Channel ScreenLane(Channel a, Channel b)
    {
        const Channel sum = a + b;
        const Channel product = a * b;
        const Channel difference = sum - product;
        return ClampLane(difference);
    }

    struct Scale {
        Factor factor;
        Channel operator()(Channel c) const { return c * factor; }
    };

    template <class Body>
    static void WithScanlineDarkening(double opacity, Body&& body)
    {
        body(Scale{ScanlineFactor(opacity)});
    }
};

// The blend kernel: Add or Screen on red, green, blue (in that order) with
// the base pixel's alpha; any other mode is the base pixel itself, and the
// blend pixel is then not read.
template <class Depth>
inline typename Depth::Pixel BlendPixels(const typename Depth::Pixel& base,
                                         const typename Depth::Pixel& blend, A_long mode)
{
    typename Depth::Pixel result;
    if (mode == kBlendAdd) {
        result.red = Depth::Add(base.red, blend.red);
        result.green = Depth::Add(base.green, blend.green);
        result.blue = Depth::Add(base.blue, blend.blue);
    } else if (mode == kBlendScreen) {
        result.red = Depth::Screen(base.red, blend.red);
        result.green = Depth::Screen(base.green, blend.green);
        result.blue = Depth::Screen(base.blue, blend.blue);
    } else {
        return base;
    }
    result.alpha = base.alpha;
    return result;
}

// Scanlines are rows 0 to 3 of every group of eight, darkened only at an
// opacity above 0 (NaN is not). The remainder is taken the mathematical way
// so that the eight-row pattern also holds for a negative row index.
inline bool IsScanlineRow(A_long row, double opacity)
{
    A_long phase = row % 8;
    if (phase < 0) phase += 8;
    return phase < 4 && opacity > 0.0;
}

// Scales red, green and blue by the scanline factor; alpha is never touched.
template <class Depth>
inline void DarkenPixel(typename Depth::Pixel& pixel, typename Depth::Factor factor)
{
    pixel.red = Depth::Darken(pixel.red, factor);
    pixel.green = Depth::Darken(pixel.green, factor);
    pixel.blue = Depth::Darken(pixel.blue, factor);
}

template <class Depth>
inline void ScanlinePixel(typename Depth::Pixel& pixel, A_long row, double opacity)
{
    if (IsScanlineRow(row, opacity)) DarkenPixel<Depth>(pixel, Depth::ScanlineFactor(opacity));
}

}  // namespace quorvel_pixel
