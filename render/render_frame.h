// The render driver: one frame of the effect, from the parameter values and
// the input layer to the finished output image.
#pragma once

#include "api/effect_api.h"
#include "host/params.h"

// Renders the frame at in_data->current_time into output. params[1..7] hold
// the control values (params[0] is never read: the input layer is checked out
// here, at the snapped source times). out_data is not used.
PF_Err RenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

// The host times of a render's two source frames: the current time snapped
// to the FPS Override, and the delayed time stepped back from it (equal to
// the current one at Frame Delay 0, where no delayed frame is taken).
struct SourceTimes {
    A_long current;
    A_long delayed;
};
SourceTimes FrameSourceTimes(A_long current_time, A_long time_step, A_u_long time_scale,
                             const RenderSettings& settings);

// The frame from source images already in hand, for any host that holds
// its frames itself: at Frame Delay 0 the host's copy of `current` (delayed
// is not read), otherwise the pass sequence of the output's depth, the
// jitter seeded from in_data's current_time and effect_ref.
PF_Err RenderSources(const PF_InData* in_data, const RenderSettings& settings,
                     PF_EffectWorld* current, const PF_EffectWorld* delayed,
                     PF_EffectWorld* output);

// The pass sequence of one pixel depth on the output image: interlaced
// composite, RGB channel shift, pixelate, vertical jitter. `state` is the
// render's jitter generator state.
PF_Err RenderPasses(const PF_InData* in_data, const PF_EffectWorld* current,
                    const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                    A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                    double verticalJitter);
PF_Err RenderPasses16(const PF_InData* in_data, const PF_EffectWorld* current,
                      const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                      A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                      double verticalJitter);
PF_Err RenderPassesFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                         const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                         A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                         double verticalJitter);
