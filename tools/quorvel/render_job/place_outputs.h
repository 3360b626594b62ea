// A render's fifth stage: its finished files put into place, all of them
// or none (see files/placement.h).
#pragma once

#include <functional>
#include <string>

#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/render_job/plan_outputs.h"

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

}  // namespace quorvel
