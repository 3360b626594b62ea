// A render's fifth stage: its finished files put into place, all of them
// or none (see files/placement.h).
#pragma once

#include <functional>
#include <string>

#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/render_job/plan_outputs.h"

namespace quorvel {

// Adds the writer's files to `placement`, lets `finish` (when set) add
// files of its own, and puts them all into place, replacing existing files
// only with --overwrite. False with a one-line reason, everything as it was
// before.
bool PlaceOutputs(const std::function<bool(Placement*, std::string*)>& finish,
                  const RenderOutputs& out, Placement* placement, std::string* error);

}  // namespace quorvel
