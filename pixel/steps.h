// The row steps of the passes: the composite of one output row, the channel
// shift of one row, and pixelate's fill of one row with its blocks' samples.
// Each pass runs its own step over every row (compose_interlaced.cpp,
// rgb_shift.cpp, pixelate.cpp); the streamed frame (frame.cpp) runs the
// three in one sweep over the image, a band of rows at a time, so that a
// row is composed, shifted and pixelated while it is still in the cache.
// One step, one definition: the passes and the streamed frame give the same
// bytes because they run the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/rows.h"

namespace quorvel_pixel {

// ---- Composite ------------------------------------------------------------------

// Source columns readable in row y: none below the source's last row.
inline A_long ReadableCols(const Extent& source, A_long y)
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

// One output row whose sources both cover it: blend and darken channel by
// channel, alpha from the base. Normal mode without darkening is the base
// row itself.
template <class Depth, class Darken>
inline void ComposeCoveredRow(const unsigned char* base_row, const unsigned char* blend_row,
                              unsigned char* out_row, A_long cols, A_long mode, bool darken_row,
                              const Darken& darken)
{
    using Channel = typename Depth::Channel;
    const size_t channels = static_cast<size_t>(cols) * 4;
    if (mode == kBlendAdd) {
        if (darken_row) {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [&](Channel a, Channel b) { return darken(Depth::AddLane(a, b)); });
        } else {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [](Channel a, Channel b) { return Depth::AddLane(a, b); });
        }
    } else if (mode == kBlendScreen) {
        if (darken_row) {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [&](Channel a, Channel b) { return darken(Depth::ScreenLane(a, b)); });
        } else {
            ColourRow<Depth>(base_row, blend_row, out_row, channels,
                             [](Channel a, Channel b) { return Depth::ScreenLane(a, b); });
        }
    } else if (darken_row) {
        ColourRow<Depth>(base_row, base_row, out_row, channels,
                         [&](Channel a, Channel) { return darken(a); });
    } else if (cols > 0) {
        std::memcpy(out_row, base_row, static_cast<size_t>(cols) * sizeof(typename Depth::Pixel));
    }
}

// What the composite needs for every row of one call: the three images, the
// blend mode, the opacity and its factor; the darkening function object
// comes from Depth::WithScanlineDarkening, chosen once per call.
struct ComposeSetting {
    Extent now;     // the current-time source
    Extent before;  // the delayed source
    A_long cols;    // the output's columns
    A_long mode;
    double opacity;
};

// The composite of output row y, written to `to` (the output's own row, or
// any other place for cols pixels). On even rows the current-time source is
// the base, on odd rows the delayed one; the darkening follows y.
template <class Depth, class Darken>
inline void ComposeRowInto(const ComposeSetting& s, A_long y, unsigned char* to,
                           const Darken& darken)
{
    using Pixel = typename Depth::Pixel;
    const bool even = y % 2 == 0;
    const Extent& base = even ? s.now : s.before;
    const Extent& blend = even ? s.before : s.now;
    const A_long base_cols = ReadableCols(base, y);
    const A_long blend_cols = ReadableCols(blend, y);
    const unsigned char* base_row = base_cols > 0 ? RowAt(base, y) : nullptr;
    const unsigned char* blend_row = blend_cols > 0 ? RowAt(blend, y) : nullptr;
    const bool darken_row = IsScanlineRow(y, s.opacity);

    if (base_cols >= s.cols && blend_cols >= s.cols) {
        ComposeCoveredRow<Depth>(base_row, blend_row, to, s.cols, s.mode, darken_row, darken);
        return;
    }
    // A source that is too small (outside the caller's contract) is never
    // read beyond its own extent: what lies outside it counts as transparent
    // black. Pixel by pixel, with the kernels.
    const typename Depth::Factor factor = Depth::ScanlineFactor(s.opacity);
    const Pixel black{};
    for (A_long x = 0; x < s.cols; ++x) {
        const Pixel base_pixel = x < base_cols ? LoadPixel<Pixel>(base_row, x) : black;
        const Pixel blend_pixel = x < blend_cols ? LoadPixel<Pixel>(blend_row, x) : black;
        StorePixel(to, x, ComposePixel<Depth>(base_pixel, blend_pixel, s.mode, darken_row, factor));
    }
}

// ---- Channel shift ----------------------------------------------------------------

// The shift distance to use on rows of `cols` pixels for a distance n >= 1:
// a shift of the whole width or more moves nothing, and capping it keeps
// x + n from overflowing.
inline A_long RowShift(A_long n, A_long cols)
{
    return n < cols ? n : cols;
}

