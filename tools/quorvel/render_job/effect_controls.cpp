/*
 * Ties the command line's control names to the module's parameters through one table. ControlValue
 * turns text into a number without looking at ranges, which are known only from the module's
 * definitions. CheckControlDefinitions has to succeed before ApplyControls runs, because
 * ApplyControls indexes the definitions and reads their union members on the strength of the table
 * alone.
 */
#include "tools/quorvel/render_job/effect_controls.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "tools/quorvel/render_job/option_values.h"

namespace quorvel {

namespace {

// Rows must stay in index order with no gaps, since ApplyControls finds a control as
// kControls[index - 1]. The names are compared with the module's own, so they must match exactly.
const Control kControls[] = {
    {"frame-delay", 1, "Frame Delay", ControlKind::kInteger},
    {"blend", 2, "Blend Mode", ControlKind::kPopup},
    {"pixel-size", 3, "Pixel Size", ControlKind::kFloat},
    {"fps-override", 4, "FPS Override", ControlKind::kFloat},
    {"rgb-shift", 5, "RGB Shift", ControlKind::kFloat},
    {"vertical-jitter", 6, "Vertical Jitter", ControlKind::kFloat},
    {"scanline-opacity", 7, "Scanline Opacity", ControlKind::kFloat},
};

std::string Lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes; hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The valid range of a control's value, from its definition.
void RangeOf(const Control& c, const PF_ParamDef& def, double* lo, double* hi)
{
    // Each kind reads a different member of the definition's union, so `c.kind` must agree with
    // the definition's param_type. Popup choices count from 1.
    if (c.kind == ControlKind::kPopup) {
        *lo = 1;
        *hi = def.u.pd.num_choices;
    } else if (c.kind == ControlKind::kInteger) {
        *lo = def.u.sd.valid_min;
        *hi = def.u.sd.valid_max;
    } else {
        *lo = def.u.fs_d.valid_min;
        *hi = def.u.fs_d.valid_max;
    }
}

}  // namespace

// The match is exact and case-sensitive. The pointer refers to the static table, so the caller
// never frees it.
const Control* FindControl(const std::string& option)
{
    for (const Control& c : kControls) {
        if (option == c.option) return &c;
    }
    return nullptr;
}

std::string ControlOption(int index)
{
    for (const Control& c : kControls) {
        if (c.index == index) return c.option;
    }
    return "";
}

bool ControlValue(const Control& control, const std::string& text, double* value,
                  std::string* expected)
{
    int64_t n = 0;
    if (control.kind == ControlKind::kPopup) {
        const std::string v = Lower(text);
        // Names match in any case, and their numbers are the popup's 1-based choices: "Screen"
        // gives 3, the same as typing "3".
        if (v == "normal" || v == "add" || v == "screen") {
            *value = v == "normal" ? 1 : v == "add" ? 2 : 3;
            return true;
        }
        // A number is accepted here even if the popup has no such choice; ApplyControls compares
        // it with num_choices later.
        if (ParseInteger(text, INT32_MIN, INT32_MAX, &n)) {
            *value = double(n);
            return true;
        }
        if (expected) *expected = "normal, add or screen";
        return false;
    }
    if (control.kind == ControlKind::kInteger) {
        if (ParseInteger(text, INT32_MIN, INT32_MAX, &n)) {
            *value = double(n);
            return true;
        }
        if (expected) *expected = "a whole number";
        return false;
    }
    if (ParseDouble(text, value)) return true;
    if (expected) *expected = "a number";
    return false;
}

bool CheckControlDefinitions(const std::vector<PF_ParamDef>& defs, std::string* error)
{
    for (const Control& c : kControls) {
        const int want = c.kind == ControlKind::kInteger ? PF_Param_SLIDER
                         : c.kind == ControlKind::kPopup ? PF_Param_POPUP
                                                         : PF_Param_FLOAT_SLIDER;
        // `defs` starts at parameter 1, so parameter n sits at n - 1. The size test comes first to
        // keep the lookups after it within bounds, and std::string makes the name test compare
        // characters, not pointers.
        if (defs.size() < size_t(c.index) || defs[c.index - 1].param_type != want ||
            std::string(defs[c.index - 1].name) != c.name) {
            *error = std::string("the module's parameter ") + std::to_string(c.index) +
                     " is not the expected '" + c.name + "'";
            return false;
        }
    }
    return true;
}

void ApplyControls(const std::map<int, std::string>& controls, const std::vector<PF_ParamDef>& defs,
                   ohost::Host* host, double* delay, double* fps_override)
{
    *delay = defs[0].u.sd.value;
    *fps_override = defs[3].u.fs_d.value;
    // `delay` and `fps_override` already hold the definitions' defaults, so a control missing from
    // the map leaves its default in place. Map keys must be 1 to 7.
    for (const auto& [index, text] : controls) {
        const Control& c = kControls[index - 1];
        double value = 0, lo = 0, hi = 0;
        // The result is not looked at, so the text must be one that ControlValue has already
        // accepted.
        ControlValue(c, text, &value);
        RangeOf(c, defs[index - 1], &lo, &hi);
        // A value outside the range only warns and is still passed to the host as given; the
        // bounds themselves are allowed.
        if (value < lo || value > hi) {
            std::fprintf(stderr,
                         "quorvel: warning: --%s %s is outside %g to %g; the effect clamps it\n",
                         c.option, text.c_str(), lo, hi);
        }
        host->SetParamValue(index, value);
        // Indices 1 and 4 are the Frame Delay and FPS Override rows, the same parameters whose
        // defaults were read from defs[0] and defs[3]; the two places must change together.
        if (index == 1) *delay = value;
        if (index == 4) *fps_override = value;
    }
}

}  // namespace quorvel
