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
// (docs/performance.md).
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/steps.h"

namespace quorvel_pixel {

template <class Depth>
void ComposeInterlacedT(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                        PF_EffectWorld* output, A_long mode, double opacity, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    const Extent out = ExtentOf<Pixel>(output);
    const ComposeSetting setting{ExtentOf<Pixel>(current), ExtentOf<Pixel>(delayed), out.cols, mode,
                                 opacity};
    const auto rows = [&](const auto& darken) {
        for (A_long y = 0; y < out.rows; ++y) {
            ComposeRowInto<Depth>(setting, y, RowAt(out, y), darken);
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
