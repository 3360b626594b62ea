// Frame timing: the two host times at which a render takes its source
// frames. Pure functions of integers, shared by the render driver and the
// smart pre-render so that both name exactly the same frames.
#pragma once

#include "api/effect_api.h"

// Moves `time` (host units, time_scale per second) to the nearest point of a
// grid with one point every time_scale / fps units, halves going up; the
// grid time is truncated toward zero. fps 24.0 exactly, and an fps that is
// not greater than 0 (NaN included), leave the time unchanged.
A_long SnapTimeToFps(A_long time, A_u_long time_scale, double fps);

// Steps frameDelay host frames (time_step each) back from the snapped current
// time, stops at time 0, and snaps the result to the same grid.
A_long DelayedSourceTime(A_long snappedCurrentTime, int frameDelay, A_long time_step,
                         A_u_long time_scale, double fps);
