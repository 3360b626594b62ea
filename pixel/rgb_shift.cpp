// RGB channel shift: red moves n pixels to the right and blue n pixels to
// the left within each row, green and alpha stay; n is the RGB Shift value
// to the nearest whole pixel. Every pixel reads its neighbours, so the pass
// reads from a whole-image copy in host memory. Without that memory the pass
// is skipped silently: the fringes are a look, not worth failing a frame for.
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/pixel.h"
#include "pixel/scratch.h"

namespace quorvel_pixel {
namespace {

template <class Depth>
void ApplyRGBShiftT(const PF_InData* in_data, PF_EffectWorld* output, double rgb_shift)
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
    for (A_long y = 0; y < image.rows; ++y) {
        const unsigned char* from = RowAt(before, y);
        unsigned char* to = RowAt(image, y);
        for (A_long x = 0; x < cols; ++x) {
            // Starting from the copy's own pixel keeps green, alpha and the
            // edge columns' red or blue bit for bit.
            Pixel pixel = LoadPixel<Pixel>(from, x);
            if (x >= shift) pixel.red = LoadPixel<Pixel>(from, x - shift).red;
            if (x < cols - shift) pixel.blue = LoadPixel<Pixel>(from, x + shift).blue;
            StorePixel(to, x, pixel);
        }
    }
    ReleaseScratchCopy(in_data, copy);
}

}  // namespace
}  // namespace quorvel_pixel

void ApplyRGBShift(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::Depth8>(in_data, output, rgbShift);
}

void ApplyRGBShift16(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::Depth16>(in_data, output, rgbShift);
}

void ApplyRGBShiftFloat(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift)
{
    quorvel_pixel::ApplyRGBShiftT<quorvel_pixel::DepthFloat>(in_data, output, rgbShift);
}
