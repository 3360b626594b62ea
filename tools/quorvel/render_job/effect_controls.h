// The effect's seven controls as the command line and look files name them
// (--frame-delay, --blend...): a value read as a control of its kind, and
// the values as given (plain or keyed, control_keys.h) turned into the
// curves the host hands the module. Ranges and defaults are not repeated
// here: they are read from the module's own definitions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "offline/host.h"
#include "offline/keyframes.h"
#include "tools/quorvel/footage/rate.h"

namespace quorvel {

struct KeyClock;

enum class ControlKind { kInteger, kPopup, kFloat };

struct Control {
    const char* option;  // "rgb-shift": --rgb-shift, and its key in a look
    int index;           // the module's parameter index, 1..7
    const char* name;    // as the module defines it
    ControlKind kind;
};

// The seven, in parameter order.
const std::vector<Control>& Controls();
// The control named `option` ("frame-delay"), or null.
const Control* FindControl(const std::string& option);
// The command-line name of control `index` (1..7): "frame-delay"...
std::string ControlOption(int index);
// "frame-delay, blend, ..., scanline-opacity", for messages.
std::string ControlOptionList();

// Reads one value of a control of `kind`: a whole number, a number, or for
// the popup normal, add, screen (in any case) or the choice's number. False
// with what is wrong in a few words ("'x' is not a number"), and with
// `outside` set when it is a number out of the range a control holds.
bool ParsePlainValue(const std::string& text, ControlKind kind, double* value, std::string* error,
                     bool* outside = nullptr);

// A control's default as its option writes it: "3", "normal", "1.2", "25"
// (floats to the definition's display precision).
std::string DefaultText(const PF_ParamDef& def);

// Checks that the module's parameters are the controls the command names;
// false with a one-line reason.
bool CheckControlDefinitions(const std::vector<PF_ParamDef>& defs, std::string* error);

// The definitions of the seven controls of the module at `module_path` ("":
// the module beside the executable), read as a host reads them when it
// applies the effect (global and parameter set-up), and checked as above.
// The module is let go again, so only their numbers are to be read: no
// pointer in them. False with a one-line reason.
bool ReadControlDefinitions(const std::string& module_path, std::vector<PF_ParamDef>* defs,
                            std::string* error);

// Parameter index (1..7) -> the control's value as given (the command
// line's, or a look's).
using ControlTexts = std::map<int, std::string>;
// Parameter index (1..7) -> the control's value over the host's time.
using ControlCurves = std::map<int, ohost::Keyframes>;

// Every control's curve: those of `texts` with their keys on `clock`, the
// others at the definitions' defaults (`defs`, the module's, in parameter
// order). `warnings` gets a line for each value that goes outside its
// control's range (passed on all the same: the effect clamps it). False
// with a one-line reason when a value is malformed or its keys are out of
// order on this clock.
bool ControlCurvesFor(const ControlTexts& texts, const std::vector<PF_ParamDef>& defs,
                      const KeyClock& clock, ControlCurves* curves,
                      std::vector<std::string>* warnings, std::string* error);

// Hands `host` every control's curve.
void ApplyCurves(const ControlCurves& curves, ohost::Host* host);

// The frame cache's window (pipeline/source_window.h) for these curves: the
// longest Frame Delay and the slowest FPS Override they reach.
void CurvesSourceWindow(const ControlCurves& curves, const std::vector<PF_ParamDef>& defs,
                        TimeBase tb, A_long* back, A_long* ahead);

// The window of a render with `texts` on `clock`, as the render works it
// out, for those that plan one (the cluster's memory estimate). False with
// a one-line reason as ControlCurvesFor.
bool ControlsSourceWindow(const ControlTexts& texts, const std::vector<PF_ParamDef>& defs,
                          const KeyClock& clock, A_long* back, A_long* ahead, std::string* error);

}  // namespace quorvel
