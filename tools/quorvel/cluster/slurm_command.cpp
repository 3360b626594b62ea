// quorvel slurm INPUT OUTPUT [render options] --chunk N [...]: plans a
// render cut into chunks of frames, writes the batch script that runs them
// as a Slurm job array followed by the join, and submits it when asked.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/cluster_commands.h"
#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/cluster_options.h"
#include "tools/quorvel/cluster/slurm_script.h"
#include "tools/quorvel/cluster/task_resources.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/render_job/report.h"
#include "tools/quorvel/write/open_writer.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// What quorvel slurm was asked for.
struct SlurmRequest {
    RenderOptions render;                     // INPUT, OUTPUT and the render's options
    std::vector<std::string> render_options;  // the render's options as given, for the tasks
    int64_t chunk = 0, max_tasks = 0;
    std::string script, log_dir;  // "": beside the output, and beside the script
    bool submit = false;
    std::vector<std::string> sbatch_options;
};

enum class Parsed { kGo, kHelp, kBad };

// Reads slurm's command line: INPUT and OUTPUT first, then render's options
// and slurm's own in any order. kBad with a one-line reason.
Parsed ParseSlurmArgs(const std::vector<std::string>& args, SlurmRequest* request,
                      std::string* error)
{
    std::vector<std::string> render_args;
    OptionReader r(args);
    for (; r.i < args.size(); ++r.i) {
        if (r.i >= 2 && r.Option()) {
            if (r.name == "chunk" || r.name == "script" || r.name == "log-dir" ||
                r.name == "sbatch" || r.name == "max-tasks") {
                if (!r.Value(error)) return Parsed::kBad;
                if (r.name == "max-tasks" &&
                    !ParseCount(r.value, 1, INT32_MAX, &request->max_tasks)) {
                    *error =
                        "malformed value '" + r.value + "' for --max-tasks (a number of tasks)";
                    return Parsed::kBad;
                }
                if (r.name == "chunk" && !ParseCount(r.value, 1, INT32_MAX, &request->chunk)) {
                    *error = "malformed value '" + r.value + "' for --chunk (a number of frames)";
                    return Parsed::kBad;
                }
                if (r.name == "script") request->script = r.value;
                if (r.name == "log-dir") request->log_dir = r.value;
                if (r.name == "sbatch") request->sbatch_options.push_back(r.value);
                continue;
            }
            if (r.name == "submit") {
                request->submit = true;
                continue;
            }
        }
        if (args[r.i] == "--help" || args[r.i] == "-h") return Parsed::kHelp;
        render_args.push_back(args[r.i]);
    }
    if (render_args.size() < 2) {
        *error = "slurm needs an INPUT and an OUTPUT first";
        return Parsed::kBad;
    }
    if (request->chunk == 0) {
        *error = "slurm needs --chunk N, the frames per task";
        return Parsed::kBad;
    }
    request->render_options.assign(render_args.begin() + 2, render_args.end());
    for (const std::string& a : request->render_options) {
        if (a == "--") {
            *error = "slurm takes INPUT and OUTPUT first and no '--'";
            return Parsed::kBad;
        }
    }
    std::vector<std::string> positional;
    if (!ParseRenderOptions(request->render_options, &request->render, &positional, error)) {
        return Parsed::kBad;
    }
    if (!positional.empty()) {
        *error = "unexpected argument '" + positional[0] + "' (INPUT and OUTPUT come first)";
        return Parsed::kBad;
    }
    request->render.input = render_args[0];
    request->render.output = render_args[1];
    return Parsed::kGo;
}

// The job planned from the clip: its frames cut into chunks.
struct SlurmPlan {
    ClipInfo clip;
    Job job;
    Rate rate;
    ohost::Depth depth = ohost::Depth::k8;
};

bool PlanSlurmJob(const SlurmRequest& request, SlurmPlan* plan, std::string* error)
{
    const RenderOptions& o = request.render;
    std::unique_ptr<FrameReader> reader = OpenReader(o.input, o.fps, error);
    if (!reader) return false;
    plan->clip = reader->info();
    reader.reset();
    A_long first = 0, last = 0;
    if (!FramesToRender(o, plan->clip, &first, &last, error)) return false;
    ChunkPlan chunks;
    chunks.size = request.chunk;
    chunks.first = int64_t{plan->clip.first_number} + first;
    chunks.last = int64_t{plan->clip.first_number} + last;
    if (!DescribeJob(o.output, chunks, &plan->job, error)) return false;
    plan->rate = RenderRate(plan->clip, o.fps);
    plan->depth = RenderDepth(o.depth, plan->clip);
    // The output as a render would open it: refuses what the tasks would
    // refuse (extension, folder, codec and options, odd sizes for H.264...).
    OutputInfo info = OutputFrames(plan->clip, plan->depth, plan->rate, chunks.first,
                                   chunks.last - chunks.first + 1);
    info.options = o.output_options;
    return OpenWriter(o.output, info, error) != nullptr;
}

