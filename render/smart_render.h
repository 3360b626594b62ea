// The SmartFX pair: the pre-render announces the input frames a render will
// use, the render checks out the output and the control values and hands
// them to RenderFrame.
#pragma once

#include "api/effect_api.h"

// Checkout IDs under which the pre-render announces the input layer: at the
// current source time, and at the delayed source time (Frame Delay above 0).
constexpr A_long CURRENT_CHECKOUT_ID = 0;
constexpr A_long DELAYED_CHECKOUT_ID = 8;

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
