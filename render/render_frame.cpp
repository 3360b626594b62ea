#include "render/render_frame.h"

#include <cstdint>
#include <cstring>

#include "host/params.h"
#include "pixel/pixel.h"
#include "render/timing.h"

namespace {

// The passes of one depth, so that the sequence and its guards are written
// once for the three depths.
//
// The four passes run as one sweep over bands of rows: with the jitter
// (ComposeShiftPixelateJitter) each output row is written once, from the
// composed, shifted and pixelated rows of its band window, so the frame
// goes through memory once; without it the first three passes make the
// sweep alone (ComposeShiftPixelate). That matters most where the image is
// far larger than the cache (docs/performance.md). The output, the host's
// handle calls and their order, and the outcome when a scratch block is
// refused are those of the four passes called one by one: the shift's
// block is released before the jitter asks for its own.
struct PassSet {
    void (*compose_shift_pixelate)(const PF_InData*, const PF_EffectWorld*, const PF_EffectWorld*,
                                   PF_EffectWorld*, A_long, double, double, double);
    PF_Err (*with_jitter)(const PF_InData*, const PF_EffectWorld*, const PF_EffectWorld*,
                          PF_EffectWorld*, A_long, double, double, double, A_u_long*, double);
};

constexpr PassSet kPasses8{&ComposeShiftPixelate, &ComposeShiftPixelateJitter};
constexpr PassSet kPasses16{&ComposeShiftPixelate16, &ComposeShiftPixelateJitter16};
constexpr PassSet kPassesFloat{&ComposeShiftPixelateFloat, &ComposeShiftPixelateJitterFloat};

// Below this the jitter would leave the image as it is; a strict double
// comparison, so a NaN skips the pass. (Pixelate's, 1.01, is tested by the
// sweep, as the pass itself does.)
constexpr double kJitterThreshold = 0.01;

PF_Err RunPasses(const PassSet& passes, const PF_InData* in_data, const PF_EffectWorld* current,
                 const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                 A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                 double verticalJitter)
{
    // The shift tests its own threshold and never fails: without scratch
    // memory the frame simply goes without it. Pixelate never fails either,
    // so only the jitter can fail the frame.
    if (verticalJitter > kJitterThreshold) {
        return passes.with_jitter(in_data, current, delayed, output, blendMode, scanlineOpacity,
                                  rgbShift, pixelSize, state, verticalJitter);
    }
    passes.compose_shift_pixelate(in_data, current, delayed, output, blendMode, scanlineOpacity,
                                  rgbShift, pixelSize);
    return PF_Err_NONE;
}

enum class Depth { k8, k16, kFloat };

// The output alone decides the depth; the sources are taken to match it.
Depth OutputDepth(const PF_InData* in_data, PF_EffectWorld* output)
{
    PF_Pixel16* pixels16 = nullptr;
    // Only the pointer counts: a host that reports an error here has still
    // told us whether the world is 16-bit.
    (void)in_data->utils->get_pixel_data16(output, nullptr, &pixels16);
    if (pixels16 != nullptr) return Depth::k16;
    // A float pixel is 16 bytes. An output without columns writes nothing
    // whatever its depth, and must not reach the division.
    if (output->width > 0 && output->rowbytes / output->width == 16) return Depth::kFloat;
    return Depth::k8;
}

// The jitter's start state: the unsnapped time, so that timeline frames that
// show the same source frames under an FPS override still tear differently,
// plus the instance, so that two instances differ. Unsigned, wrapping.
A_u_long JitterSeed(const PF_InData* in_data)
{
    return static_cast<A_u_long>(in_data->current_time) +
           static_cast<A_u_long>(reinterpret_cast<uintptr_t>(in_data->effect_ref));
}

}  // namespace

PF_Err RenderPasses(const PF_InData* in_data, const PF_EffectWorld* current,
                    const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                    A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                    double verticalJitter)
{
    return RunPasses(kPasses8, in_data, current, delayed, output, blendMode, state, rgbShift,
                     scanlineOpacity, pixelSize, verticalJitter);
}

