// RGB channel shift: red moves n pixels to the right and blue n pixels to
// the left within each row, green and alpha stay; n is the RGB Shift value
// to the nearest whole pixel. Every pixel reads its neighbours, so the pass
// reads from a whole-image copy in host memory. Without that memory the pass
// is skipped silently: the fringes are a look, not worth failing a frame for.
//
// Each row is rewritten whole from the copy in a vectorised loop over its
// channels (pixel/rows.h): three loads and two masks per vector instead of
// three pixel loads per pixel. At 1080p this took the pass from 4.9, 2.9 and
// 2.0 image-copy times (8-bit, 16-bit, float) to 1.5, 1.8 and 1.9.
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/rows.h"
#include "pixel/scratch.h"

namespace quorvel_pixel {

template <class Depth>
void ApplyRGBShiftT(const PF_InData* in_data, PF_EffectWorld* output, double rgb_shift, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    if (!(rgb_shift > 0.01)) return;
    const A_long n = WholePixels(rgb_shift);
    if (n <= 0) return;

    const Extent image = ExtentOf<Pixel>(output);
    ScratchCopy copy;
    if (!TakeScratchCopy(in_data, image, &copy)) return;
    const Extent before = ExtentOfCopy(copy, image);

    // Columns whose red source (x - n) and blue source (x + n) lie within
    // the row; a shift of the whole width or more moves nothing, and capping
    // it keeps x + n from overflowing.
    const A_long cols = image.cols;
    const A_long shift = n < cols ? n : cols;
    // Pixels [shift, middle_end) take both red and blue from elsewhere and
    // go through the channel loop; the few at either end (all of them when
    // the shift is half the width or more) go pixel by pixel.
    const A_long middle_end = cols - shift > shift ? cols - shift : shift;
    const auto rows = [&] {
        for (A_long y = 0; y < image.rows; ++y) {
            const unsigned char* from = RowAt(before, y);
            unsigned char* to = RowAt(image, y);
            const auto edge = [&](A_long x) {
                // Starting from the copy's own pixel keeps green, alpha and
                // the edge columns' red or blue bit for bit.
                Pixel pixel = LoadPixel<Pixel>(from, x);
                if (x >= shift) pixel.red = LoadPixel<Pixel>(from, x - shift).red;
                if (x < cols - shift) pixel.blue = LoadPixel<Pixel>(from, x + shift).blue;
                StorePixel(to, x, pixel);
            };
            for (A_long x = 0; x < shift; ++x) edge(x);
            ShiftRedBlue<typename Depth::Bits>(from, to, static_cast<size_t>(shift) * 4,
                                               static_cast<size_t>(middle_end) * 4,
                                               static_cast<size_t>(shift) * 4);
            for (A_long x = middle_end; x < cols; ++x) edge(x);
        }
    };
    RunFor(isa, rows);
    ReleaseScratchCopy(in_data, copy);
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
