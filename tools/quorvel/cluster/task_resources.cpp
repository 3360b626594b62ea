#include "tools/quorvel/cluster/task_resources.h"

#include <vector>

#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/effect_controls.h"

namespace quorvel {

int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead)
{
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
    return (total + (int64_t{1} << 20) - 1) >> 20;
}

bool EstimateTaskResources(const RenderOptions& o, A_long width, A_long height, ohost::Depth depth,
                           const KeyClock& clock, TaskResources* resources, std::string* error)
{
    std::vector<PF_ParamDef> defs;
    A_long back = 0, ahead = 0;
    if (!ReadControlDefinitions(o.module, &defs, error) ||
        !ControlsSourceWindow(o.controls, defs, clock, &back, &ahead, error)) {
        return false;
    }
    resources->threads = o.threads > 0 ? o.threads : 4;
    resources->memory_mib = RenderMemoryMiB(width, height, depth, resources->threads, back, ahead);
    return true;
}

}  // namespace quorvel
