#include "tools/quorvel/cluster/cluster_task.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tools/quorvel/cluster/cluster_options.h"
#ifdef QUORVEL_HAVE_FFMPEG
#include "tools/quorvel/cluster/join_video.h"
#endif
#include "tools/quorvel/render_job/execute_render.h"
#include "tools/quorvel/render_job/report.h"

namespace quorvel {

namespace {

// Where the task runs: the Slurm node's name, which squeue and sinfo use
// (several slurmd may share a machine, and a node's name need not be its
// host's); the host's name when run outside Slurm.
std::string NodeName()
{
    const char* node = std::getenv("SLURMD_NODENAME");
    if (node && *node) return node;
    char name[256] = {0};
#if !defined(_WIN32)
    if (gethostname(name, sizeof name - 1) != 0) return "an unknown host";
#endif
    return name[0] ? name : "this host";
}

std::string Now()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A whole number from the environment, or 0.
int64_t EnvironmentCount(const char* name)
{
    const char* text = std::getenv(name);
    int64_t value = 0;
    return text && ParseCount(text, 0, INT32_MAX, &value) ? value : 0;
}

// What the log says around the render: where and when it ran, and how it
// ended.
class TaskLog {
public:
    TaskLog(const JobArgs& args, const ChunkPlan& plan)
        : node_(NodeName()), start_(std::chrono::steady_clock::now())
    {
        const char* array = std::getenv("SLURM_ARRAY_JOB_ID");
        name_ = "task " + (array ? std::string(array) + "_" : std::string()) +
                std::to_string(args.task);
        std::printf(
            "%s: frames %lld-%lld of %s on %s, attempt %lld, started %s\n", name_.c_str(),
            static_cast<long long>(plan.From(args.task)),
            static_cast<long long>(plan.To(args.task)), args.render.output.c_str(), node_.c_str(),
            static_cast<long long>(EnvironmentCount("SLURM_RESTART_COUNT") + 1), Now().c_str());
        std::fflush(stdout);
    }

    int End(int status)
    {
        std::fflush(stderr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::printf("%s: %s on %s at %s, after %.1f s\n", name_.c_str(),
                    status == 0 ? "finished" : "failed", node_.c_str(), Now().c_str(), seconds);
        std::fflush(stdout);
        return status;
    }

private:
    std::string node_, name_;
    std::chrono::steady_clock::time_point start_;
};

// The first file among `targets` that the job may not replace, and why; ""
// when there is none. It replaces only files its own tries wrote, as they
// wrote them, and, with --overwrite, those that were there when it was
// written. A frame it wrote that was changed since in place (truncated,
// touched up) is no longer only the job's: it is named, never replaced.
std::string NotOurs(const std::vector<std::string>& targets, const StampedFiles& allowed)
{
    for (const std::string& target : targets) {
        FileStamp stamp;
        if (!StampOf(target, &stamp) && !Exists(target)) continue;
        bool ours = false, changed = false;
        for (const auto& [name, s] : allowed) {
            ours |= name == target && s == stamp;
            changed |= name == target && s.inode == stamp.inode;
        }
        if (ours) continue;
        const char* leave = ": it is left as it is (take it away, and the task renders the frame)";
        if (changed) return target + " was changed since this job wrote it" + leave;
        return target +
               " is not a frame this job wrote, nor one that was there when it was written with "
               "--overwrite" +
               leave;
    }
    return "";
}

// Stamps of `files` (their names as given), as they are now.
StampedFiles Stamps(const std::vector<std::string>& files)
{
    StampedFiles stamped;
    for (const std::string& f : files) {
        FileStamp s;
        StampOf(f, &s);
        stamped.emplace_back(f, s);
    }
    return stamped;
}

int RunChunk(const JobArgs& args, const JobPlan& plan, TaskLog* log)
{
    const int64_t i = args.task;
    if (!plan.job.Folder().Exists()) {
        if (Complete(plan.job)) {
            std::printf("%s is complete: nothing to do\n", plan.job.output.c_str());
            return 0;
        }
        PrintError(plan.job.chunks +
                   " does not exist: the job was taken away; write it again with "
                   "quorvel slurm");
        return 1;
    }
    // The job as the folder records it: from here on only its id's markers
    // count, and every marker written first checks the folder still holds it.
    Job job;
    JobRecord record;
    std::string error = CheckIdentity(plan, &job, &record);
    if (!error.empty()) {
        PrintError(error);
        return 1;
    }
    const ChunkFolder folder = job.Folder();
    RemoveLeftovers(job, i, i);
    if (folder.Done(i)) {
        std::printf("frames %lld-%lld are already rendered\n",
                    static_cast<long long>(job.plan.From(i)),
                    static_cast<long long>(job.plan.To(i)));
        return 0;
    }

    // What this chunk writes, and what of it may be replaced.
    const std::vector<std::string> targets = ChunkTargets(job, i);
    StampedFiles allowed = folder.Written(i);
    allowed.insert(allowed.end(), record.replaceable.begin(), record.replaceable.end());
    const std::string not_ours = job.video ? "" : NotOurs(targets, allowed);
    if (!not_ours.empty()) {
        PrintError(not_ours);
        return 1;
    }

    RenderOptions o = args.render;
    o.has_frames = true;
    o.frames_from = job.plan.From(i);
    o.frames_to = job.plan.To(i);
    // A chunk in the job's own folder is the job's to replace (one cut
    // short, say); a sequence's frames were checked above.
    o.overwrite = true;
    if (job.video) {
        o.output = folder.ChunkPath(i);
        o.no_audio = true;  // the join takes the audio from the input, whole
    }
    if (o.threads == 0) o.threads = static_cast<int>(EnvironmentCount("SLURM_CPUS_PER_TASK"));
    RenderHooks hooks;
    hooks.progress_lines = true;
    hooks.finish = [&](Placement* placement, std::string* why) {
        // Right before anything is put in place: the folder may have been
        // removed and another job written into it while this rendered.
        if (!folder.HoldsJob(why)) return false;
        if (job.video) return true;
        // Checked again at the last moment, and what is about to be put
        // in place claimed, so a try killed while placing leaves files
        // the next one knows for the job's own.
        const std::string late = NotOurs(targets, allowed);
        if (!late.empty()) {
            *why = late;
            return false;
        }
        StampedFiles claim;
        for (const FinishedFile& f : placement->Files()) {
            FileStamp s;
            StampOf(f.temporary, &s);
            claim.emplace_back(f.target, s);
        }
        return folder.Claim(i, claim, why);
    };
    (void)log;
    const int status = ExecuteRender(o, hooks);
    if (status != 0) return status;

    if (job.video) {
#ifdef QUORVEL_HAVE_FFMPEG
        const std::string why =
            CheckVideoChunk(targets[0], o.frames_to - o.frames_from + 1, nullptr);
        if (!why.empty()) {
            PrintError("the chunk just written is not sound: " + why);
            return 1;
        }
#endif
    }
    if (!folder.MarkDone(i, Stamps(targets), &error)) {
        PrintError(error);
        return 1;
    }
    return 0;
}

}  // namespace

int RunTask(const JobArgs& args, const JobPlan& plan)
{
    const ChunkPlan& chunks = plan.job.plan;
    if (args.task >= chunks.Count()) {
        PrintError("the job has chunks 0-" + std::to_string(chunks.Count() - 1) + ", no chunk " +
                   std::to_string(args.task));
        return 2;
    }
    TaskLog log(args, chunks);
    return log.End(RunChunk(args, plan, &log));
}

}  // namespace quorvel
