// What each task of a cluster render asks Slurm for: its CPUs, and the
// memory a render of the clip holds at most; and whether any node of the
// partition can give that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/cluster/job_plan.h"
#include "tools/quorvel/cluster/slurm_client.h"

namespace quorvel {

// The memory one render needs, in MiB, from its bound on frames held:
// `back + ahead + 2 threads + 1` input frames and `2 threads + 1` output
// frames at the render depth, plus a fixed allowance for the program, the
// module and the codecs.
int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead);

struct TaskResources {
    int threads = 4;         // the threads a task renders on
    int cpus = 4;            // the CPUs it asks for
    int64_t memory_mib = 0;  // the memory it asks for
};

// A task renders on --threads CPUs, or on those sbatch's --cpus-per-task
// gives it; without either it asks for 4, or as many as the partition's
// biggest node has when that is fewer (`nodes`, when sinfo could say).
// Its memory follows from the frames a render on that many threads holds,
// unless sbatch's --mem or --mem-per-cpu says otherwise.
TaskResources ChooseTaskResources(const RenderOptions& options, const SbatchRequest& sbatch,
                                  const JobPlan& plan, const std::vector<NodeSize>* nodes);

// "" when a node of `nodes` has the CPUs and memory `task` asks for;
// otherwise the line that says why the job would wait forever.
std::string NoNodeFits(const TaskResources& task, const std::vector<NodeSize>& nodes,
                       const std::string& partition);

// "" when a node of `nodes` may start a job (or sinfo lists none);
// otherwise the warning that every one is drained or down, so the job
// waits until one is back.
std::string NoNodeUp(const std::vector<NodeSize>& nodes, const std::string& partition);

}  // namespace quorvel
