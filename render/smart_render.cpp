#include "render/smart_render.h"

#include <cstring>

#include "host/params.h"
#include "render/render_frame.h"
#include "render/timing.h"

namespace {

// Checks out one control at the unsnapped current time into a freshly
// zeroed record, as RenderFrame's caller would see it.
PF_Err CheckoutControl(const PF_InData* in_data, PF_ParamIndex index, PF_ParamDef* def)
{
    std::memset(def, 0, sizeof(*def));
    return in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                         in_data->time_step, in_data->time_scale, def);
}

// The four edges of a rectangle, and nothing else of the record.
void CopyEdges(const PF_LRect& from, PF_LRect* to)
{
    to->left = from.left;
    to->top = from.top;
    to->right = from.right;
    to->bottom = from.bottom;
}

double ClampedFps(const PF_ParamDef& def)
{
    return ClampDouble(def.u.fs_d.value, kFpsOverrideMin, kFpsOverrideMax);
}

}  // namespace

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra)
{
    PF_Err err = PF_Err_NONE;
    const PF_InteractCallbacks& inter = in_data->inter;
    PF_CheckoutResult current_result;
    std::memset(&current_result, 0, sizeof(current_result));

    // The same clamped FPS Override and Frame Delay that RenderFrame will
    // read, through the same time functions, so the announced frames are
    // exactly the ones the render checks out.
    PF_ParamDef fps_def;
    err = CheckoutControl(in_data, PARAM_FPS_OVERRIDE, &fps_def);
    A_long current_time = in_data->current_time;
    if (err == PF_Err_NONE) {
        current_time =
            SnapTimeToFps(in_data->current_time, in_data->time_scale, ClampedFps(fps_def));
        err = inter.checkin_param(in_data->effect_ref, &fps_def);
    }
    // Both checkouts pass the host's own request record on as it is.
    if (err == PF_Err_NONE) {
        err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, CURRENT_CHECKOUT_ID,
                                        &extra->input->output_request, current_time,
                                        in_data->time_step, in_data->time_scale, &current_result);
    }

    PF_ParamDef delay_def;
    std::memset(&delay_def, 0, sizeof(delay_def));
    if (err == PF_Err_NONE) err = CheckoutControl(in_data, PARAM_FRAME_DELAY, &delay_def);
    if (err == PF_Err_NONE) {
        const A_long delay = ClampInt(delay_def.u.sd.value, kFrameDelayMin, kFrameDelayMax);
        if (delay > 0) {
            PF_ParamDef fps2_def;
            err = CheckoutControl(in_data, PARAM_FPS_OVERRIDE, &fps2_def);
            A_long delayed_time = 0;
            if (err == PF_Err_NONE) {
                delayed_time = DelayedSourceTime(current_time, delay, in_data->time_step,
                                                 in_data->time_scale, ClampedFps(fps2_def));
                err = inter.checkin_param(in_data->effect_ref, &fps2_def);
            }
            if (err == PF_Err_NONE) {
                PF_CheckoutResult delayed_result;
                std::memset(&delayed_result, 0, sizeof(delayed_result));
                err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT,
                                                DELAYED_CHECKOUT_ID, &extra->input->output_request,
                                                delayed_time, in_data->time_step,
                                                in_data->time_scale, &delayed_result);
            }
        }
        // The Frame Delay record goes back on every path past its checkout,
        // a failure of the delayed steps included, so no checkout outlives
        // the command; the first error stays the result.
        const PF_Err e = inter.checkin_param(in_data->effect_ref, &delay_def);
        if (err == PF_Err_NONE) err = e;
    }

    if (err == PF_Err_NONE) {
        // Only the current frame's rectangles: the delayed frame never
        // widens what the effect reports. Field by field: the host's records
        // may hold more than the four edges, and those are not ours to write.
        CopyEdges(current_result.result_rect, &extra->output->result_rect);
        CopyEdges(current_result.max_result_rect, &extra->output->max_result_rect);
    }
    return err;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra)
{
    PF_Err err = PF_Err_NONE;
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;

    // The announced current frame is checked out to complete the protocol;
    // RenderFrame takes its pixels through its own checkouts.
    err = extra->cb->checkout_layer_pixels(in_data->effect_ref, CURRENT_CHECKOUT_ID, &input);
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (err == PF_Err_NONE) {
        PF_ParamDef defs[PARAM_COUNT];
        PF_ParamDef* params[PARAM_COUNT];
        std::memset(defs, 0, sizeof(defs));
        for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &defs[i];
        // Entry 0 (the input layer) stays zeroed: RenderFrame never reads it.
        for (PF_ParamIndex i = PARAM_FRAME_DELAY; i < PARAM_COUNT && err == PF_Err_NONE; ++i) {
            err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                                in_data->time_step, in_data->time_scale, &defs[i]);
        }
        if (err == PF_Err_NONE) err = RenderFrame(in_data, out_data, params, output);
        // All seven go back, checked out or not; a check-in error has no one
        // left to report to.
        for (PF_ParamIndex i = PARAM_COUNT - 1; i >= PARAM_FRAME_DELAY; --i) {
            (void)in_data->inter.checkin_param(in_data->effect_ref, &defs[i]);
        }
    }
    return err;
}
