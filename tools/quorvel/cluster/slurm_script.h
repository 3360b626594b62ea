// The batch script quorvel slurm writes: its values, its text, and the
// file that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/cluster_job.h"

namespace quorvel {

// What a job's script says besides its fixed body (which submits the tasks
// and the join, and runs either inside Slurm).
struct SlurmScript {
    std::string path;        // the script itself, absolute
    std::string workdir;     // the folder the tasks start in
    std::string executable;  // the quorvel that runs the tasks and the join
    std::string input;
    Job job;
    std::string logs;       // the tasks' logs, absolute
    int64_t max_tasks = 0;  // 0: no limit
    int threads = 1;
    int64_t memory_mib = 0;
    std::vector<std::string> render_options, join_options, sbatch_options;
};

std::string ScriptText(const SlurmScript& script);

// One word for a POSIX shell that stands for exactly `text`, whatever it holds.
std::string ShellQuote(const std::string& text);

// `text` as a Slurm file name pattern that means exactly that text.
std::string SlurmLiteral(const std::string& text);

// Reads a whole small file; false when it cannot.
bool ReadText(const std::string& path, std::string* text);

// Writes `text` as a new file `path`, never replacing one: written under a
// temporary name, then linked into place (which fails when `path` exists).
bool WriteNewFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace quorvel
