#include "tools/quorvel/pipeline/source_window.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

// How many source frames before and after frame n a render can ask for:
// Frame Delay frames back, and FPS Override moves each source time up to
// one step of its grid (current time: half a step either way; delayed
// time: half a step more). Values are clamped as the effect clamps them.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead)
{
    delay = std::clamp(delay, double(delay_def.u.sd.valid_min), double(delay_def.u.sd.valid_max));
    fps = std::clamp(fps, double(fps_def.u.fs_d.valid_min), double(fps_def.u.fs_d.valid_max));
    double step_frames = 0;
    if (fps > 0) step_frames = double(tb.time_scale) / fps / double(tb.time_step);
    const double frames_per_second = double(tb.time_scale) / double(tb.time_step);
    // A module whose FPS Override could reach 0 would make the window
    // endless; past two seconds the cache decodes stragglers again instead.
    step_frames = std::min(step_frames, frames_per_second * 2 + 2);
    *back = static_cast<A_long>(std::ceil(delay + step_frames)) + 2;
    *ahead = static_cast<A_long>(std::ceil(step_frames / 2)) + 2;
}

}  // namespace quorvel
