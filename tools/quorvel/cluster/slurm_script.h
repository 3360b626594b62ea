// The batch script quorvel slurm writes: a short bash file that holds the
// job's command line and runs it in each of its roles. Slurm runs it as the
// job array's tasks and as the join; a user runs it to submit (again) and
// to see where the job stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/cluster/chunk_plan.h"

namespace quorvel {

// What a job's script says besides its fixed body.
struct SlurmScript {
    std::string path;        // the script itself, absolute
    std::string workdir;     // where quorvel slurm ran: relative names start there
    std::string executable;  // the quorvel that runs every role
    std::string input, output;
    ChunkPlan plan;
    int cpus = 1;
    int64_t memory_mib = 0;
    // INPUT OUTPUT and every option but the role (--submit, --task...):
    // each role runs quorvel with exactly these.
    std::vector<std::string> job_args;
};

std::string ScriptText(const SlurmScript& script);

// One word for a POSIX shell that stands for exactly `text`, whatever it holds.
std::string ShellQuote(const std::string& text);

// `text` as a Slurm file name pattern that means exactly that text.
std::string SlurmLiteral(const std::string& text);

}  // namespace quorvel
