// The passes of a frame in one sweep over the output, a band of rows at a
// time: the interlaced composite, the channel shift and pixelate, and the
// vertical jitter. Each band's rows are composed, shifted and pixelated
// while they are in the cache, and with the jitter each output row is then
// written once, from the band rows its source lies in, instead of the whole
// image going through memory once per pass. The result, and every call to
// the host, is that of the passes run one after the other
// (compose_interlaced.cpp, rgb_shift.cpp, pixelate.cpp, vertical_jitter.cpp),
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
// visible to it until the render returns. Without the jitter, the block's
// first row slot holds the composed row that the shift reads, so the output
// row is written once. One difference remains there with a host whose
// callbacks throw: when unlocking the block throws, the output is also
// pixelated, where the passes one by one would have stopped before
// pixelate.
//
// With the jitter, the shift's block goes back untouched before the
// jitter's is asked for, as the passes one by one give it back, and all the
// work is done in the jitter's block: a ring of band rows, the window of
// composed rows that the output rows still to be written may read, and one
// spare row slot for the composite that the shift reads.
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/scratch.h"
#include "pixel/steps.h"

namespace quorvel_pixel {
namespace {

// What the sweep of one frame needs to build the row of any band.
struct BandSetting {
    ComposeSetting compose;
    Extent out;
    bool shifted;  // the shift runs (its block was granted)
    A_long shift;  // its distance within a row
    int64_t n;     // pixelate's block size, the band's height; 1 without pixelate
};

// The band's row as the three passes leave every row of the band: the
// composite of its sample row, shifted, filled with its blocks' samples,
// written to `to`. `spare` is another row-sized place for the composite
// that the shift reads, or null: the shift is then done in place.
template <class Depth, class Darken>
inline void BuildBandRow(const BandSetting& s, const BlockBand& band, unsigned char* to,
                         unsigned char* spare, const Darken& darken)
{
    using Pixel = typename Depth::Pixel;
    const A_long y = static_cast<A_long>(band.sample);
    if (s.shifted && spare != nullptr) {
        ComposeRowInto<Depth>(s.compose, y, spare, darken);
        ShiftRow<Depth>(spare, to, s.out.cols, s.shift);
    } else {
        ComposeRowInto<Depth>(s.compose, y, to, darken);
        if (s.shifted) ShiftRowInPlace<Depth>(to, s.out.cols, s.shift);
    }
    if (s.n > 1) FillBlocks<Pixel>(to, s.out.cols, s.n);
}

// The three passes' result straight into the output: each band's row built
// in its sample row, then copied to the band's other rows.
template <class Depth, class Darken>
void SweepIntoOutput(const BandSetting& s, unsigned char* spare, const Darken& darken)
{
    using Pixel = typename Depth::Pixel;
    const size_t row_bytes = static_cast<size_t>(s.out.cols) * sizeof(Pixel);
    for (int64_t first = 0; first < s.out.rows; first += s.n) {
        const BlockBand band = BandAt(first, s.n, s.out.rows);
        unsigned char* sample_row = RowAt(s.out, band.sample);
        BuildBandRow<Depth>(s, band, sample_row, spare, darken);
        if (row_bytes == 0) continue;
        for (int64_t y = band.first; y < band.end; ++y) {
            if (y != band.sample) std::memcpy(RowAt(s.out, y), sample_row, row_bytes);
        }
    }
}

// The four passes' result, each output row written once. Output row y is
// the composed row `source` = y + offset (offset in -d .. d, clamped to the
// image), that is the row of band source / n. Rows are written top to
// bottom, one generator step each, as the jitter draws them; before row y
// is written every band up to the one holding row y + d is built, into
// ring slot (band mod slots) of the block. The rows still to be written
// then read rows from y - d on, so the bands alive at any time are those
// of 2d + 1 consecutive rows: at most ceil(2d / n) + 1 of them, the ring's
// size, and a band built evicts one that no row still to be written reads.
// Never more slots than bands; the slot after the ring is the spare row
// for the shift, when the block has one.
template <class Depth, class Darken>
void SweepThroughJitter(const BandSetting& s, const ScratchBlock& block, A_u_long* state, int64_t d,
                        const Darken& darken)
{
    using Pixel = typename Depth::Pixel;
    const Extent& out = s.out;
    if (out.rows == 0) return;  // no rows, no draws
    const int64_t last_row = out.rows - 1;
    const int64_t bands = last_row / s.n + 1;
    const int64_t reach = (2 * d + s.n - 1) / s.n + 1;
    const int64_t slots = reach < bands ? reach : bands;
    unsigned char* spare = s.shifted && slots < out.rows ? SlotAt(block, out, slots) : nullptr;
    const int64_t choices = 2 * d + 1;
    const size_t row_bytes = static_cast<size_t>(out.cols) * sizeof(Pixel);
    int64_t built = 0;  // bands [0, built) are in the ring, or were
    for (int64_t y = 0; y <= last_row; ++y) {
        const int64_t offset = thread_safe_rand(state) % choices - d;
        int64_t source = y + offset;
        if (source < 0) source = 0;
        if (source > last_row) source = last_row;
        const int64_t lowest = y + d < last_row ? y + d : last_row;
        for (; built <= lowest / s.n; ++built) {
            BuildBandRow<Depth>(s, BandAt(built * s.n, s.n, out.rows),
                                SlotAt(block, out, built % slots), spare, darken);
        }
        if (row_bytes > 0) {
            std::memcpy(RowAt(out, y), SlotAt(block, out, (source / s.n) % slots), row_bytes);
        }
    }
}

template <class Depth>
BandSetting BandSettingOf(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                          const Extent& out, A_long mode, double opacity, bool shifted,
                          A_long n_shift, double pixel_size)
{
    using Pixel = typename Depth::Pixel;
    // Pixelate's guard and block size, as in ApplyPixelateT; a block size of
    // 1 changes nothing, so its bands are single rows.
    const int64_t n = pixel_size > 1.01 ? WholePixels(pixel_size) : 1;
    return BandSetting{
        ComposeSetting{ExtentOf<Pixel>(current), ExtentOf<Pixel>(delayed), out.cols, mode, opacity},
        out, shifted, RowShift(n_shift, out.cols), n};
}

// The shift's guards and distance, as in ApplyRGBShiftT: 0 for no shift.
inline A_long ShiftDistance(double rgb_shift)
{
    return rgb_shift > 0.01 ? WholePixels(rgb_shift) : 0;
}

// Runs body(darken) under the instruction set, with the darkening chosen
// once for the call.
template <class Depth, class Body>
void WithRowCode(Isa isa, double opacity, const Body& body)
{
    RunFor(isa, [&] { Depth::WithScanlineDarkening(opacity, body); });
}

}  // namespace

template <class Depth>
void ComposeShiftPixelateT(const PF_InData* in_data, const PF_EffectWorld* current,
                           const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long mode,
                           double opacity, double rgb_shift, double pixel_size, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    const Extent out = ExtentOf<Pixel>(output);
    const A_long n_shift = ShiftDistance(rgb_shift);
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
    const BandSetting s =
        BandSettingOf<Depth>(current, delayed, out, mode, opacity, shifted, n_shift, pixel_size);
    unsigned char* spare = shifted ? SlotAt(block, out, 0) : nullptr;
    WithRowCode<Depth>(isa, opacity,
                       [&](const auto& darken) { SweepIntoOutput<Depth>(s, spare, darken); });
    if (shifted) ReleaseScratchBlock(in_data, block);
}

template <class Depth>
PF_Err ComposeShiftPixelateJitterT(const PF_InData* in_data, const PF_EffectWorld* current,
                                   const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                   A_long mode, double opacity, double rgb_shift, double pixel_size,
                                   A_u_long* state, double vertical_jitter, Isa isa)
{
    using Pixel = typename Depth::Pixel;
    // The jitter's own guards, as in ApplyVerticalJitterT (inclusive).
    if (!(vertical_jitter >= 0.01) || state == nullptr) {
        ComposeShiftPixelateT<Depth>(in_data, current, delayed, output, mode, opacity, rgb_shift,
                                     pixel_size, isa);
        return PF_Err_NONE;
    }
    const Extent out = ExtentOf<Pixel>(output);
    const A_long n_shift = ShiftDistance(rgb_shift);
    bool shifted = false;
    if (n_shift > 0) {
        ScratchBlock block{nullptr, nullptr};
        try {
            shifted = TakeScratchBlock(in_data, out, &block);
        } catch (...) {
            ComposeInterlacedT<Depth>(current, delayed, output, mode, opacity, isa);
            throw;
        }
        if (shifted) {
            try {
                ReleaseScratchBlock(in_data, block);
            } catch (...) {
                // The passes one by one stop after the shift: no blocks.
                const BandSetting s =
                    BandSettingOf<Depth>(current, delayed, out, mode, opacity, true, n_shift, 1.0);
                WithRowCode<Depth>(isa, opacity, [&](const auto& darken) {
                    SweepIntoOutput<Depth>(s, nullptr, darken);
                });
                throw;
            }
        }
    }
    const BandSetting s =
        BandSettingOf<Depth>(current, delayed, out, mode, opacity, shifted, n_shift, pixel_size);
    // Without the jitter's block the frame keeps the first three passes,
    // built with the shift in place, since no block is held any more.
    const auto without_jitter = [&] {
        WithRowCode<Depth>(isa, opacity,
                           [&](const auto& darken) { SweepIntoOutput<Depth>(s, nullptr, darken); });
    };
    ScratchBlock block{nullptr, nullptr};
    bool held = false;
    try {
        held = TakeScratchBlock(in_data, out, &block);
    } catch (...) {
        without_jitter();
        throw;
    }
    if (!held) {
        without_jitter();
        return PF_Err_OUT_OF_MEMORY;
    }
    // In 64 bits, so that 2d + 1 and the offsets cannot overflow for any d.
    const int64_t d = WholePixels(vertical_jitter);
    WithRowCode<Depth>(isa, opacity, [&](const auto& darken) {
        SweepThroughJitter<Depth>(s, block, state, d, darken);
    });
    ReleaseScratchBlock(in_data, block);
    return PF_Err_NONE;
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
template PF_Err ComposeShiftPixelateJitterT<Depth8>(const PF_InData*, const PF_EffectWorld*,
                                                    const PF_EffectWorld*, PF_EffectWorld*, A_long,
                                                    double, double, double, A_u_long*, double, Isa);
template PF_Err ComposeShiftPixelateJitterT<Depth16>(const PF_InData*, const PF_EffectWorld*,
                                                     const PF_EffectWorld*, PF_EffectWorld*, A_long,
                                                     double, double, double, A_u_long*, double,
                                                     Isa);
template PF_Err ComposeShiftPixelateJitterT<DepthFloat>(const PF_InData*, const PF_EffectWorld*,
                                                        const PF_EffectWorld*, PF_EffectWorld*,
                                                        A_long, double, double, double, A_u_long*,
                                                        double, Isa);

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

PF_Err ComposeShiftPixelateJitter(const PF_InData* in_data, const PF_EffectWorld* current,
                                  const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                  A_long blendMode, double scanlineOpacity, double rgbShift,
                                  double pixelSize, A_u_long* state, double verticalJitter)
{
    return quorvel_pixel::ComposeShiftPixelateJitterT<quorvel_pixel::Depth8>(
        in_data, current, delayed, output, blendMode, scanlineOpacity, rgbShift, pixelSize, state,
        verticalJitter, FastestIsa());
}

PF_Err ComposeShiftPixelateJitter16(const PF_InData* in_data, const PF_EffectWorld* current,
                                    const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                    A_long blendMode, double scanlineOpacity, double rgbShift,
                                    double pixelSize, A_u_long* state, double verticalJitter)
{
    return quorvel_pixel::ComposeShiftPixelateJitterT<quorvel_pixel::Depth16>(
        in_data, current, delayed, output, blendMode, scanlineOpacity, rgbShift, pixelSize, state,
        verticalJitter, FastestIsa());
}

PF_Err ComposeShiftPixelateJitterFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                                       const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                       A_long blendMode, double scanlineOpacity, double rgbShift,
                                       double pixelSize, A_u_long* state, double verticalJitter)
{
    return quorvel_pixel::ComposeShiftPixelateJitterT<quorvel_pixel::DepthFloat>(
        in_data, current, delayed, output, blendMode, scanlineOpacity, rgbShift, pixelSize, state,
        verticalJitter, FastestIsa());
}
