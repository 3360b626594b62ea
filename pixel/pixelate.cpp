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
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/steps.h"

namespace quorvel_pixel {

template <class Depth>
PF_Err ApplyPixelateT(PF_EffectWorld* output, double pixel_size)
{
    using Pixel = typename Depth::Pixel;
    if (!(pixel_size > 1.01)) return PF_Err_NONE;

    // Block coordinates in 64 bits: a block size near the A_long limit must
    // not overflow bx + n. (Capping n at the image size would move the
    // sample, which depends on n / 2.)
    const int64_t n = WholePixels(pixel_size);
    // A block size of 1 rewrites every pixel with itself: nothing changes.
    if (n == 1) return PF_Err_NONE;
    const Extent image = ExtentOf<Pixel>(output);
    for (int64_t by = 0; by < image.rows; by += n) {
        PixelateBand<Pixel>(image, BandAt(by, n, image.rows), n);
    }
    return PF_Err_NONE;
}

template PF_Err ApplyPixelateT<Depth8>(PF_EffectWorld*, double);
template PF_Err ApplyPixelateT<Depth16>(PF_EffectWorld*, double);
template PF_Err ApplyPixelateT<DepthFloat>(PF_EffectWorld*, double);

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