PF_Err RenderPasses16(const PF_InData* in_data, const PF_EffectWorld* current,
                      const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                      A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                      double verticalJitter)
{
    return RunPasses(kPasses16, in_data, current, delayed, output, blendMode, state, rgbShift,
                     scanlineOpacity, pixelSize, verticalJitter);
}

PF_Err RenderPassesFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                         const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                         A_u_long* state, double rgbShift, double scanlineOpacity, double pixelSize,
                         double verticalJitter)
{
    return RunPasses(kPassesFloat, in_data, current, delayed, output, blendMode, state, rgbShift,
                     scanlineOpacity, pixelSize, verticalJitter);
}

SourceTimes FrameSourceTimes(A_long current_time, A_long time_step, A_u_long time_scale,
                             const RenderSettings& settings)
{
    SourceTimes times;
    times.current = SnapTimeToFps(current_time, time_scale, settings.fpsOverride);
    times.delayed = times.current;
    if (settings.frameDelay != 0) {
        times.delayed = DelayedSourceTime(times.current, settings.frameDelay, time_step, time_scale,
                                          settings.fpsOverride);
    }
    return times;
}

PF_Err RenderSources(const PF_InData* in_data, const RenderSettings& settings,
                     PF_EffectWorld* current, const PF_EffectWorld* delayed, PF_EffectWorld* output)
{
    // No delayed frame: the effect is the (time-snapped) input as it is.
    if (settings.frameDelay == 0) {
        return in_data->utils->copy(in_data->effect_ref, current, output, nullptr, nullptr);
    }
    A_u_long state = JitterSeed(in_data);
    switch (OutputDepth(in_data, output)) {
        case Depth::k16:
            return RenderPasses16(in_data, current, delayed, output, settings.blendMode, &state,
                                  settings.rgbShift, settings.scanlineOpacity, settings.pixelSize,
                                  settings.verticalJitter);
        case Depth::kFloat:
            return RenderPassesFloat(in_data, current, delayed, output, settings.blendMode, &state,
                                     settings.rgbShift, settings.scanlineOpacity,
                                     settings.pixelSize, settings.verticalJitter);
        case Depth::k8:
            return RenderPasses(in_data, current, delayed, output, settings.blendMode, &state,
                                settings.rgbShift, settings.scanlineOpacity, settings.pixelSize,
                                settings.verticalJitter);
    }
    return PF_Err_NONE;  // unreachable: every depth is a case
}

PF_Err RenderFrame(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    PF_Err err = PF_Err_NONE;
    const RenderSettings settings = ReadRenderSettings(params);
    const PF_InteractCallbacks& inter = in_data->inter;
    const SourceTimes times =
        FrameSourceTimes(in_data->current_time, in_data->time_step, in_data->time_scale, settings);

    PF_ParamDef current;
    std::memset(&current, 0, sizeof(current));
    err = inter.checkout_param(in_data->effect_ref, PARAM_INPUT, times.current, in_data->time_step,
                               in_data->time_scale, &current);

    if (settings.frameDelay == 0) {
        if (err == PF_Err_NONE) {
            err = RenderSources(in_data, settings, &current.u.ld, nullptr, output);
        }
        // Checked in even after a failed checkout; nothing left to report it to.
        (void)inter.checkin_param(in_data->effect_ref, &current);
        return err;
    }

    PF_ParamDef delayed;
    std::memset(&delayed, 0, sizeof(delayed));
    if (err == PF_Err_NONE) {
        err = inter.checkout_param(in_data->effect_ref, PARAM_INPUT, times.delayed,
                                   in_data->time_step, in_data->time_scale, &delayed);
    }
    if (err == PF_Err_NONE) {
        err = RenderSources(in_data, settings, &current.u.ld, &delayed.u.ld, output);
    }

    // Both records go back on every path, the delayed one first; a record
    // whose checkout failed or never ran goes back zeroed. A check-in error
    // is reported only when nothing failed before it.
    PF_Err e = inter.checkin_param(in_data->effect_ref, &delayed);
    if (e != PF_Err_NONE && err == PF_Err_NONE) err = e;
    e = inter.checkin_param(in_data->effect_ref, &current);
    if (e != PF_Err_NONE && err == PF_Err_NONE) err = e;
    return err;
}
