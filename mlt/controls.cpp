#include "mlt/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "embed/host_services.h"

namespace quorvel_mlt {

namespace {

// The popup value named by `text`, or 0 when it names none.
A_long BlendChoice(const char* text)
{
    static const char* const kNames[] = {"normal", "add", "screen"};
    for (A_long i = 0; i < 3; ++i) {
        if (strcasecmp(text, kNames[i]) == 0) return BLEND_NORMAL + i;
    }
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < BLEND_NORMAL || n > BLEND_SCREEN) return 0;
    return static_cast<A_long>(n);
}

}  // namespace

void ReadControls(mlt_properties properties, int position, int length,
                  const PF_ParamDef defaults[PARAM_COUNT], PF_ParamDef controls[PARAM_COUNT])
{
    std::memcpy(controls, defaults, sizeof(PF_ParamDef) * PARAM_COUNT);
    for (const ControlProperty& c : kControlProperties) {
        if (mlt_properties_get(properties, c.name) == nullptr) continue;
        PF_ParamDef& def = controls[c.id];
        if (def.param_type == PF_Param_POPUP) {
            const char* text = mlt_properties_anim_get(properties, c.name, position, length);
            const A_long choice = text != nullptr ? BlendChoice(text) : 0;
            if (choice != 0) def.u.pd.value = choice;
            continue;
        }
        const double value = mlt_properties_anim_get_double(properties, c.name, position, length);
        if (def.param_type == PF_Param_SLIDER) {
            // Clamped first, so the conversion is defined for any value; a
            // value that is not a number keeps the default.
            if (std::isnan(value)) continue;
            double lo = 0, hi = 0;
            quorvel_embed::Range(def, &lo, &hi);
            def.u.sd.value = static_cast<A_long>(std::floor(std::clamp(value, lo, hi) + 0.5));
        } else {
            // The render clamps float controls to their ranges itself.
            def.u.fs_d.value = value;
        }
    }
}

A_u_long ReadSeed(mlt_properties properties)
{
    return static_cast<A_u_long>(mlt_properties_get_int64(properties, kSeedProperty));
}

}  // namespace quorvel_mlt
