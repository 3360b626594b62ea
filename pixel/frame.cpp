// The first three passes of a frame (interlaced composite, channel shift,
// pixelate) in one sweep over the output, a band of rows at a time: each
// band's rows are composed, shifted and pixelated while they are in the
// cache, instead of the whole image going through memory once per pass. The
// result, and every call to the host, is that of the three passes run one
// after the other (compose_interlaced.cpp, rgb_shift.cpp, pixelate.cpp),
// whose row steps (pixel/steps.h) this runs.
//
// With pixelate, a band is one row of blocks, and all its rows end up as
// copies of one row of samples, built from the band's sample row alone: the
// composite and the shift are row-local, so only that row is composed and
// shifted, and the other rows of the band are written once, with the
// samples. Without pixelate a band is a row.
//
// The shift's scratch block is asked for first, at the whole image's size,
// as the shift alone asks for it: the host sees the same calls in the same
// order, since the composite makes none and nothing of the output is
// visible to it until the render returns. The block's first row slot holds
// the composed row that the shift reads, so the output row is written once.
// One difference remains with a host whose callbacks throw: when unlocking
// the block throws, the output is also pixelated, where the passes one by
// one would have stopped before pixelate.
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/scratch.h"
#include "pixel/steps.h"

namespace quorvel_pixel {

template <class Depth>
void ComposeShiftPixelateT(const PF_InData* in_data, const PF_EffectWorld* current,
                           const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long mode,
                           double opacity, double rgb_shift, double pixel_size, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    const Extent out = ExtentOf<Pixel>(output);

    // The shift's guards and distance, as in ApplyRGBShiftT.
    const A_long n_shift = rgb_shift > 0.01 ? WholePixels(rgb_shift) : 0;
    ScratchBlock block{nullptr, nullptr};
    bool shifted = false;
    if (n_shift > 0) {
        try {
            shifted = TakeScratchBlock(in_data, out, &block);
        } catch (...) {
            // A host callback that throws ends the frame where the passes
            // run one by one would have ended it: after the composite.
            ComposeInterlacedT<Depth>(current, delayed, output, mode, opacity, isa);
            throw;
        }
    }
    const A_long shift = RowShift(n_shift, out.cols);
    // Pixelate's guard and block size, as in ApplyPixelateT; a block size of
    // 1 changes nothing, so its bands are single rows.
    const int64_t n = pixel_size > 1.01 ? WholePixels(pixel_size) : 1;

    const ComposeSetting setting{ExtentOf<Pixel>(current), ExtentOf<Pixel>(delayed), out.cols, mode,
                                 opacity};
    const auto bands = [&](const auto& darken) {
        for (int64_t first = 0; first < out.rows; first += n) {
            const BlockBand band = BandAt(first, n, out.rows);
            const A_long y = static_cast<A_long>(band.sample);
            unsigned char* row = RowAt(out, y);
            if (shifted) {
                unsigned char* window = SlotAt(block, out, 0);
                ComposeRowInto<Depth>(setting, y, window, darken);
                ShiftRow<Depth>(window, row, out.cols, shift);
            } else {
                ComposeRowInto<Depth>(setting, y, row, darken);
            }
            if (n > 1) PixelateBand<Pixel>(out, band, n);
        }
    };
    RunFor(isa, [&] { Depth::WithScanlineDarkening(opacity, bands); });
    if (shifted) ReleaseScratchBlock(in_data, block);
}

template void ComposeShiftPixelateT<Depth8>(const PF_InData*, const PF_EffectWorld*,
                                            const PF_EffectWorld*, PF_EffectWorld*, A_long, double,
                                            double, double, Isa);
template void ComposeShiftPixelateT<Depth16>(const PF_InData*, const PF_EffectWorld*,
                                             const PF_EffectWorld*, PF_EffectWorld*, A_long, double,
                                             double, double, Isa);
template void ComposeShiftPixelateT<DepthFloat>(const PF_InData*, const PF_EffectWorld*,
                                                const PF_EffectWorld*, PF_EffectWorld*, A_long,
                                                double, double, double, Isa);

}  // namespace quorvel_pixel

using quorvel_pixel::FastestIsa;

void ComposeShiftPixelate(const PF_InData* in_data, const PF_EffectWorld* current,
                          const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                          double scanlineOpacity, double rgbShift, double pixelSize)
{
    quorvel_pixel::ComposeShiftPixelateT<quorvel_pixel::Depth8>(in_data, current, delayed, output,
                                                                blendMode, scanlineOpacity,
                                                                rgbShift, pixelSize, FastestIsa());
}

void ComposeShiftPixelate16(const PF_InData* in_data, const PF_EffectWorld* current,
                            const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                            double scanlineOpacity, double rgbShift, double pixelSize)
{
    quorvel_pixel::ComposeShiftPixelateT<quorvel_pixel::Depth16>(in_data, current, delayed, output,
                                                                 blendMode, scanlineOpacity,
                                                                 rgbShift, pixelSize, FastestIsa());
}

void ComposeShiftPixelateFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                               const PF_EffectWorld* delayed, PF_EffectWorld* output,
                               A_long blendMode, double scanlineOpacity, double rgbShift,
                               double pixelSize)
{
    quorvel_pixel::ComposeShiftPixelateT<quorvel_pixel::DepthFloat>(
        in_data, current, delayed, output, blendMode, scanlineOpacity, rgbShift, pixelSize,
        FastestIsa());
}
