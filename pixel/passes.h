// The pass templates behind the entry points of pixel.h, one per pass over
// the depth traits of kernels.h (Depth8, Depth16, DepthFloat). The passes
// with vectorised row loops also take the instruction set to run them under
// (isa.h): the entry points pass FastestIsa(), the tests each instruction
// set the processor supports. Pixelate and the jitter move whole rows with
// memcpy and have nothing to choose. The row steps the passes share are in
// steps.h.
#pragma once

#include "api/effect_api.h"
#include "pixel/isa.h"

namespace quorvel_pixel {

template <class Depth>
void ComposeInterlacedT(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                        PF_EffectWorld* output, A_long mode, double opacity, Isa isa);

template <class Depth>
void ApplyRGBShiftT(const PF_InData* in_data, PF_EffectWorld* output, double rgb_shift, Isa isa);

template <class Depth>
PF_Err ApplyPixelateT(PF_EffectWorld* output, double pixel_size);

// The composite, the channel shift and pixelate in one sweep over bands of
// rows (frame.cpp): the output, the host calls and the handling of a
// refused scratch block are those of the three passes called in turn.
template <class Depth>
void ComposeShiftPixelateT(const PF_InData* in_data, const PF_EffectWorld* current,
                           const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long mode,
                           double opacity, double rgb_shift, double pixel_size, Isa isa);

// The four passes in one sweep (frame.cpp): the three above, then the
// vertical jitter, each output row written once; the output, the host
// calls, the generator state and the result or exception are those of the
// four passes called one by one (with a callback that throws too: the
// frame stops where the passes would have stopped).
template <class Depth>
PF_Err ComposeShiftPixelateJitterT(const PF_InData* in_data, const PF_EffectWorld* current,
                                   const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                   A_long mode, double opacity, double rgb_shift, double pixel_size,
                                   A_u_long* state, double vertical_jitter, Isa isa);

template <class Depth>
PF_Err ApplyVerticalJitterT(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                            double vertical_jitter);

}  // namespace quorvel_pixel
