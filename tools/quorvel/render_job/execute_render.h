// quorvel render: options, checks and the run itself. The demo command
// drives the same run with options of its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/footage/rate.h"

namespace quorvel {

struct RenderOptions {
    std::string input, output;
    std::map<int, std::string> controls;  // parameter index (1..7) -> value as given
    int depth = 0;                        // 8, 16, 32, or 0 for the input's own
    bool smart = true;
    bool has_frames = false;
    int64_t frames_from = 0, frames_to = 0;  // as numbered in the input
    bool fps_given = false;
    Rate fps{24, 1};
    int threads = 0;  // 0: every core
    uint32_t seed = 0;
    std::string module;  // empty: the module beside the executable
    bool quiet = false;
    bool overwrite = false;
    bool stats = false;
    bool no_audio = false;
    std::string exr_layer;  // the OpenEXR layer to read; "": plain R, G, B, A
};

// Parses the arguments after "render": exactly INPUT and OUTPUT besides the
// options. False with a one-line reason.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* options,
                     std::string* error);
// Parses the options and returns the other arguments as they come; later
// values of an option replace earlier ones.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions* options,
                        std::vector<std::string>* positional, std::string* error);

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

// How many source frames before (`back`) and after (`ahead`) a frame a render
// may need, for the Frame Delay and FPS Override values given (clamped to
// their definitions' ranges) at time base `tb`.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead);

// The command-line name of control `index` (1..7): "frame-delay"...
std::string ControlOption(int index);

}  // namespace quorvel
