// Interlaced composite: every output pixel is the blend of the current-time
// and the delayed source at the same position, the two swapping base and
// blend roles from row to row (even rows: current is the base), followed by
// the scanline darkening of the output's own row index.
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/pixel.h"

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

template <class Depth>
void ComposeInterlacedT(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                        PF_EffectWorld* output, A_long mode, double opacity)
{
    using Pixel = typename Depth::Pixel;
    const Extent out = ExtentOf<Pixel>(output);
    const Extent now = ExtentOf<Pixel>(current);
    const Extent before = ExtentOf<Pixel>(delayed);
    const typename Depth::Factor factor = Depth::ScanlineFactor(opacity);

    for (A_long y = 0; y < out.rows; ++y) {
        const bool even = y % 2 == 0;
        const Extent& base = even ? now : before;
        const Extent& blend = even ? before : now;
        const A_long base_cols = ReadableCols(base, y);
        const A_long blend_cols = ReadableCols(blend, y);
        const unsigned char* base_row = base_cols > 0 ? RowAt(base, y) : nullptr;
        const unsigned char* blend_row = blend_cols > 0 ? RowAt(blend, y) : nullptr;
        unsigned char* out_row = RowAt(out, y);
        const bool darken = IsScanlineRow(y, opacity);

        if (base_cols >= out.cols && blend_cols >= out.cols) {
            // Both sources cover the output row: the normal case.
            for (A_long x = 0; x < out.cols; ++x) {
                StorePixel(out_row, x,
                           ComposePixel<Depth>(LoadPixel<Pixel>(base_row, x),
                                               LoadPixel<Pixel>(blend_row, x), mode, darken,
                                               factor));
            }
        } else {
            // A source that is too small (outside the caller's contract) is
            // never read beyond its own extent: what lies outside it counts
            // as transparent black.
            const Pixel black{};
            for (A_long x = 0; x < out.cols; ++x) {
                const Pixel base_pixel = x < base_cols ? LoadPixel<Pixel>(base_row, x) : black;
                const Pixel blend_pixel =
                    x < blend_cols ? LoadPixel<Pixel>(blend_row, x) : black;
                StorePixel(out_row, x,
                           ComposePixel<Depth>(base_pixel, blend_pixel, mode, darken, factor));
            }
        }
    }
}

}  // namespace
}  // namespace quorvel_pixel

void ComposeInterlaced(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                       PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::Depth8>(current, delayed, output, blendMode,
                                                             scanlineOpacity);
}

void ComposeInterlaced16(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                         PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::Depth16>(current, delayed, output,
                                                              blendMode, scanlineOpacity);
}

void ComposeInterlacedFloat(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                            PF_EffectWorld* output, A_long blendMode, double scanlineOpacity)
{
    quorvel_pixel::ComposeInterlacedT<quorvel_pixel::DepthFloat>(current, delayed, output,
                                                                 blendMode, scanlineOpacity);
}
