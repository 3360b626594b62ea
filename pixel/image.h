// Image addressing and the whole-pixel rounding shared by every pass.
//
// The passes are called by the render driver with host images, and by the
// offline host and a fuzzer with anything at all, so everything here is
// defined for hostile geometry: a null image or data pointer, a width or
// height of 0 or below, a row stride too small for the width or not a
// multiple of the pixel's alignment.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "api/effect_api.h"

namespace quorvel_pixel {

// A whole number of pixels from a parameter value: the value plus one half,
// truncated toward zero (halves go up for positive values: 0.5 -> 1,
// 1.49 -> 1, 2.5 -> 3). Saturates to the A_long range and gives 0 for NaN,
// because converting a double outside the range of the integer is undefined
// behaviour. Callers test their parameter threshold first.
inline A_long WholePixels(double value)
{
    const double half_up = value + 0.5;
    if (std::isnan(half_up)) return 0;
    if (half_up >= 2147483648.0) return std::numeric_limits<A_long>::max();
    if (half_up <= -2147483649.0) return std::numeric_limits<A_long>::min();
    return static_cast<A_long>(half_up);
}

// The part of an image a pass may touch: rows 0 .. rows - 1, each starting
// rowbytes after the previous one, and within each row the first cols pixels.
// cols is the image's width cut down to what the row stride can hold, so that
// no pass reaches into the next row or past the last row's stride.
// An image with no data, no rows or a negative stride has rows == 0.
struct Extent {
    unsigned char* data;
    int64_t rowbytes;  // 0 or more
    A_long rows;       // 0 or more
    A_long cols;       // 0 or more, cols * pixel size <= rowbytes
};

template <class Pixel>
inline Extent ExtentOf(const PF_EffectWorld* world)
{
    Extent extent{nullptr, 0, 0, 0};
    if (world == nullptr || world->data == nullptr || world->height <= 0 ||
        world->rowbytes < 0) {
        return extent;
    }
    extent.data = static_cast<unsigned char*>(world->data);
    extent.rowbytes = world->rowbytes;
    extent.rows = world->height;
    const A_long fit = world->rowbytes / static_cast<A_long>(sizeof(Pixel));
    extent.cols = world->width <= 0 ? 0 : (world->width < fit ? world->width : fit);
    return extent;
}

// rows * rowbytes, the size of a whole-image copy (row padding included).
inline uint64_t ImageBytes(const Extent& extent)
{
    return static_cast<uint64_t>(extent.rows) * static_cast<uint64_t>(extent.rowbytes);
}

// Address of row y (0 <= y < rows), the offset formed in 64 bits so that
// images beyond 2 GiB are addressed correctly.
inline unsigned char* RowAt(const Extent& extent, int64_t y)
{
    return extent.data + y * extent.rowbytes;
}

// Pixels are moved with byte copies rather than through typed pointers: a
// row stride need not be a multiple of the pixel's alignment, and a byte copy
// keeps every bit (float NaN payloads included). Compilers turn these into
// plain loads and stores.
template <class Pixel>
inline Pixel LoadPixel(const unsigned char* row, int64_t x)
{
    Pixel pixel;
    std::memcpy(&pixel, row + x * static_cast<int64_t>(sizeof(Pixel)), sizeof(Pixel));
    return pixel;
}

template <class Pixel>
inline void StorePixel(unsigned char* row, int64_t x, const Pixel& pixel)
{
    std::memcpy(row + x * static_cast<int64_t>(sizeof(Pixel)), &pixel, sizeof(Pixel));
}

}  // namespace quorvel_pixel
