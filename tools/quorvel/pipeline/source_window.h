// The frame cache's window: how far around a frame the effect may reach
// into the source.
#pragma once

#include "offline/host.h"
#include "offline/keyframes.h"
#include "tools/quorvel/footage/rate.h"

namespace quorvel {

// How many source frames before (`back`) and after (`ahead`) a frame a render
// may need, for the Frame Delay and FPS Override values given (clamped to
// their definitions' ranges) at time base `tb`.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead);
// The same for controls that move: the window of the longest delay and the
// slowest FPS Override their curves reach, within which every frame's needs
// lie.
void SourceWindow(const ohost::Keyframes& delay, const ohost::Keyframes& fps,
                  const PF_ParamDef& delay_def, const PF_ParamDef& fps_def, TimeBase tb,
                  A_long* back, A_long* ahead);

}  // namespace quorvel
