// One task of a cluster job: quorvel slurm INPUT OUTPUT [options] --chunk N
// --task I, which the job array runs for each chunk (and any other farm can
// run anywhere). It renders chunk I as a one-machine render of those frames
// would, after making sure the chunk folder holds this very job, and leaves
// the chunk done (see chunk_folder.h).
#pragma once

#include "tools/quorvel/cluster/job_args.h"
#include "tools/quorvel/cluster/job_plan.h"

namespace quorvel {

// Runs task `args.task`; prints where, when and how it went (the task's
// log). The exit status: 0 done (or done already), 1 failed, 2 a task the
// job does not have.
int RunTask(const JobArgs& args, const JobPlan& plan);

}  // namespace quorvel
