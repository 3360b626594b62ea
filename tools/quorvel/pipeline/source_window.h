// The frame cache's window: how far around a frame the effect may reach
// into the source.
#pragma once

#include "offline/host.h"
#include "tools/quorvel/footage/rate.h"

namespace quorvel {

// How many source frames before (`back`) and after (`ahead`) a frame a render
// may need, for the Frame Delay and FPS Override values given (clamped to
// their definitions' ranges) at time base `tb`.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead);

}  // namespace quorvel
