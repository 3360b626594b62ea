// Interlaced composite: every output pixel is the blend of the current-time
// and the delayed source at the same position, the two swapping base and
// blend roles from row to row (even rows: current is the base), followed by
// the scanline darkening of the output's own row index.
//
// Rows are worked channel by channel in vectorised loops (pixel/rows.h),
// blend and darkening in one pass over the row, with the darkening function
// chosen once per call (kernels.h). At 1080p this took the pass, by mode,
// from 5.7 to 21.7 image-copy times at 8-bit, 3.0 to 9.3 at 16-bit and 1.5
// to 2.9 at float (a pixel and two kernel calls at a time) to 1.3 to 2.1
// (README, Performance).
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/rows.h"

namespace quorvel_pixel {
namespace {

// Source columns readable in row y: none below the source's last row.
A_long ReadableCols(const Extent& source, A_long y)
{
    return y < source.rows ? source.cols : 0;
}

template <class Depth>
inline typename Depth::Pixel ComposePixel(const typename Depth::Pixel& base,
                                          const typename Depth::Pixel& blend, A_long mode,
                                          bool darken, typename Depth::Factor factor)
{
    typename Depth::Pixel pixel = BlendPixels<Depth>(base, blend, mode);
    if (darken) DarkenPixel<Depth>(pixel, factor);
    return pixel;
}

// One output row whose sources both cover it: blend and darken channel by
// channel, alpha from the base. Normal mode without darkening is the base
// row itself.
template <class Depth, class Darken>
inline void ComposeRow(const unsigned char* base_row, const unsigned char* blend_row,
                       unsigned char* out_row, A_long cols, A_long mode, bool darken_row,
                       const Darken& darken)
{
    using Channel = typename Depth::Channel;
    const size_t channels = static_cast<size_t>(cols) * 4;
    if (mode == kBlendAdd) {
        if (darken_row) {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [&](Channel a, Channel b) { return darken(Depth::AddLane(a, b)); });
        } else {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [](Channel a, Channel b) { return Depth::AddLane(a, b); });
        }
    } else if (mode == kBlendScreen) {
        if (darken_row) {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [&](Channel a, Channel b) { return darken(Depth::ScreenLane(a, b)); });
        } else {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [](Channel a, Channel b) { return Depth::ScreenLane(a, b); });
        }
    } else if (darken_row) {
        ColourRow<Depth>(base_row, base_row, out_row, channels,
                         [&](Channel a, Channel) { return darken(a); });
    } else if (cols > 0) {
        std::memcpy(out_row, base_row, static_cast<size_t>(cols) * sizeof(typename Depth::Pixel));
    }
}

}  // namespace

template <class Depth>
void ComposeInterlacedT(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                        PF_EffectWorld* output, A_long mode, double opacity, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    const Extent out = ExtentOf<Pixel>(output);
    const Extent now = ExtentOf<Pixel>(current);
    const Extent before = ExtentOf<Pixel>(delayed);
    const typename Depth::Factor factor = Depth::ScanlineFactor(opacity);

    const auto rows = [&](const auto& darken) {
        for (A_long y = 0; y < out.rows; ++y) {
            const bool even = y % 2 == 0;
            const Extent& base = even ? now : before;
            const Extent& blend = even ? before : now;
            const A_long base_cols = ReadableCols(base, y);
            const A_long blend_cols = ReadableCols(blend, y);
            const unsigned char* base_row = base_cols > 0 ? RowAt(base, y) : nullptr;
            const unsigned char* blend_row = blend_cols > 0 ? RowAt(blend, y) : nullptr;
            unsigned char* out_row = RowAt(out, y);
            const bool darken_row = IsScanlineRow(y, opacity);

            if (base_cols >= out.cols && blend_cols >= out.cols) {
                ComposeRow<Depth>(base_row, blend_row, out_row, out.cols, mode, darken_row, darken);
                continue;
            }
            // A source that is too small (outside the caller's contract) is
            // never read beyond its own extent: what lies outside it counts
            // as transparent black. Pixel by pixel, with the kernels.
            const Pixel black{};
            for (A_long x = 0; x < out.cols; ++x) {
                const Pixel base_pixel = x < base_cols ? LoadPixel<Pixel>(base_row, x) : black;
                const Pixel blend_pixel = x < blend_cols ? LoadPixel<Pixel>(blend_row, x) : black;
                StorePixel(out_row, x,
                           ComposePixel<Depth>(base_pixel, blend_pixel, mode, darken_row, factor));
            }
        }
    };
    RunFor(isa, [&] { Depth::WithScanlineDarkening(opacity, rows); });
}

template void ComposeInterlacedT<Depth8>(const PF_EffectWorld*, const PF_EffectWorld*,
                                         PF_EffectWorld*, A_long, double, Isa);
template void ComposeInterlacedT<Depth16>(const PF_EffectWorld*, const PF_EffectWorld*,
                                          PF_EffectWorld*, A_long, double, Isa);
template void ComposeInterlacedT<DepthFloat>(const PF_EffectWorld*, const PF_EffectWorld*,
                                             PF_EffectWorld*, A_long, double, Isa);

}  // namespace quorvel_pixel

using quorvel_pixel::FastestIsa;

void ComposeInterlaced(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                       PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::Depth8>(current, delayed, output, blendMode,
                                                             scanlineOpacity, FastestIsa());
}

void ComposeInterlaced16(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                         PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::Depth16>(current, delayed, output, blendMode,
                                                              scanlineOpacity, FastestIsa());
}

void ComposeInterlacedFloat(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                            PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::DepthFloat>(
        current, delayed, output, blendMode, scanlineOpacity, FastestIsa());
}
