/*
 * Works out a task's thread count and memory before anything is rendered. EstimateTaskResources
 * loads the effect module and sets it up just far enough to read its parameters, turns delay and
 * frame rate into a window of input frames around the current one, and hands that window to
 * RenderMemoryMiB. The arithmetic there is kept apart from the module and depends on its arguments
 * alone.
 */
#include "tools/quorvel/cluster/task_resources.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "tools/quorvel/pipeline/source_window.h"

namespace quorvel {

int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead)
{
    // Widened before multiplying, so that large frames do not overflow a 32-bit product.
    const int64_t pixels = int64_t{width} * height;
    const int64_t bytes_per_pixel = depth == ohost::Depth::k8    ? 4
                                    : depth == ohost::Depth::k16 ? 8
                                                                 : 16;
    const int64_t held = int64_t{back} + ahead + 2 * int64_t{threads} + 1  // input frames
                         + 2 * int64_t{threads} + 1;                       // output frames
    // The codecs keep frames of their own: the decoder's frame threads and
    // the H.264 encoder's look-ahead (40 frames at the preset used), at up to
    // 8 bytes a pixel.
    const int64_t codec = (int64_t{threads} + 48) * pixels * 8;
    const int64_t fixed = int64_t{256} << 20;
    const int64_t total = held * pixels * bytes_per_pixel + codec + fixed;
    // Rounds up to a whole MiB. At 1920x1080, 8 bits, 4 threads and no window, 18 frames held, the
    // codecs and the fixed part come to 1,280,352,256 bytes, just over 1221 MiB, so 1222 is
    // returned.
    return (total + (int64_t{1} << 20) - 1) >> 20;
}

bool EstimateTaskResources(const RenderOptions& o, A_long width, A_long height, ohost::Depth depth,
                           Rate rate, TaskResources* resources, std::string* error)
{
    std::string module_path = o.module.empty() ? ohost::DefaultModulePath() : o.module;
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(module_path, error);
    if (!module) return false;
    ohost::Host host(module->effect_main());
    if (host.Send(PF_Cmd_GLOBAL_SETUP) || host.Send(PF_Cmd_PARAMS_SETUP)) {
        *error = "the effect failed to set up";
        return false;
    }
    const std::vector<PF_ParamDef> defs = host.ParamDefs();
    // The code below reads entries 0 and 3 through different union members, so their count and
    // types must be checked first.
    if (defs.size() < 4 || defs[0].param_type != PF_Param_SLIDER ||
        defs[3].param_type != PF_Param_FLOAT_SLIDER) {
        *error = "the module's parameters are not the expected ones";
        return false;
    }
    double delay = defs[0].u.sd.value, fps_override = defs[3].u.fs_d.value;
    // Controls are numbered from 1 and defs from 0: control 1 overrides defs[0], control 4
    // overrides defs[3].
    if (o.controls.count(1)) delay = std::strtod(o.controls.at(1).c_str(), nullptr);
    if (o.controls.count(4)) fps_override = std::strtod(o.controls.at(4).c_str(), nullptr);
    A_long back = 0, ahead = 0;
    SourceWindow(delay, fps_override, defs[0], defs[3], TimeBaseFor(rate), &back, &ahead);
    host.Send(PF_Cmd_GLOBAL_SETDOWN);
    // Must be settled before the memory, which grows with the threads.
    resources->threads = o.threads > 0 ? o.threads : 4;
    resources->memory_mib = RenderMemoryMiB(width, height, depth, resources->threads, back, ahead);
    return true;
}

}  // namespace quorvel
