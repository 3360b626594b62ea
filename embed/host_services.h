// What a host that runs the effect in its own process gives the passes:
// handles and the copy on plain heap memory, 16-bit pixel access for the
// worlds that are 16-bit, and the controls as the module itself defines
// them. Shared by the frei0r, MLT and GStreamer filters, so all hand the
// passes the same services. Every world here has packed rows, so its
// bytes per pixel (rowbytes / width) say its depth.
#pragma once

#include <cstdint>

#include "api/effect_api.h"
#include "host/params.h"

namespace quorvel_embed {

// The handle suite and the copy: malloc'd blocks, and rows of pixels of
// the source's depth.
PF_Handle NewHandle(A_u_longlong size);
void* LockHandle(PF_Handle handle);
void UnlockHandle(PF_Handle handle);
void DisposeHandle(PF_Handle handle);
PF_Err CopyWorld(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*);
// The pixels of a 16-bit world, null for any other, so the render picks
// the passes of the world's depth.
PF_Err PixelData16(PF_EffectWorld* world, PF_PixelPtr, PF_Pixel16** pixel_out);

// Fills `utils` with the services above and nothing else.
void InitUtils(PF_UtilCallbacks* utils);

// defs[1..7]: the controls as the module's parameter set-up adds them, with
// their ranges, defaults and current values at the defaults. defs[0] stays
// zeroed.
void ReadDefinitions(PF_ParamDef defs[PARAM_COUNT]);

// The span of a control's values: a slider's valid range, a popup's 1 to
// its number of choices, a float slider's valid range.
void Range(const PF_ParamDef& def, double* lo, double* hi);

// For a filter that keeps the frames that passed: the frame whose span
// holds host time `time` (floor(time / time_step)), as the quorvel command
// picks it, and how many frames before the current one a render under
// `settings` can take a source from on the clock of time_scale and
// time_step (the delay and one step of FPS Override's grid, rounded up,
// and two more), so the frames further back can go.
int64_t FrameAt(A_long time, A_long time_step);
int64_t FramesReached(const RenderSettings& settings, A_u_long time_scale, A_long time_step);

// An 8-bit world over `pixels`, rows packed.
PF_EffectWorld WorldOf(PF_Pixel* pixels, A_long width, A_long height);
// A 16-bit world over `pixels` (white 32768), rows packed.
PF_EffectWorld WorldOf16(PF_Pixel16* pixels, A_long width, A_long height);

}  // namespace quorvel_embed
