// Submitting a cluster job: a job array of the chunks not done yet, then
// the join, which waits for the whole array (and for whatever the user's
// own dependencies name). A submission that fails halfway takes back what
// it submitted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/slurm_client.h"

namespace quorvel {

struct Submission {
    std::string script, logs;              // absolute
    SbatchRequest sbatch;                  // every job's own sbatch arguments
    std::vector<std::string> join_sbatch;  // the join's besides
    std::vector<std::string> after;        // jobs to wait for (--after)
    int64_t max_tasks = 0;
    bool parsable = false;  // print only the job numbers
};

// Submits what `job` still needs; says so on stdout (the job numbers, or
// that the output is complete). 0, or 1 with `error` set (or empty when
// sbatch said why itself).
int SubmitJob(const Job& job, const Submission& submission, std::string* error);

}  // namespace quorvel
