// Vertical jitter: every row is replaced by a row at most d above or below
// it, d being the Vertical Jitter value to the nearest whole row, with the
// offset of each row drawn from the render's own generator. Every row takes
// the image's row as it was before the pass: rows not yet rewritten are read
// in place, and each row is kept in a scratch block in host memory just
// before it is rewritten, for the d rows below it that may still ask for it.
// Without that memory the pass fails with PF_Err_OUT_OF_MEMORY, leaving
// image and generator state as they were.
#include <cstring>

#include "pixel/image.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"
#include "pixel/scratch.h"

A_long thread_safe_rand(A_u_long* state)
{
    // The classic C library step, kept to 31 bits; the product and sum wrap
    // at 32 bits (unsigned arithmetic).
    const A_u_long next = (*state * 1103515245u + 12345u) & 0x7FFFFFFFu;
    *state = next;
    return static_cast<A_long>(next);
}

namespace quorvel_pixel {

template <class Depth>
PF_Err ApplyVerticalJitterT(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                            double vertical_jitter)
{
    using Pixel = typename Depth::Pixel;
    // The threshold is inclusive, unlike the other passes' (a value of
    // exactly 0.01 runs, with d = 0).
    if (!(vertical_jitter >= 0.01) || state == nullptr) return PF_Err_NONE;

    const Extent image = ExtentOf<Pixel>(output);
    ScratchBlock block;
    if (!TakeScratchBlock(in_data, image, &block)) return PF_Err_OUT_OF_MEMORY;

    // In 64 bits, so that 2d + 1 and the offsets cannot overflow for any d.
    const int64_t d = WholePixels(vertical_jitter);
    const int64_t choices = 2 * d + 1;
    const int64_t last_row = image.rows - 1;
    const size_t row_bytes = static_cast<size_t>(image.cols) * sizeof(Pixel);
    // The rewritten rows a later row may still read: at most the d above it,
    // kept in a ring of d + 1 row slots at the start of the block (the row
    // being rewritten evicts one that no later row can ask for). Never more
    // slots than the image has rows. A window of a few rows stays in the
    // cache; a whole-image copy first went through memory twice more.
    const int64_t slots = d + 1 < image.rows ? d + 1 : image.rows;
    for (A_long y = 0; y < image.rows; ++y) {
        // One draw per row, also when nothing is copied.
        const int64_t offset = thread_safe_rand(state) % choices - d;
        int64_t source = y + offset;
        if (source < 0) source = 0;
        if (source > last_row) source = last_row;
        if (row_bytes == 0) continue;
        unsigned char* row = RowAt(image, y);
        // With one slot (d = 0, or one row) every row is its own source.
        if (slots > 1) std::memcpy(SlotAt(block, image, y % slots), row, row_bytes);
        if (source > y) {
            std::memcpy(row, RowAt(image, source), row_bytes);  // not rewritten yet
        } else if (source < y) {
            std::memcpy(row, SlotAt(block, image, source % slots), row_bytes);
        }
    }
    ReleaseScratchBlock(in_data, block);
    return PF_Err_NONE;
}

template PF_Err ApplyVerticalJitterT<Depth8>(const PF_InData*, PF_EffectWorld*, A_u_long*, double);
template PF_Err ApplyVerticalJitterT<Depth16>(const PF_InData*, PF_EffectWorld*, A_u_long*, double);
template PF_Err ApplyVerticalJitterT<DepthFloat>(const PF_InData*, PF_EffectWorld*, A_u_long*,
                                                 double);

}  // namespace quorvel_pixel

PF_Err ApplyVerticalJitter(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                           double verticalJitter)
{
    return quorvel_pixel::ApplyVerticalJitterT<quorvel_pixel::Depth8>(in_data, output, state,
                                                                      verticalJitter);
}

PF_Err ApplyVerticalJitter16(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                             double verticalJitter)
{
    return quorvel_pixel::ApplyVerticalJitterT<quorvel_pixel::Depth16>(in_data, output, state,
                                                                       verticalJitter);
}

PF_Err ApplyVerticalJitterFloat(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                                double verticalJitter)
{
    return quorvel_pixel::ApplyVerticalJitterT<quorvel_pixel::DepthFloat>(in_data, output, state,
                                                                          verticalJitter);
}
