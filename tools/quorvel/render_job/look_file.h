// Looks: the controls of a render kept in a small TOML file, one key per
// control, spelt as its option, the value as the option takes it:
//
//   # A quiet tape wobble
//   frame-delay = "2"
//   rgb-shift = "1.5"
//   vertical-jitter = "0@0,1.5@12,0.5@24"
//
// Values are strings (plain values or keys, control_keys.h); a hand-written
// plain number is taken as well. A control the file leaves out keeps the
// effect's default.
#pragma once

#include <string>
#include <vector>

#include "api/effect_api.h"
#include "tools/quorvel/render_job/effect_controls.h"

namespace quorvel {

// Reads the look at `path`, checking every value as its option would be
// checked. False with one line naming the file, the line and what is wrong
// ("vhs.look:3: 'rgb-shfit' is not a control (...)"). Needs the TOML
// reader; a build without it says so.
bool ReadLook(const std::string& path, ControlTexts* controls, std::string* error);

// The text of a look holding `controls`, in parameter order; each control
// not among them is written as a comment with its default (`defs`, the
// module's definitions in parameter order), so the file lists every control
// and still leaves those at their defaults exactly as the effect defines
// them.
std::string LookText(const ControlTexts& controls, const std::vector<PF_ParamDef>& defs);

}  // namespace quorvel
