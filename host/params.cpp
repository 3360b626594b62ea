/*
 * Registers the effect's seven controls with the host and later turns their current values into a
 * clamped RenderSettings. ParamsSetup adds Frame Delay and Blend Mode, then walks the float slider
 * table; ReadRenderSettings fetches values by PARAM_ index and takes the float bounds from the
 * same table. Registration order therefore has to follow the PARAM_ numbering. Nothing is kept
 * between calls.
 */
#include "host/params.h"

#include <cstring>

A_long ClampInt(A_long v, A_long lo, A_long hi)
{
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double ClampDouble(double v, double lo, double hi)
{
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

namespace {

// A float slider's range and default as the controls panel shows them.
struct FloatSliderSpec {
    A_long id;
    const char* name;
    // The bounds are whole numbers, which float holds exactly, so the clamp in double uses precise
    // limits; defaults such as 1.1 do shift slightly when widened.
    float lo, hi, dephault;
    A_short precision;
    A_short display_flags;
};

// Rows are registered in this order after the first two controls, so they must stay in ascending
// PARAM_ order, 3 to 7.
constexpr FloatSliderSpec kFloatSliders[] = {
    {PARAM_PIXEL_SIZE, "Pixel Size", 1.0f, 10.0f, 1.2f, PF_Precision_TENTHS,
     PF_ValueDisplayFlag_NONE},
    {PARAM_FPS_OVERRIDE, "FPS Override", float(kFpsOverrideMin), float(kFpsOverrideMax), 25.0f,
     PF_Precision_INTEGER, PF_ValueDisplayFlag_NONE},
    {PARAM_RGB_SHIFT, "RGB Shift", 0.0f, 50.0f, 1.1f, PF_Precision_TENTHS,
     PF_ValueDisplayFlag_NONE},
    {PARAM_VERTICAL_JITTER, "Vertical Jitter", 0.0f, 50.0f, 0.0f, PF_Precision_TENTHS,
     PF_ValueDisplayFlag_NONE},
    {PARAM_SCANLINE_OPACITY, "Scanline Opacity", 0.0f, 100.0f, 28.0f, PF_Precision_INTEGER,
     PF_ValueDisplayFlag_PERCENT},
};

// The order matches BLEND_NORMAL, BLEND_ADD and BLEND_SCREEN, counted from 1, and the number of
// names must equal num_choices in ParamsSetup.
constexpr const char* kBlendModeChoices = "Normal|Add|Screen";

// The float slider of parameter `id`: its range is also the render's clamp,
// so the two cannot drift apart.
const FloatSliderSpec& FloatSlider(A_long id)
{
    for (const FloatSliderSpec& spec : kFloatSliders) {
        if (spec.id == id) return spec;
    }
    return kFloatSliders[0];  // unreachable: every float control is tabled
}

double ClampToSlider(PF_ParamDef* const params[], A_long id)
{
    const FloatSliderSpec& spec = FloatSlider(id);
    // An RGB Shift of 80 or infinity becomes 50, and -3 becomes 0.
    return ClampDouble(params[id]->u.fs_d.value, spec.lo, spec.hi);
}

void StartDef(PF_ParamDef* def, A_long id, PF_ParamType type, const char* name)
{
    // ParamsSetup reuses one definition for every control, so this clears what the previous one
    // left in the union. It also supplies the zero that ends a name cut short by strncpy.
    std::memset(def, 0, sizeof(*def));
    def->uu.id = id;
    def->param_type = type;
    // Bounded copy that always leaves a terminating zero.
    std::strncpy(def->name, name, sizeof(def->name) - 1);
}

PF_Err AddDef(PF_InData* in_data, PF_ParamDef* def)
{
    // The index -1 asks the host to append, so call order alone decides each control's position.
    return in_data->inter.add_param(in_data->effect_ref, -1, def);
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data)
{
    PF_ParamDef def;

    StartDef(&def, PARAM_FRAME_DELAY, PF_Param_SLIDER, "Frame Delay");
    def.u.sd.valid_min = def.u.sd.slider_min = kFrameDelayMin;
    def.u.sd.valid_max = def.u.sd.slider_max = kFrameDelayMax;
    def.u.sd.dephault = def.u.sd.value = 3;
    // The first refusal ends the set-up and is returned, leaving num_params unset.
    if (PF_Err err = AddDef(in_data, &def)) return err;

    StartDef(&def, PARAM_BLEND_MODE, PF_Param_POPUP, "Blend Mode");
    def.u.pd.num_choices = 3;
    def.u.pd.dephault = BLEND_NORMAL;
    def.u.pd.value = def.u.pd.dephault;
    def.u.pd.names = kBlendModeChoices;
    if (PF_Err err = AddDef(in_data, &def)) return err;

    for (const FloatSliderSpec& spec : kFloatSliders) {
        StartDef(&def, spec.id, PF_Param_FLOAT_SLIDER, spec.name);
        PF_FloatSliderDef& fs = def.u.fs_d;
        fs.valid_min = fs.slider_min = spec.lo;
        fs.valid_max = fs.slider_max = spec.hi;
        // The default is stored in single precision and widened, so Pixel
        // Size starts at 1.2000000476837158, exactly what the panel shows.
        fs.value = static_cast<double>(spec.dephault);
        // Narrowing back is exact, because the value was widened from a float.
        fs.dephault = static_cast<PF_FpShort>(fs.value);
        fs.precision = spec.precision;
        fs.display_flags = spec.display_flags;
        if (PF_Err err = AddDef(in_data, &def)) return err;
    }

    // Counts the input layer at index 0 as well as the seven controls added here, hence 8.
    out_data->num_params = PARAM_COUNT;
    return PF_Err_NONE;
}

RenderSettings ReadRenderSettings(PF_ParamDef* const params[])
{
    RenderSettings s;
    s.frameDelay = ClampInt(params[PARAM_FRAME_DELAY]->u.sd.value, kFrameDelayMin, kFrameDelayMax);
    // An out-of-range choice moves to the nearest end: 0 gives Normal, 7 gives Screen.
    s.blendMode = ClampInt(params[PARAM_BLEND_MODE]->u.pd.value, BLEND_NORMAL, BLEND_SCREEN);
    s.pixelSize = ClampToSlider(params, PARAM_PIXEL_SIZE);
    s.fpsOverride = ClampToSlider(params, PARAM_FPS_OVERRIDE);
    s.rgbShift = ClampToSlider(params, PARAM_RGB_SHIFT);
    s.verticalJitter = ClampToSlider(params, PARAM_VERTICAL_JITTER);
    s.scanlineOpacity = ClampToSlider(params, PARAM_SCANLINE_OPACITY);
    return s;
}
