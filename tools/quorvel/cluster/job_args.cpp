#include "tools/quorvel/cluster/job_args.h"

#include <climits>

#include "tools/quorvel/cluster/cluster_options.h"
#include "tools/quorvel/render_job/option_values.h"

namespace quorvel {

namespace {

// A job number as Slurm writes it: "123", or "123_4" for an array's task.
bool IsJobNumber(const std::string& text)
{
    // Only the form is checked and `n` is thrown away. For "123_4" the job part "123" must be at
    // least 1, while the task part "4" may also be 0, since array indices can start there.
    const size_t underscore = text.find('_');
    int64_t n = 0;
    if (underscore == std::string::npos) return ParseCount(text, 1, INT64_MAX / 2, &n);
    return ParseCount(text.substr(0, underscore), 1, INT64_MAX / 2, &n) &&
           ParseCount(text.substr(underscore + 1), 0, INT32_MAX, &n);
}

// One of the job's own options, read into `job`; false when `r` is at none
// of them (a render option). `error` is set for a bad value.
bool ReadJobOption(OptionReader& r, const std::string& command, JobArgs* job, std::string* error)
{
    const std::string& n = r.name;
    const bool valued = n == "chunk" || n == "script" || n == "log-dir" || n == "sbatch" ||
                        n == "join-sbatch" || n == "max-tasks" || n == "after" ||
                        (n == "task" && command == "slurm");
    if (n == "look" || n == "save-look") {
        if (r.Value(error)) (n == "look" ? job->look : job->save_look) = r.value;
        return true;
    }
    if (!valued) {
        if (command == "slurm" && (n == "submit" || n == "parsable")) {
            (n == "submit" ? job->submit : job->parsable) = true;
            return true;
        }
        return false;
    }
    if (!r.Value(error)) return true;
    const std::string& v = r.value;
    if (n == "chunk") {
        ReadOptionInteger(n, v, 1, INT32_MAX, "a number of frames", &job->chunk, error);
    } else if (n == "max-tasks") {
        ReadOptionInteger(n, v, 1, INT32_MAX, "a number of tasks", &job->max_tasks, error);
    } else if (n == "task" && v.empty()) {
        *error =
            "--task runs inside the job array (SLURM_ARRAY_TASK_ID is not set); run the "
            "script without arguments to submit the job";
    } else if (n == "task") {
        ReadOptionInteger(n, v, 0, INT32_MAX, "a chunk's index", &job->task, error);
    } else if (n == "after" && !IsJobNumber(v)) {
        *error = "malformed value '" + v + "' for --after (a Slurm job number)";
    } else if (n == "script") {
        job->script = v;
    } else if (n == "log-dir") {
        job->log_dir = v;
    } else if (n == "sbatch") {
        job->sbatch.push_back(v);
    } else if (n == "join-sbatch") {
        job->join_sbatch.push_back(v);
    } else if (n == "after") {
        job->after.push_back(v);
    }
    return true;
}

}  // namespace

Parsed ParseJobArgs(const std::vector<std::string>& args, const std::string& command, JobArgs* job,
                    std::string* error)
{
    std::vector<std::string> render_args;
    OptionReader r(args);
    for (; r.i < args.size(); ++r.i) {
        // The first two words are never tried as job options, because they are INPUT and OUTPUT.
        // The reader's own index drives this loop.
        if (r.i >= 2 && r.Option() && ReadJobOption(r, command, job, error)) {
            if (!error->empty()) return Parsed::kBad;
            continue;
        }
        // Tested for the first two words as well, so "slurm --help" gives help instead of taking
        // --help for the INPUT.
        if (args[r.i] == "--help" || args[r.i] == "-h") return Parsed::kHelp;
        render_args.push_back(args[r.i]);
    }
    if (render_args.size() < 2) {
        *error = command + " needs an INPUT and an OUTPUT first";
        return Parsed::kBad;
    }
    // 0 can only mean that --chunk was not given, since ReadJobOption accepts values from 1 up.
    if (job->chunk == 0) {
        *error = command + " needs --chunk N, the frames per task";
        return Parsed::kBad;
    }
    job->render_options.assign(render_args.begin() + 2, render_args.end());
    // ScriptArgs puts the job's own options after these words. A '--', which by convention ends
    // the options, would then stand in front of them.
    for (const std::string& a : job->render_options) {
        if (a == "--") {
            *error = command + " takes INPUT and OUTPUT first and no '--'";
            return Parsed::kBad;
        }
    }
    std::vector<std::string> positional;
    if (!ParseRenderOptions(job->render_options, &job->render, &positional, error)) {
        return Parsed::kBad;
    }
    if (!positional.empty()) {
        *error = "unexpected argument '" + positional[0] + "' (INPUT and OUTPUT come first)";
        return Parsed::kBad;
    }
    // The look's controls go on the tasks' command line, beneath those given.
    if (!job->look.empty() && !AddLook(job->look, &job->render, &job->render_options, error)) {
        return Parsed::kBad;
    }
    job->render.input = render_args[0];
    job->render.output = render_args[1];
    if (job->script.find('\\') != std::string::npos ||
        job->log_dir.find('\\') != std::string::npos) {
        // Slurm turns off its file name patterns for names with a backslash.
        *error = "the script and log folder names may not hold a backslash";
        return Parsed::kBad;
    }
    return Parsed::kGo;
}

std::vector<std::string> ScriptArgs(const JobArgs& job, const std::string& script,
                                    const std::string& logs)
{
    std::vector<std::string> out = {job.render.input, job.render.output};
    out.insert(out.end(), job.render_options.begin(), job.render_options.end());
    out.push_back("--chunk=" + std::to_string(job.chunk));
    out.push_back("--script=" + script);
    out.push_back("--log-dir=" + logs);
    if (job.max_tasks) out.push_back("--max-tasks=" + std::to_string(job.max_tasks));
    for (const std::string& a : job.sbatch) out.push_back("--sbatch=" + a);
    for (const std::string& a : job.after) out.push_back("--after=" + a);
    return out;
}

}  // namespace quorvel
