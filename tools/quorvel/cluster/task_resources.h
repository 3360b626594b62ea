// What each task of a cluster render asks Slurm for: its CPUs, and the
// memory a render of the clip holds at most.
#pragma once

#include <cstdint>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

// The memory one render needs, in MiB, from its bound on frames held:
// `back + ahead + 2 threads + 1` input frames and `2 threads + 1` output
// frames at the render depth, plus a fixed allowance for the program, the
// module and the codecs.
int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead);

struct TaskResources {
    int threads = 4;
    int64_t memory_mib = 0;
};

// Each task renders with --threads, or 4 without it (a render would take
// every core of its node, and the memory asked for would not hold); its
// memory follows from the frames its render of `width` x `height` at
// `depth` and `rate` holds, with the Frame Delay and FPS Override given
// and the module's defaults for the others. False with a one-line reason
// when the module cannot say them.
bool EstimateTaskResources(const RenderOptions& options, A_long width, A_long height,
                           ohost::Depth depth, Rate rate, TaskResources* resources,
                           std::string* error);

}  // namespace quorvel
