// The command line every role of a cluster job shares: INPUT OUTPUT
// [render options] --chunk N [slurm options]. quorvel slurm writes the job
// from it (and submits it with --submit), runs one of its tasks with
// --task I, and quorvel join joins it; the script holds it once and passes
// it to each role unchanged, so every task renders with exactly the
// options the user gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

struct JobArgs {
    RenderOptions render;                     // INPUT, OUTPUT and the render's options
    std::vector<std::string> render_options;  // the render's options as given
    int64_t chunk = 0, max_tasks = 0;
    std::string script, log_dir;                   // "": beside the output, and beside the script
    std::vector<std::string> sbatch, join_sbatch;  // more sbatch arguments: every job's, the join's
    std::vector<std::string> after;                // jobs to wait for (--after JOB)
    // The job's look, read once when the job is written: its controls join
    // render_options, so every task renders the look as it was then. And
    // --save-look, which quorvel slurm writes then, once (job_look.h).
    std::string look, save_look;
    // The role: write the job, and submit it with --submit; or run task
    // `task` (--task I).
    bool submit = false, parsable = false;
    int64_t task = -1;
};

enum class Parsed { kGo, kHelp, kBad };

// Reads the arguments after `command` ("slurm" or "join", which takes no
// role of its own). kBad with a one-line reason.
Parsed ParseJobArgs(const std::vector<std::string>& args, const std::string& command, JobArgs* job,
                    std::string* error);

// The job's arguments as the script holds them, in one order whichever
// order they were given in, with the script and log folder as given here
// (absolute). --join-sbatch is not among them: it is for the submission it
// was given to (a --hold, a --begin), never repeated by later ones.
std::vector<std::string> ScriptArgs(const JobArgs& job, const std::string& script,
                                    const std::string& logs);

}  // namespace quorvel
