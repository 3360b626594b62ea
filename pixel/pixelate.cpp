// Pixelate: the image becomes a grid of n x n blocks anchored at the top
// left, each filled with the pixel at its centre (just right of and below it
// for even n), the sample moved onto the last column or row when a block cut
// by the edge does not reach its centre. n is the Pixel Size to the nearest
// whole pixel.
//
// In place without a copy: a block's sample lies inside that block, blocks do
// not overlap and each block is read before it is written, so every sample is
// the pixel from before the pass.
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"

namespace quorvel_pixel {
namespace {

// Fills row[0, width) block by block with each block's sample, taken from
// the row itself: for the blocks left to right, each sample lies at or to
// the right of its block's first column, so it is read before anything
// overwrites it. N is the block size when known at compile time (0: n at
// run time), which turns the stores of a block into a few fixed ones.
template <class Pixel, int64_t N>
void FillBlocks(unsigned char* row, int64_t width, int64_t n)
{
    const int64_t size = N > 0 ? N : n;
    int64_t bx = 0;
    for (; bx <= width - size; bx += size) {  // whole blocks: the sample is inside
        const Pixel sample = LoadPixel<Pixel>(row, bx + size / 2);
        for (int64_t x = 0; x < size; ++x) StorePixel(row, bx + x, sample);
    }
    if (bx < width) {  // a block cut by the right edge
        const int64_t sx = bx + size / 2 < width ? bx + size / 2 : width - 1;
        const Pixel sample = LoadPixel<Pixel>(row, sx);
        for (int64_t x = bx; x < width; ++x) StorePixel(row, x, sample);
    }
}

template <class Pixel>
void FillBlocks(unsigned char* row, int64_t width, int64_t n)
{
    // The Pixel Size control runs from 1 to 10. A block size fixed at
    // compile time took 2 x 2 blocks at 1080p 8-bit from 2.3 to 1.3
    // image-copy times.
    switch (n) {
        case 2: FillBlocks<Pixel, 2>(row, width, n); break;
        case 3: FillBlocks<Pixel, 3>(row, width, n); break;
        case 4: FillBlocks<Pixel, 4>(row, width, n); break;
        case 5: FillBlocks<Pixel, 5>(row, width, n); break;
        case 6: FillBlocks<Pixel, 6>(row, width, n); break;
        case 7: FillBlocks<Pixel, 7>(row, width, n); break;
        case 8: FillBlocks<Pixel, 8>(row, width, n); break;
        case 9: FillBlocks<Pixel, 9>(row, width, n); break;
        case 10: FillBlocks<Pixel, 10>(row, width, n); break;
        default: FillBlocks<Pixel, 0>(row, width, n); break;
    }
}

}  // namespace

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
    const int64_t width = image.cols;
    const int64_t height = image.rows;

    // Every row of a row of blocks is the same: the blocks' samples, each
    // repeated over its block's columns. That row is built in place in the
    // sample row, then copied whole to the other rows of the block row, so
    // only one row in n is read. Whole-row copies instead of a store per
    // pixel took 8 x 8 blocks at 1080p 8-bit from 2.0 image-copy times to
    // 0.7.
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(Pixel);
    for (int64_t by = 0; by < height; by += n) {
        const int64_t y_end = by + n < height ? by + n : height;
        const int64_t sy = by + n / 2 < height ? by + n / 2 : height - 1;
        unsigned char* sample_row = RowAt(image, sy);
        FillBlocks<Pixel>(sample_row, width, n);
        for (int64_t y = by; y < y_end; ++y) {
            if (y != sy && row_bytes > 0) std::memcpy(RowAt(image, y), sample_row, row_bytes);
        }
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
