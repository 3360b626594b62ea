/*
 * Holds one table that ties each option name to its parameter index, and answers lookups from it
 * by scanning. The default's text comes from the module's definition instead, so the two meet only
 * through the index.
 */
#include "tools/quorvel/controls.h"

#include <cstdio>

namespace quorvel {

// Built once on first use and never changed, so pointers handed out by FindControl stay valid.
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

// The match is exact and without dashes: "rgb-shift" is found, "--rgb-shift" is not.
const Control* FindControl(const std::string& option)
{
    for (const Control& c : Controls()) {
        if (option == c.option) return &c;
    }
    return nullptr;
}

// An index outside the table gives an empty string.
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

std::string DefaultText(const PF_ParamDef& def)
{
    char text[64];
    switch (def.param_type) {
        case PF_Param_SLIDER: std::snprintf(text, sizeof text, "%d", def.u.sd.dephault); break;
        case PF_Param_POPUP:
            // Popup values count from 1; anything other than 1 or 2 reads as "screen".
            return def.u.pd.dephault == 1 ? "normal" : def.u.pd.dephault == 2 ? "add" : "screen";
        default:
            std::snprintf(text, sizeof text, "%.*f", def.u.fs_d.precision,
                          double(def.u.fs_d.dephault));
            break;
    }
    return text;
}

}  // namespace quorvel
