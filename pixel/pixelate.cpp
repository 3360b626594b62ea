// Pixelate: the image becomes a grid of n x n blocks anchored at the top
// left, each filled with the pixel at its centre (just right of and below it
// for even n), the sample moved onto the last column or row when a block cut
// by the edge does not reach its centre. n is the Pixel Size to the nearest
// whole pixel.
//
// In place without a copy: a block's sample lies inside that block, blocks do
// not overlap and each block is read before it is written, so every sample is
// the pixel from before the pass.
#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/pixel.h"

namespace quorvel_pixel {
namespace {

template <class Depth>
PF_Err ApplyPixelateT(PF_EffectWorld* output, double pixel_size)
{
    using Pixel = typename Depth::Pixel;
    if (!(pixel_size > 1.01)) return PF_Err_NONE;

    // Block coordinates in 64 bits: a block size near the A_long limit must
    // not overflow bx + n. (Capping n at the image size would move the
    // sample, which depends on n / 2.)
    const int64_t n = WholePixels(pixel_size);
    const Extent image = ExtentOf<Pixel>(output);
    const int64_t width = image.cols;
    const int64_t height = image.rows;

    for (int64_t by = 0; by < height; by += n) {
        const int64_t y_end = by + n < height ? by + n : height;
        const int64_t sy = by + n / 2 < height ? by + n / 2 : height - 1;
        const unsigned char* sample_row = RowAt(image, sy);
        for (int64_t bx = 0; bx < width; bx += n) {
            const int64_t x_end = bx + n < width ? bx + n : width;
            const int64_t sx = bx + n / 2 < width ? bx + n / 2 : width - 1;
            const Pixel sample = LoadPixel<Pixel>(sample_row, sx);
            for (int64_t y = by; y < y_end; ++y) {
                unsigned char* row = RowAt(image, y);
                for (int64_t x = bx; x < x_end; ++x) StorePixel(row, x, sample);
            }
        }
    }
    return PF_Err_NONE;
}

}  // namespace
}  // namespace quorvel_pixel

PF_Err ApplyPixelate(PF_EffectWorld* output, double pixelSize)
{
    return quorvel_pixel::ApplyPixelateT<quorvel_pixel::Depth8>(output, pixelSize);
}

PF_Err ApplyPixelate16(PF_EffectWorld* output, double pixelSize)
{
    return quorvel_pixel::ApplyPixelateT<quorvel_pixel::Depth16>(output, pixelSize);
}

PF_Err ApplyPixelateFloat(PF_EffectWorld* output, double pixelSize)
{
    return quorvel_pixel::ApplyPixelateT<quorvel_pixel::DepthFloat>(output, pixelSize);
}
