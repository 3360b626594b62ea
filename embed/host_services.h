// What a host that runs the effect in its own process gives the passes:
// handles and the copy on plain heap memory, no 16-bit pixel access (every
// image here is 8-bit), and the controls as the module itself defines them.
// Shared by the frei0r filter and the MLT filter, so both hand the passes
// the same services.
#pragma once

#include "api/effect_api.h"
#include "host/params.h"

namespace quorvel_embed {

// The handle suite and the copy: malloc'd blocks, and rows of 8-bit pixels.
PF_Handle NewHandle(A_u_longlong size);
void* LockHandle(PF_Handle handle);
void UnlockHandle(PF_Handle handle);
void DisposeHandle(PF_Handle handle);
PF_Err CopyWorld(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*);
// Says no world is 16-bit, so the render picks the 8-bit passes.
PF_Err NoPixelData16(PF_EffectWorld*, PF_PixelPtr, PF_Pixel16** pixel_out);

// Fills `utils` with the services above and nothing else.
void InitUtils(PF_UtilCallbacks* utils);

// defs[1..7]: the controls as the module's parameter set-up adds them, with
// their ranges, defaults and current values at the defaults. defs[0] stays
// zeroed.
void ReadDefinitions(PF_ParamDef defs[PARAM_COUNT]);

// The span of a control's values: a slider's valid range, a popup's 1 to
// its number of choices, a float slider's valid range.
void Range(const PF_ParamDef& def, double* lo, double* hi);

// An 8-bit world over `pixels`, rows packed.
PF_EffectWorld WorldOf(PF_Pixel* pixels, A_long width, A_long height);

}  // namespace quorvel_embed