// Row `to` (cols pixels) from the row as it was, `from` (another place):
// red from x - shift, blue from x + shift where those columns exist, green
// and alpha, and the edge columns' own red or blue, from x. Every pixel of
// `to` is written, all from `from`; since `from` holds what `to` held, the
// channels that stay keep their values bit for bit.
template <class Depth>
inline void ShiftRow(const unsigned char* from, unsigned char* to, A_long cols, A_long shift)
{
    using Pixel = typename Depth::Pixel;
    // Pixels [shift, middle_end) take both red and blue from elsewhere and
    // go through the channel loop; the few at either end (all of them when
    // the shift is half the width or more) go pixel by pixel.
    const A_long middle_end = cols - shift > shift ? cols - shift : shift;
    const auto edge = [&](A_long x) {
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

// The same shift of a row (cols pixels) within the row itself, for where no
// second row-sized place is at hand: a frame whose jitter was refused its
// scratch block after the shift's had gone back, or an image too short for
// the jitter's window and a spare row. Red is moved right to left and blue
// left to right, so that each reads a value its own loop has not written
// yet, and the two channels never share a byte: the bytes are those of
// ShiftRow from a copy of the row. One channel at a time and not vectorised:
// none of these rows is on the way of a frame that has its memory.
template <class Depth>
inline void ShiftRowInPlace(unsigned char* row, A_long cols, A_long shift)
{
    using Pixel = typename Depth::Pixel;
    using Channel = typename Depth::Channel;
    constexpr int64_t kPixel = sizeof(Pixel);
    constexpr size_t kRed = offsetof(Pixel, red), kBlue = offsetof(Pixel, blue);
    for (int64_t x = int64_t{cols} - 1; x >= shift; --x) {
        std::memcpy(row + x * kPixel + kRed, row + (x - shift) * kPixel + kRed, sizeof(Channel));
    }
    for (int64_t x = 0; x + shift < cols; ++x) {
        std::memcpy(row + x * kPixel + kBlue, row + (x + shift) * kPixel + kBlue, sizeof(Channel));
    }
}

// ---- Pixelate ---------------------------------------------------------------------

// Fills row[0, width) block by block with each block's sample, taken from
// the row itself: for the blocks left to right, each sample lies at or to
// the right of its block's first column, so it is read before anything
// overwrites it. N is the block size when known at compile time (0: n at
// run time), which turns the stores of a block into a few fixed ones.
template <class Pixel, int64_t N>
inline void FillBlocksOf(unsigned char* row, int64_t width, int64_t n)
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
inline void FillBlocks(unsigned char* row, int64_t width, int64_t n)
{
    // The Pixel Size control runs from 1 to 10. A block size fixed at
    // compile time took 2 x 2 blocks at 1080p 8-bit from 2.3 to 1.3
    // image-copy times.
    switch (n) {
        case 2: FillBlocksOf<Pixel, 2>(row, width, n); break;
        case 3: FillBlocksOf<Pixel, 3>(row, width, n); break;
        case 4: FillBlocksOf<Pixel, 4>(row, width, n); break;
        case 5: FillBlocksOf<Pixel, 5>(row, width, n); break;
        case 6: FillBlocksOf<Pixel, 6>(row, width, n); break;
        case 7: FillBlocksOf<Pixel, 7>(row, width, n); break;
        case 8: FillBlocksOf<Pixel, 8>(row, width, n); break;
        case 9: FillBlocksOf<Pixel, 9>(row, width, n); break;
        case 10: FillBlocksOf<Pixel, 10>(row, width, n); break;
        default: FillBlocksOf<Pixel, 0>(row, width, n); break;
    }
}

// The rows of one row of blocks: [first, end), their samples taken from
// row `sample` (the middle one, just below it for even n, or the image's
// last row when the band is cut short and does not reach it).
struct BlockBand {
    int64_t first, end, sample;
};

inline BlockBand BandAt(int64_t first, int64_t n, int64_t rows)
{
    return BlockBand{first, first + n < rows ? first + n : rows,
                     first + n / 2 < rows ? first + n / 2 : rows - 1};
}

// Every row of a row of blocks is the same: the blocks' samples, each
// repeated over its block's columns. That row is built in place in the
// sample row, then copied whole to the other rows of the band, so only one
// row in n is read. Whole-row copies instead of a store per pixel took 8 x 8
// blocks at 1080p 8-bit from 2.0 image-copy times to 0.7.
template <class Pixel>
inline void PixelateBand(const Extent& image, const BlockBand& band, int64_t n)
{
    unsigned char* sample_row = RowAt(image, band.sample);
    FillBlocks<Pixel>(sample_row, image.cols, n);
    const size_t row_bytes = static_cast<size_t>(image.cols) * sizeof(Pixel);
    if (row_bytes == 0) return;
    for (int64_t y = band.first; y < band.end; ++y) {
        if (y != band.sample) std::memcpy(RowAt(image, y), sample_row, row_bytes);
    }
}

}  // namespace quorvel_pixel
