// quorvel slurm INPUT OUTPUT [render options] --chunk N [...]: plans a
// render cut into chunks of frames, writes the job (its chunk folder with
// the record that identifies it, and the batch script that runs it as a
// Slurm job array followed by the join), and submits it when asked. The
// same command line with --task I runs one task; quorvel slurm --status
// OUTPUT says where a job stands.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/quorvel/cluster/cluster_commands.h"
#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/cluster_options.h"
#include "tools/quorvel/cluster/job_look.h"
#include "tools/quorvel/cluster/cluster_task.h"
#include "tools/quorvel/cluster/job_args.h"
#include "tools/quorvel/cluster/job_plan.h"
#include "tools/quorvel/cluster/job_status.h"
#include "tools/quorvel/cluster/job_submission.h"
#include "tools/quorvel/cluster/slurm_client.h"
#include "tools/quorvel/cluster/slurm_script.h"
#include "tools/quorvel/cluster/task_resources.h"
#include "tools/quorvel/cluster/text_files.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/report.h"
#include "tools/quorvel/write/open_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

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

// The script's path, kept in the chunk folder with a digest of the text
// last written to it: a later command of the same job may rewrite a script
// it finds unchanged (other sbatch arguments after a failure), never one
// that someone edited.
std::string ScriptNotePath(const Job& job)
{
    return (fs::path(job.chunks) / "script").string();
}

std::string ScriptNote(const std::string& path, const std::string& text)
{
    return std::to_string(std::hash<std::string>{}(text)) + " " + path + "\n";
}

bool ScriptIsOurs(const Job& job, const std::string& path, const std::string& on_disk)
{
    std::string note;
    return ReadText(ScriptNotePath(job), &note) && note == ScriptNote(path, on_disk);
}

// What a new job must not start over: another job's script or chunks,
// outputs without --overwrite, the input itself. With --overwrite, the
// files it may replace are noted in its record, and no others.
bool CheckNewJob(const JobArgs& args, const JobPlan& plan, const SlurmScript& script,
                 JobRecord* record, std::string* error)
{
    const Job& job = plan.job;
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
    std::vector<std::string> targets;
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        targets.push_back(job.video ? job.output : FramePath(job, n));
        if (job.video) break;
    }
    if (!CheckNotInputs(targets, plan.clip.files, error) ||
        !CheckTargets(targets, args.render.overwrite, error)) {
        return false;
    }
    for (const std::string& target : targets) {
        FileStamp stamp;
        if (StampOf(target, &stamp)) record->replaceable.emplace_back(target, stamp);
    }
    return true;
}

// The files a new job creates, taken away again when its first
// submission fails, so that the same command can simply be run again.
struct NewFiles {
    std::vector<std::string> files;    // removed first
    std::vector<std::string> folders;  // then these, if nothing else is in them

    void Remove() const
    {
        std::error_code ec;
        for (const std::string& f : files) fs::remove(f, ec);
        for (const std::string& f : folders) fs::remove(f, ec);
    }
};

// Writes the job: the chunk folder with its record and the script, unless
// the same job is there already. `status` says which.
enum class Written { kNew, kAgain, kRewritten };

// `job` is the plan's job with the id of the record in its folder.
bool WriteJob(const JobArgs& args, const JobPlan& plan, const SlurmScript& script,
              const std::string& text, Written* status, NewFiles* made, Job* written,
              std::string* error)
{
    const Job& job = plan.job;
    *written = job;
    std::string on_disk;
    const bool script_there = Exists(script.path);
    if (script_there) ReadText(script.path, &on_disk);
    const bool complete = Complete(job);
    if (Exists(job.chunks) && !complete) {
        *error = CheckIdentity(plan, written);
        if (!error->empty()) return false;
        // The same job: its script is this text, or ours to rewrite.
        if (on_disk == text) {
            *status = Written::kAgain;
            return true;
        }
        if (script_there && !ScriptIsOurs(job, script.path, on_disk)) {
            *error =
                script.path + " already exists (another job's script; choose another --script)";
            return false;
        }
        *status = Written::kRewritten;
        return WriteText(script.path, text, Existing::kReplace, error, true) &&
               WriteText(ScriptNotePath(job), ScriptNote(script.path, text), Existing::kReplace,
                         error);
    }
    if (script_there && on_disk == text && complete) {
        *status = Written::kAgain;
        return true;
    }
    JobRecord record = plan.record;
    if (!CheckNewJob(args, plan, script, &record, error)) return false;
    record.id = NewJobId();
    written->id = record.id;
    std::error_code ec;
    if (!fs::create_directory(job.chunks, ec)) {
        *error = "cannot create " + job.chunks + ": " + ec.message();
        return false;
    }
    made->folders.push_back(job.chunks);
    const ChunkFolder folder = job.Folder();
    // The submissions too: the first is recorded in part before sbatch runs.
    made->files = {folder.RecordPath(), ScriptNotePath(job), script.path, folder.SubmissionsPath()};
    *status = Written::kNew;
    if (!WriteText(folder.RecordPath(), RecordText(record), Existing::kKeep, error) ||
        !WriteText(ScriptNotePath(job), ScriptNote(script.path, text), Existing::kKeep, error) ||
        !WriteText(script.path, text, Existing::kKeep, error, true)) {
        made->Remove();
        return false;
    }
    return true;
}

