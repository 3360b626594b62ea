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
#include <cstdint>
#include <limits>

#include "api/effect_api.h"

static_assert(FLT_EVAL_METHOD == 0,
              "float pixel maths must round each operation to single precision");
static_assert(std::numeric_limits<float>::is_iec559, "float pixel maths assumes IEEE 754");

namespace quorvel_pixel {

// Blend Mode parameter values that blend; every other value (1 Normal
// included) copies the base pixel.
constexpr A_long kBlendAdd = 2;
constexpr A_long kBlendScreen = 3;

// Stores a darkened channel value, truncated toward zero. Darkening runs only
// at an opacity above 0, where the factor is below 1, so the value never
// exceeds the channel it came from; an opacity above 100 makes it negative,
// and an infinite one makes 0 x -inf a NaN, whose plain conversions would be
// undefined: those give 0.
template <class Channel>
inline Channel TruncateToChannel(double value)
{
    if (!(value > 0.0)) return 0;
    return static_cast<Channel>(value);
}

// 8-bit and 16-bit channels: White is full intensity (255, or 32768 for
// 16-bit, not 65535) and the Screen divisor.
template <class PixelType, class ChannelType, A_long White>
struct IntegerDepth {
    using Pixel = PixelType;
    using Channel = ChannelType;
    using Factor = double;  // scanline factor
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

using Depth8 = IntegerDepth<PF_Pixel, A_u_char, PF_MAX_CHAN8>;
using Depth16 = IntegerDepth<PF_Pixel16, A_u_short, PF_MAX_CHAN16>;

// Float channels: nominally 0..1, values outside are carried.
struct DepthFloat {
    using Pixel = PF_PixelFloat;
    using Channel = PF_FpShort;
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
