// Vertical jitter: every row is replaced by a row at most d above or below
// it, d being the Vertical Jitter value to the nearest whole row, with the
// offset of each row drawn from the render's own generator. Rows are read
// from a whole-image copy in host memory so that no row is taken from one
// already rewritten. Without that memory the pass fails with
// PF_Err_OUT_OF_MEMORY, leaving image and generator state as they were.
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
    ScratchCopy copy;
    if (!TakeScratchCopy(in_data, image, &copy)) return PF_Err_OUT_OF_MEMORY;
    const Extent before = ExtentOfCopy(copy, image);

    // In 64 bits, so that 2d + 1 and the offsets cannot overflow for any d.
    const int64_t d = WholePixels(vertical_jitter);
    const int64_t choices = 2 * d + 1;
    const int64_t last_row = image.rows - 1;
    const size_t row_bytes = static_cast<size_t>(image.cols) * sizeof(Pixel);
    for (A_long y = 0; y < image.rows; ++y) {
        // One draw per row, also when nothing is copied.
        const int64_t offset = thread_safe_rand(state) % choices - d;
        int64_t source = y + offset;
        if (source < 0) source = 0;
        if (source > last_row) source = last_row;
        if (row_bytes > 0) std::memcpy(RowAt(image, y), RowAt(before, source), row_bytes);
    }
    ReleaseScratchCopy(in_data, copy);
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
