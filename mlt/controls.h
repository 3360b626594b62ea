// The filter's properties: the effect's seven controls and the jitter's
// seed, by name and in the units the module's controls panel shows.
#pragma once

#include <framework/mlt.h>

#include "api/effect_api.h"
#include "host/params.h"

namespace quorvel_mlt {

// A control's property and the module's parameter it sets.
struct ControlProperty {
    const char* name;
    int id;  // PARAM_*
};

constexpr ControlProperty kControlProperties[] = {
    {"frame_delay", PARAM_FRAME_DELAY},        // frames, 0 to 15
    {"blend_mode", PARAM_BLEND_MODE},          // normal, add or screen
    {"pixel_size", PARAM_PIXEL_SIZE},          // pixels, 1 to 10
    {"fps_override", PARAM_FPS_OVERRIDE},      // frames per second, 1 to 60; 24 is none
    {"rgb_shift", PARAM_RGB_SHIFT},            // pixels, 0 to 50
    {"vertical_jitter", PARAM_VERTICAL_JITTER},  // rows, 0 to 50
    {"scanline_opacity", PARAM_SCANLINE_OPACITY},  // percent, 0 to 100
};

constexpr const char* kSeedProperty = "seed";

// controls[1..7]: the module's definitions (`defaults`) with the values the
// properties hold at `position` of `length` frames, keyframes interpolated
// as MLT interpolates them. A control whose property is not set, or holds
// no value this control takes, keeps the module's default. Frame Delay
// rounds to the nearest frame, halves up; Blend Mode takes normal, add or
// screen (any case) or the choice's number, 1 to 3.
void ReadControls(mlt_properties properties, int position, int length,
                  const PF_ParamDef defaults[PARAM_COUNT], PF_ParamDef controls[PARAM_COUNT]);

// The jitter's seed, the low 32 bits of the effect reference as the
// quorvel command's --seed sets them: 0 to 4294967295, 0 when not set. Not
// animated: it names the pattern, it is not a quantity.
A_u_long ReadSeed(mlt_properties properties);

}  // namespace quorvel_mlt
