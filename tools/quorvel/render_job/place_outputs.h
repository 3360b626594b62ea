// A render's fifth stage: its finished files put into place, all of them
// or none (see files/placement.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

// Before anything else: what killed renders left in OUTPUT's folder is
// finished or undone, and their files removed (see files/render_journal.h),
// with one line for each on stderr.
void SettleKilledRenders(const std::string& output);

// Adds the writer's files to `placement`, lets `finish` (when set) add
// files of its own, and puts them all into place, replacing existing files
// only with --overwrite. False with a one-line reason, everything as it was
// before.
bool PlaceOutputs(const std::function<bool(Placement*, std::string*)>& finish,
                  const RenderOutputs& out, Placement* placement, std::string* error);

// With --save-look, writes the controls in effect as a look (`defs`, the
// module's definitions, give the defaults it lists) at a temporary name and
// adds it to `placement`, to be put into place with the render's outputs.
// False with a one-line reason.
bool SaveLook(const RenderOptions& options, const std::vector<PF_ParamDef>& defs,
              Placement* placement, std::string* error);

}  // namespace quorvel
