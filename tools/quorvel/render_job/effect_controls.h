// The effect's seven controls as the command line names them (--frame-delay,
// --blend...): their values as given, checked when the command line is read
// and set on the module's parameters when the render starts. Ranges and
// defaults are not repeated here: they are read from the module's own
// definitions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "offline/host.h"

namespace quorvel {

enum class ControlKind { kInteger, kPopup, kFloat };

struct Control {
    const char* option;
    int index;         // the module's parameter index, 1..7
    const char* name;  // as the module defines it
    ControlKind kind;
};

// The control named `option` ("frame-delay"), or null.
const Control* FindControl(const std::string& option);

// The command-line name of control `index` (1..7): "frame-delay"...
std::string ControlOption(int index);

// Reads a control's value as given: a whole number, a number, or for the
// popup normal, add, screen or the choice's number. False, with what was
// expected ("a number"), when the text is none of them.
bool ControlValue(const Control& control, const std::string& text, double* value,
                  std::string* expected = nullptr);

// Checks that the module's parameters are the controls the command names;
// false with a one-line reason.
bool CheckControlDefinitions(const std::vector<PF_ParamDef>& defs, std::string* error);

// Sets the values given (parameter index -> text, checked by ControlValue)
// on `host`'s parameters, with a warning for each value outside its
// definition's range (the effect clamps it). `delay` and `fps_override`
// come back as the render will use them: the given values, or the
// definitions' defaults.
void ApplyControls(const std::map<int, std::string>& controls, const std::vector<PF_ParamDef>& defs,
                   ohost::Host* host, double* delay, double* fps_override);

}  // namespace quorvel
