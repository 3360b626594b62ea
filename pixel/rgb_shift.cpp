// RGB channel shift: red moves n pixels to the right and blue n pixels to
// the left within each row, green and alpha stay; n is the RGB Shift value
// to the nearest whole pixel. Every pixel reads its neighbours, so each row
// is copied into a scratch block in host memory just before it is rewritten
// from there. Without that memory the pass is skipped silently: the fringes
// are a look, not worth failing a frame for.
//
// Each row is rewritten whole from its copy in a vectorised loop over its
// channels (pixel/steps.h, pixel/rows.h): three loads and two masks per
// vector instead of three pixel loads per pixel. At 1080p this took the pass
// from 4.9, 2.9 and 2.0 image-copy times (8-bit, 16-bit, float) to 1.5, 1.8
// and 1.9. Copying one row at a time into the block's first row slot,
// instead of the whole image first, keeps the copy in the cache (docs/
// performance.md).
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/scratch.h"
#include "pixel/steps.h"

namespace quorvel_pixel {

template <class Depth>
void ApplyRGBShiftT(const PF_InData* in_data, PF_EffectWorld* output, double rgb_shift, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    if (!(rgb_shift > 0.01)) return;
    const A_long n = WholePixels(rgb_shift);
    if (n <= 0) return;

    const Extent image = ExtentOf<Pixel>(output);
    ScratchBlock block;
    if (!TakeScratchBlock(in_data, image, &block)) return;

    const A_long shift = RowShift(n, image.cols);
    const size_t row_bytes = static_cast<size_t>(image.cols) * sizeof(Pixel);
    unsigned char* window = SlotAt(block, image, 0);
    const auto rows = [&] {
        for (A_long y = 0; y < image.rows; ++y) {
            unsigned char* row = RowAt(image, y);
            if (row_bytes > 0) std::memcpy(window, row, row_bytes);
            ShiftRow<Depth>(window, row, image.cols, shift);
        }
    };
    RunFor(isa, rows);
    ReleaseScratchBlock(in_data, block);
}

template void ApplyRGBShiftT<Depth8>(const PF_InData*, PF_EffectWorld*, double, Isa);
template void ApplyRGBShiftT<Depth16>(const PF_InData*, PF_EffectWorld*, double, Isa);
template void ApplyRGBShiftT<DepthFloat>(const PF_InData*, PF_EffectWorld*, double, Isa);

}  // namespace quorvel_pixel

using quorvel_pixel::FastestIsa;

void ApplyRGBShift(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::Depth8>(in_data, output, rgbShift, FastestIsa());
}

void ApplyRGBShift16(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::Depth16>(in_data, output, rgbShift, FastestIsa());
}

void ApplyRGBShiftFloat(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::DepthFloat>(in_data, output, rgbShift,
                                                             FastestIsa());
}