// "" when Slurm takes an array of the job's chunks (or cannot say its
// limit); otherwise the line that says so with the chunk size that fits:
// sbatch itself only calls the array invalid, naming no limit.
std::string TooManyChunks(const ChunkPlan& plan, int64_t max_array_size)
{
    if (max_array_size <= 0 || plan.Count() <= max_array_size) return "";
    const int64_t frames = plan.last - plan.first + 1;
    const int64_t fits = (frames + max_array_size - 1) / max_array_size;
    const int64_t count = (frames + fits - 1) / fits;
    return std::to_string(plan.Count()) + " chunks of " + std::to_string(plan.size) +
           " frames are more than Slurm's MaxArraySize (" + std::to_string(max_array_size) +
           " tasks a job array): use --chunk " + std::to_string(fits) + " or more (" +
           std::to_string(count) + " chunk" + (count == 1 ? "" : "s") + ")";
}

void ReportScript(const SlurmScript& script, const TaskResources& task, Written status)
{
    const ChunkPlan& plan = script.plan;
    const char* what = status == Written::kNew     ? "wrote"
                       : status == Written::kAgain ? "already written:"
                                                   : "rewrote";
    std::printf("%s %s: frames %lld-%lld in %lld chunk%s of %lld, %lld MiB and %d CPU%s a task\n",
                what, script.path.c_str(), static_cast<long long>(plan.first),
                static_cast<long long>(plan.last), static_cast<long long>(plan.Count()),
                plan.Count() == 1 ? "" : "s", static_cast<long long>(plan.size),
                static_cast<long long>(task.memory_mib), task.cpus, task.cpus == 1 ? "" : "s");
    std::fflush(stdout);
}

// Writes the job and submits it when asked: quorvel slurm's own role.
int WriteAndSubmit(const JobArgs& args, const JobPlan& plan)
{
    std::string error;
    SbatchRequest sbatch;
    if (!ReadSbatchArgs(args.sbatch, &sbatch, &error)) {
        PrintError(error);
        return 2;
    }
    // The nodes, when Slurm is there to say: a task no node can run would
    // wait forever.
    std::vector<NodeSize> nodes;
    std::string partition;
    const bool known = PartitionNodes(sbatch.partition, &nodes, &partition);
    const TaskResources task =
        ChooseTaskResources(args.render, sbatch, plan, known ? &nodes : nullptr);
    if (known) error = NoNodeFits(task, nodes, partition);
    if (!error.empty()) {
        PrintError(error);
        return 1;
    }
    // Slurm takes such a job and leaves it pending without a word.
    const std::string none_up = known ? NoNodeUp(nodes, partition) : "";
    if (!none_up.empty()) std::fprintf(stderr, "quorvel: warning: %s\n", none_up.c_str());
    // Before anything is written: a job Slurm cannot take as one array is
    // refused when submitted, and said when only written (another farm
    // manager may run it).
    const std::string too_many = TooManyChunks(plan.job.plan, MaxArraySize());
    if (!too_many.empty() && args.submit) {
        PrintError(too_many);
        return 1;
    }
    if (!too_many.empty()) {
        std::fprintf(stderr, "quorvel: warning: %s; sbatch would refuse this script\n",
                     too_many.c_str());
    }
    // The output as a render would open it: refuses what the tasks would
    // refuse (extension, folder, codec and options, odd sizes for H.264...).
    OutputInfo info = OutputFrames(plan.clip, plan.depth, plan.rate, plan.job.plan.first,
                                   plan.job.plan.last - plan.job.plan.first + 1);
    info.options = args.render.output_options;
    if (!OpenWriter(args.render.output, info, &error)) {
        PrintError(error);
        return 1;
    }

    SlurmScript script;
    script.path = Absolute(args.script.empty() ? args.render.output + ".slurm" : args.script);
    const std::string logs = Absolute(args.log_dir.empty() ? script.path + ".logs" : args.log_dir);
    std::error_code ec;
    script.workdir = fs::current_path(ec).string();
    script.executable = ExecutablePath();
    script.input = args.render.input;
    script.output = args.render.output;
    script.plan = plan.job.plan;
    script.cpus = task.cpus;
    script.memory_mib = task.memory_mib;
    script.job_args = ScriptArgs(args, script.path, logs);
    const std::string text = ScriptText(script);

    Written status = Written::kNew;
    NewFiles made;
    Job job;
    if (!WriteJob(args, plan, script, text, &status, &made, &job, &error) ||
        (!args.save_look.empty() &&
         !SaveJobLook(args.save_look, args.render, plan.clip.files, &error))) {
        PrintError(error);
        return 1;
    }
    const bool quiet = args.render.quiet || args.parsable;
    if (!quiet) ReportScript(script, task, status);
    if (!args.submit) {
        if (!quiet) std::printf("submit with: bash %s\n", ShellQuote(script.path).c_str());
        return 0;
    }
    Submission submission;
    submission.script = script.path;
    submission.logs = logs;
    submission.sbatch = sbatch;
    submission.join_sbatch = args.join_sbatch;
    submission.after = args.after;
    submission.max_tasks = args.max_tasks;
    submission.parsable = args.parsable;
    const int submitted = SubmitJob(job, submission, &error);
    if (submitted != 0) {
        if (!error.empty()) PrintError(error);
        if (status == Written::kNew) made.Remove();
    }
    return submitted;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

int RunSlurm(const std::vector<std::string>& args)
{
    if (!args.empty() && args[0] == "--status") {
        if (args.size() != 2) {
            PrintError("slurm --status takes one OUTPUT");
            return 2;
        }
        return PrintJobStatus(args[1]);
    }
    JobArgs request;
    std::string error;
    const Parsed parsed = ParseJobArgs(args, "slurm", &request, &error);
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
    JobPlan plan;
    if (!PlanJob(request, &plan, &error)) {
        PrintError(error);
        return 1;
    }
    if (request.task >= 0) return RunTask(request, plan);
    return WriteAndSubmit(request, plan);
}
