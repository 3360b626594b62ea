// quorvel slurm --status OUTPUT: where a cluster job stands, from its chunk
// folder and what Slurm says of the jobs submitted for it.
#pragma once

#include <string>

namespace quorvel {

// Prints which chunks are done, pending, running, failed (with the task's
// state and log) or missing, and how the join went; 0, or 1 when there is
// no such job to look at.
int PrintJobStatus(const std::string& output);

}  // namespace quorvel
