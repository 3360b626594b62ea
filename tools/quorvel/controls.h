// The effect's seven controls as the command line, look files and sheets
// name them. Ranges and defaults are not repeated here: they are read from
// the module's own definitions.
#pragma once

#include <string>
#include <vector>

#include "api/effect_api.h"

namespace quorvel {

enum class ControlKind { kInteger, kPopup, kFloat };

struct Control {
    const char* option;  // "rgb-shift": --rgb-shift, and the key in a look
    int index;           // parameter index, 1..7
    const char* name;    // as the module defines it
    ControlKind kind;
};

// In parameter order.
const std::vector<Control>& Controls();
// Null for a name that is no control's.
const Control* FindControl(const std::string& option);
// The command-line name of control `index` (1..7): "frame-delay"...
std::string ControlOption(int index);
// "frame-delay, blend, ..., scanline-opacity", for messages.
std::string ControlOptionList();

// A control's default as its option writes it: "3", "normal", "1.2", "25"
// (floats to the definition's display precision).
std::string DefaultText(const PF_ParamDef& def);

}  // namespace quorvel
