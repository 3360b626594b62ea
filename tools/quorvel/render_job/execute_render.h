// One render, from its options to the files in place: the run behind
// quorvel render, which the demo drives with options and hooks of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

// Extra work around a run, for the demo.
struct RenderHooks {
    // Paths the run will also create; refused like OUTPUT when they exist.
    std::vector<std::string> extra_targets;
    std::function<void(A_long frame, const ohost::World&)> tap;
    // Called once every frame is rendered, before anything is put into
    // place: writes further files to temporary names and adds them, so they
    // are put into place together with the output. False with a reason.
    std::function<bool(Placement*, std::string*)> finish;
};

// Renders; prints its errors and warnings itself, one line each.
// Returns the exit status: 0 done, 1 failed, 2 bad command line.
int ExecuteRender(const RenderOptions& options, const RenderHooks& hooks);

}  // namespace quorvel