std::string Absolute(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

std::string ExecutablePath()
{
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string("quorvel") : self.string();
}

// What the script says: the job, where it runs, how each task renders and
// what it asks for.
SlurmScript ScriptFor(const SlurmRequest& request, const SlurmPlan& plan,
                      const TaskResources& resources)
{
    const RenderOptions& o = request.render;
    const ChunkPlan& chunks = plan.job.plan;
    SlurmScript s;
    s.path = Absolute(request.script.empty() ? o.output + ".slurm" : request.script);
    s.logs = Absolute(request.log_dir.empty() ? s.path + ".logs" : request.log_dir);
    s.render_options = request.render_options;
    if (o.threads == 0) {
        s.render_options.push_back("--threads=" + std::to_string(resources.threads));
    }
    s.join_options = {"--frames", std::to_string(chunks.first) + "-" + std::to_string(chunks.last),
                      "--chunk", std::to_string(chunks.size)};
    s.join_options.push_back("--script=" + s.path);
    if (o.overwrite) s.join_options.push_back("--overwrite");
    if (o.quiet) s.join_options.push_back("--quiet");
    std::error_code ec;
    s.workdir = fs::current_path(ec).string();
    s.executable = ExecutablePath();
    s.input = o.input;
    s.job = plan.job;
    s.max_tasks = request.max_tasks;
    s.threads = resources.threads;
    s.memory_mib = resources.memory_mib;
    s.sbatch_options = request.sbatch_options;
    return s;
}

// Writes the script and makes the chunk folder, unless the same command
// wrote them before (`again`: a resubmission). A new job never starts over
// another job's script or chunks, over existing outputs without
// --overwrite, or over the input.
bool WriteJob(const SlurmScript& script, const std::string& text, const SlurmPlan& plan,
              bool overwrite, bool* again, std::string* error)
{
    const Job& job = plan.job;
    std::string existing;
    *again = Exists(script.path) && ReadText(script.path, &existing) && existing == text;
    if (*again) return true;
    if (Exists(script.path)) {
        *error = script.path + " already exists (another job's script; choose another --script)";
        return false;
    }
    if (Exists(job.chunks)) {
        *error = job.chunks +
                 " holds the chunks of an earlier job: submit its script again, or remove the "
                 "folder";
        return false;
    }
    std::error_code ec;
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        const std::string target = job.video ? job.output : FramePath(job, n);
        if (Exists(target)) {
            if (!overwrite) {
                *error = target + " already exists (add --overwrite to replace it)";
                return false;
            }
            for (const std::string& file : plan.clip.files) {
                if (fs::equivalent(target, file, ec)) {
                    *error = "the output " + target + " is an input file; choose another name";
                    return false;
                }
            }
        }
        if (job.video) break;
    }
    if (!WriteNewFile(script.path, text, error)) return false;
    if (!fs::create_directory(job.chunks, ec)) {
        *error = "cannot create " + job.chunks + ": " + ec.message();
        return false;
    }
    return true;
}

void ReportScript(const SlurmScript& script, bool again)
{
    const ChunkPlan& plan = script.job.plan;
    std::printf("%s %s: frames %lld-%lld in %lld chunk%s of %lld, %lld MiB and %d CPU%s a task\n",
                again ? "already written:" : "wrote", script.path.c_str(),
                static_cast<long long>(plan.first), static_cast<long long>(plan.last),
                static_cast<long long>(plan.Count()), plan.Count() == 1 ? "" : "s",
                static_cast<long long>(plan.size), static_cast<long long>(script.memory_mib),
                script.threads, script.threads == 1 ? "" : "s");
    std::fflush(stdout);
}

// Runs `argv` and waits; the exit status, or 1 when it could not run.
int Run(const std::vector<std::string>& args)
{
#if defined(_WIN32)
    PrintError("cannot run " + args[0] + " here: submitting needs a Slurm client");
    return 1;
#else
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        PrintError("cannot run " + args[0]);
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#endif
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

int RunSlurm(const std::vector<std::string>& args)
{
    SlurmRequest request;
    std::string error;
    const Parsed parsed = ParseSlurmArgs(args, &request, &error);
    if (parsed == Parsed::kHelp) {
        SlurmUsage(stdout);
        PrintClusterOptions(stdout);
        std::puts("and the options of render ('quorvel --help')");
        return 0;
    }
    if (parsed == Parsed::kBad) {
        PrintError(error);
        SlurmUsage(stderr);
        return 2;
    }
    if (request.log_dir.find('\\') != std::string::npos ||
        request.script.find('\\') != std::string::npos) {
        // Slurm turns off its file name patterns for names with a backslash.
        PrintError("the script and log folder names may not hold a backslash");
        return 2;
    }

    SlurmPlan plan;
    TaskResources resources;
    if (!PlanSlurmJob(request, &plan, &error) ||
        !EstimateTaskResources(request.render, plan.clip.width, plan.clip.height, plan.depth,
                               plan.rate, &resources, &error)) {
        PrintError(error);
        return 1;
    }
    const SlurmScript script = ScriptFor(request, plan, resources);
    const std::string text = ScriptText(script);
    bool again = false;
    if (!WriteJob(script, text, plan, request.render.overwrite, &again, &error)) {
        PrintError(error);
        return 1;
    }
    const bool quiet = request.render.quiet;
    if (!quiet) ReportScript(script, again);
    if (!request.submit) {
        if (!quiet) std::printf("submit with: bash %s\n", ShellQuote(script.path).c_str());
        return 0;
    }
    // A new job renders every chunk, whatever files --overwrite will replace.
    std::vector<std::string> command = {"bash", script.path, "submit"};
    if (!again) command.push_back("all");
    return Run(command);
}
