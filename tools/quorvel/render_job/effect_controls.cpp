#include "tools/quorvel/render_job/effect_controls.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>

#include "tools/quorvel/pipeline/source_window.h"
#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/option_values.h"

namespace quorvel {

namespace {

std::string Lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes; hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value a control's definition holds, and the range it is read within.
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

const std::vector<Control>& Controls()
{
    static const std::vector<Control> controls = {
        {"frame-delay", 1, "Frame Delay", ControlKind::kInteger},
        {"blend", 2, "Blend Mode", ControlKind::kPopup},
        {"pixel-size", 3, "Pixel Size", ControlKind::kFloat},
        {"fps-override", 4, "FPS Override", ControlKind::kFloat},
        {"rgb-shift", 5, "RGB Shift", ControlKind::kFloat},
        {"vertical-jitter", 6, "Vertical Jitter", ControlKind::kFloat},
        {"scanline-opacity", 7, "Scanline Opacity", ControlKind::kFloat},
    };
    return controls;
}

const Control* FindControl(const std::string& option)
{
    for (const Control& c : Controls()) {
        if (option == c.option) return &c;
    }
    return nullptr;
}

std::string ControlOption(int index)
{
    for (const Control& c : Controls()) {
        if (c.index == index) return c.option;
    }
    return "";
}

std::string ControlOptionList()
{
    std::string list;
    for (const Control& c : Controls()) list += (list.empty() ? "" : ", ") + std::string(c.option);
    return list;
}

bool ParsePlainValue(const std::string& text, ControlKind kind, double* value, std::string* error,
                     bool* outside)
{
    // The host holds a whole-valued control in 32 bits.
    const std::string whole_range =
        " is outside " + std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX);
    int64_t n = 0;
    NumberRead read = NumberRead::kMalformed;
    switch (kind) {
        case ControlKind::kPopup: {
            const std::string v = Lower(text);
            if (v == "normal" || v == "add" || v == "screen") {
                *value = v == "normal" ? 1 : v == "add" ? 2 : 3;
                return true;
            }
            read = ReadInteger(text, INT32_MIN, INT32_MAX, &n);
            if (read == NumberRead::kRead) {
                *value = double(n);
                return true;
            }
            *error = "'" + text + "'" +
                     (read == NumberRead::kOutside ? whole_range : " is not normal, add or screen");
            if (outside) *outside = read == NumberRead::kOutside;
            return false;
        }
        case ControlKind::kInteger:
            read = ReadInteger(text, INT32_MIN, INT32_MAX, &n);
            if (read == NumberRead::kRead) {
                *value = double(n);
                return true;
            }
            *error = "'" + text + "'" +
                     (read == NumberRead::kOutside ? whole_range : " is not a whole number");
            if (outside) *outside = read == NumberRead::kOutside;
            return false;
        case ControlKind::kFloat:
            read = ReadDecimal(text, value);
            if (read == NumberRead::kRead) return true;
            *error = "'" + text + "'" +
                     (read == NumberRead::kOutside ? " is too large to hold"
                                                   : " is not a number (such as 4, -2 or 2.5)");
            if (outside) *outside = read == NumberRead::kOutside;
            return false;
    }
    return false;
}

std::string DefaultText(const PF_ParamDef& def)
{
    char text[64];
    switch (def.param_type) {
        case PF_Param_SLIDER: std::snprintf(text, sizeof text, "%d", def.u.sd.dephault); break;
        case PF_Param_POPUP:
            return def.u.pd.dephault == 1 ? "normal" : def.u.pd.dephault == 2 ? "add" : "screen";
        default:
            std::snprintf(text, sizeof text, "%.*f", def.u.fs_d.precision,
                          double(def.u.fs_d.dephault));
            break;
    }
    return text;
}

bool CheckControlDefinitions(const std::vector<PF_ParamDef>& defs, std::string* error)
{
    for (const Control& c : Controls()) {
        const int want = c.kind == ControlKind::kInteger ? PF_Param_SLIDER
                         : c.kind == ControlKind::kPopup ? PF_Param_POPUP
                                                         : PF_Param_FLOAT_SLIDER;
        if (defs.size() < size_t(c.index) || defs[c.index - 1].param_type != want ||
            std::string(defs[c.index - 1].name) != c.name) {
            *error = std::string("the module's parameter ") + std::to_string(c.index) +
                     " is not the expected '" + c.name + "'";
            return false;
        }
    }
    return true;
}

bool ReadControlDefinitions(const std::string& module_path, std::vector<PF_ParamDef>* defs,
                            std::string* error)
{
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(
        module_path.empty() ? ohost::DefaultModulePath() : module_path, error);
    if (!module) return false;
    ohost::Host host(module->effect_main());
    if (host.Send(PF_Cmd_GLOBAL_SETUP) || host.Send(PF_Cmd_PARAMS_SETUP)) {
        *error = "the effect failed to set up";
        return false;
    }
    *defs = host.ParamDefs();
    host.Send(PF_Cmd_GLOBAL_SETDOWN);
    if (!CheckControlDefinitions(*defs, error)) return false;
    defs->resize(Controls().size());
    return true;
}

bool ControlCurvesFor(const ControlTexts& texts, const std::vector<PF_ParamDef>& defs,
                      const KeyClock& clock, ControlCurves* curves,
                      std::vector<std::string>* warnings, std::string* error)
{
    ControlCurves result;
    for (const Control& c : Controls()) {
        double lo = 0, hi = 0;
        const double dephault = DefinedValue(defs[c.index - 1], &lo, &hi);
        auto it = texts.find(c.index);
        if (it == texts.end()) {
            result.emplace(c.index, ohost::Keyframes(dephault));
            continue;
        }
        KeyedValue value;
        ohost::Keyframes keys;
        std::string why;
        if (!ParseControlValue(it->second, c.kind, &value, &why) ||
            !ToKeyframes(value, clock, &keys, &why)) {
            *error = "--" + std::string(c.option) + " " + it->second + ": " + why;
            return false;
        }
        if (keys.Lowest() < lo || keys.Highest() > hi) {
            char range[80];
            std::snprintf(range, sizeof range, " is outside %g to %g; the effect clamps it", lo, hi);
            warnings->push_back("--" + std::string(c.option) + " " + it->second + range);
        }
        result.emplace(c.index, keys);
    }
    *curves = std::move(result);
    return true;
}

void ApplyCurves(const ControlCurves& curves, ohost::Host* host)
{
    for (const auto& [index, keys] : curves) host->SetParamKeys(index, keys);
}

void CurvesSourceWindow(const ControlCurves& curves, const std::vector<PF_ParamDef>& defs,
                        TimeBase tb, A_long* back, A_long* ahead)
{
    SourceWindow(curves.at(1), curves.at(4), defs[0], defs[3], tb, back, ahead);
}

bool ControlsSourceWindow(const ControlTexts& texts, const std::vector<PF_ParamDef>& defs,
                          const KeyClock& clock, A_long* back, A_long* ahead, std::string* error)
{
    ControlCurves curves;
    std::vector<std::string> warnings;  // the render says them
    if (!ControlCurvesFor(texts, defs, clock, &curves, &warnings, error)) return false;
    CurvesSourceWindow(curves, defs, clock.time_base, back, ahead);
    return true;
}

}  // namespace quorvel
