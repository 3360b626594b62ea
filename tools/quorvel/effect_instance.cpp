#include "tools/quorvel/effect_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/quorvel/controls.h"

namespace quorvel {

EffectInstance::~EffectInstance()
{
    if (started_) host_->Finish();
}

bool EffectInstance::Start(const std::string& module_path, TimeBase clock, uint32_t seed,
                           std::string* error)
{
    module_ = ohost::Module::Load(module_path.empty() ? ohost::DefaultModulePath() : module_path,
                                  error);
    if (!module_) return false;
    host_ = std::make_unique<ohost::Host>(module_->effect_main());
    host_->instrumentation().SetRecording(false);  // a long render would pile up records
    host_->in_data().time_scale = clock.time_scale;
    host_->in_data().time_step = clock.time_step;
    // Low 32 bits exactly the seed; the high bits keep the reference from
    // ever being null.
    host_->SetEffectRef((uint64_t{0x51} << 32) | seed);
    if (PF_Err err = host_->Start()) {
        *error = "the effect failed to set up (error " + std::to_string(err) + ")";
        return false;
    }
    started_ = true;
    defs_ = host_->ParamDefs();
    for (const Control& c : Controls()) {
        const int want = c.kind == ControlKind::kInteger ? PF_Param_SLIDER
                         : c.kind == ControlKind::kPopup ? PF_Param_POPUP
                                                         : PF_Param_FLOAT_SLIDER;
        if (defs_.size() < size_t(c.index) || defs_[c.index - 1].param_type != want ||
            std::string(defs_[c.index - 1].name) != c.name) {
            *error = std::string("the module's parameter ") + std::to_string(c.index) +
                     " is not the expected '" + c.name + "'";
            return false;
        }
    }
    defs_.resize(Controls().size());
    return true;
}

namespace {

// The value a definition holds, and the range it is read within.
double DefinedValue(const PF_ParamDef& def, double* lo, double* hi)
{
    switch (def.param_type) {
        case PF_Param_SLIDER:
            *lo = def.u.sd.valid_min;
            *hi = def.u.sd.valid_max;
            return def.u.sd.value;
        case PF_Param_POPUP:
            *lo = 1;
            *hi = def.u.pd.num_choices;
            return def.u.pd.value;
        default:
            *lo = def.u.fs_d.valid_min;
            *hi = def.u.fs_d.valid_max;
            return def.u.fs_d.value;
    }
}

}  // namespace

bool EffectInstance::Curves(const ControlTexts& texts, const KeyClock& clock,
                            ControlCurves* curves, std::vector<std::string>* warnings,
                            std::string* error) const
{
    ControlCurves result;
    for (const Control& c : Controls()) {
        double lo = 0, hi = 0;
        const double dephault = DefinedValue(defs_[c.index - 1], &lo, &hi);
        auto it = texts.find(c.index);
        if (it == texts.end()) {
            result.emplace(c.index, ohost::Keyframes(dephault));
            continue;
        }
        ControlValue value;
        ohost::Keyframes keys;
        std::string why;
        if (!ParseControlValue(it->second, c.kind, &value, &why) ||
            !ToKeyframes(value, clock, &keys, &why)) {
            *error = "--" + std::string(c.option) + " " + it->second + ": " + why;
            return false;
        }
        if (keys.Lowest() < lo || keys.Highest() > hi) {
            char range[64];
            std::snprintf(range, sizeof range, " is outside %g to %g; the effect clamps it", lo, hi);
            warnings->push_back("--" + std::string(c.option) + " " + it->second + range);
        }
        result.emplace(c.index, keys);
    }
    *curves = std::move(result);
    return true;
}

void EffectInstance::Apply(const ControlCurves& curves)
{
    for (const auto& [index, keys] : curves) host_->SetParamKeys(index, keys);
}

// How many source frames before and after frame n a render can ask for:
// Frame Delay frames back, and FPS Override moves each source time up to
// one step of its grid (current time: half a step either way; delayed
// time: half a step more). Values are clamped as the effect clamps them.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead)
{
    delay = std::clamp(delay, double(delay_def.u.sd.valid_min), double(delay_def.u.sd.valid_max));
    fps = std::clamp(fps, double(fps_def.u.fs_d.valid_min), double(fps_def.u.fs_d.valid_max));
    double step_frames = 0;
    if (fps > 0) step_frames = double(tb.time_scale) / fps / double(tb.time_step);
    const double frames_per_second = double(tb.time_scale) / double(tb.time_step);
    // A module whose FPS Override could reach 0 would make the window
    // endless; past two seconds the cache decodes stragglers again instead.
    step_frames = std::min(step_frames, frames_per_second * 2 + 2);
    *back = static_cast<A_long>(std::ceil(delay + step_frames)) + 2;
    *ahead = static_cast<A_long>(std::ceil(step_frames / 2)) + 2;
}

void SourceWindow(const ControlCurves& curves, const std::vector<PF_ParamDef>& defs, TimeBase tb,
                  A_long* back, A_long* ahead)
{
    // The window grows with the delay and with the override's step (the
    // inverse of its rate), so the curves' extremes bound every frame's
    // needs. Frame Delay's keys are whole numbers, so the rounding between
    // them never goes past its highest key.
    double delay = 0, fps = 0, lo = 0, hi = 0;
    auto it = curves.find(1);
    delay = it != curves.end() ? it->second.Highest() : DefinedValue(defs[0], &lo, &hi);
    it = curves.find(4);
    fps = it != curves.end() ? it->second.Lowest() : DefinedValue(defs[3], &lo, &hi);
    SourceWindow(delay, fps, defs[0], defs[3], tb, back, ahead);
}

}  // namespace quorvel
