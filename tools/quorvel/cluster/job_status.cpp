#include "tools/quorvel/cluster/job_status.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/slurm_client.h"
#include "tools/quorvel/render_job/report.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// What the submissions file says: the log folder and, per chunk, the
// latest task submitted for it; the latest join.
struct Submitted {
    // Stays empty when the submissions name no log folder; LogOf then adds nothing to a message.
    std::string logs;
    std::map<int64_t, std::string> task;  // chunk -> "ARRAY_INDEX"
    std::string join;
    std::vector<std::string> jobs;  // every job number, for Slurm
};

// Chunk indices "0-2,5" -> each index.
std::vector<int64_t> Indices(const std::string& list)
{
    std::vector<int64_t> out;
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        const size_t dash = part.find('-');
        const int64_t a = std::strtoll(part.c_str(), nullptr, 10);
        // strtoll stops at the dash, so "0-2" gives a = 0 and, from behind the dash, b = 2. A
        // single "5" gives a = b = 5.
        const int64_t b =
            dash == std::string::npos ? a : std::strtoll(part.c_str() + dash + 1, nullptr, 10);
        for (int64_t i = a; i <= b; ++i) out.push_back(i);
    }
    return out;
}

Submitted ReadSubmissions(const ChunkFolder& folder)
{
    Submitted s;
    // Three kinds of line are understood, "logs FOLDER", "array ID INDICES" and "join ID"; others
    // are ignored.
    for (const std::string& line : folder.Submissions()) {
        std::istringstream words(line);
        std::string kind, id, rest;
        words >> kind;
        if (kind == "logs") {
            // Takes the rest of the line, not one word, so a folder name with spaces stays whole.
            std::getline(words >> std::ws, s.logs);
            continue;
        }
        words >> id >> rest;
        if (kind == "array") {
            // Later lines overwrite earlier ones: if chunk 5 went out in job 123 and again in job
            // 130, its entry ends as "130_5". Both numbers stay in `jobs`.
            for (int64_t i : Indices(rest)) s.task[i] = id + "_" + std::to_string(i);
            s.jobs.push_back(id);
        } else if (kind == "join") {
            s.join = id;
            s.jobs.push_back(id);
        }
    }
    return s;
}

JobState StateOf(const std::map<std::string, JobState>& states, const std::string& id)
{
    const auto it = states.find(id);
    return it == states.end() ? JobState() : it->second;
}

// Slurm's word for a job whose dependency can never be satisfied (an
// afterok on a job that failed): it waits forever unless it was submitted
// with --kill-on-invalid-dep, as quorvel submits its jobs, which ends it
// (CANCELLED) at once.
bool DeadDependency(const JobState& s)
{
    return s.reason == "DependencyNeverSatisfied";
}

std::string NeverSatisfied(const JobState& s)
{
    return "its dependency " + (s.dependency.empty() ? std::string("") : s.dependency + " ") +
           "can never be satisfied";
}

// Why a job that has not started waits, said after its chunks: for a
// dependency, what is still unsatisfied of it; otherwise Slurm's reason
// (Resources, Priority, JobHeldUser...).
std::string Waits(const JobState& s, const std::string& id)
{
    if (DeadDependency(s)) {
        return ", " + NeverSatisfied(s) + ": cancel job " + id + " and submit again without it";
    }
    if (!s.dependency.empty()) return ", waiting for " + s.dependency;
    return s.reason.empty() ? "" : ", waiting: " + s.reason;
}

// The array's number in a task's "ARRAY_INDEX".
std::string ArrayOf(const std::string& task)
{
    return task.substr(0, task.find('_'));
}

bool Waiting(const std::string& state)
{
    // Together with Running, this decides what counts as still alive. Any other state, apart from
    // COMPLETED and the empty one, is reported as failed, TIMEOUT for example.
    return state == "PENDING" || state == "CONFIGURING" || state == "REQUEUED" ||
           state == "REQUEUE_HOLD" || state == "RESV_DEL_HOLD" || state == "SUSPENDED";
}

bool Running(const std::string& state)
{
    return state == "RUNNING" || state == "COMPLETING" || state == "STAGE_OUT";
}

std::string LogOf(const Submitted& s, const std::string& prefix, const std::string& id)
{
    if (s.logs.empty()) return "";
    // For prefix "task-" and id "123_4" the file is "task-123_4.log" in the log folder.
    return ", log " + (fs::path(s.logs) / (prefix + id + ".log")).string();
}

}  // namespace

int PrintJobStatus(const std::string& output)
{
    Job job;
    std::string error;
    if (!DescribeJob(output, ChunkPlan{}, &job, &error)) {
        PrintError(error);
        return 1;
    }
    JobRecord record;
    if (!Exists(job.chunks)) {
        // The join removed the folder, and with it the record of the
        // frames: a sequence is complete when its frames run without a gap.
        int64_t first = 0;
        std::vector<std::string> frames;
        std::string ignored;
        if (job.pattern.valid && FindSequenceFiles(job.pattern, output, FrameRange{}, &first,
                                                   &frames, &ignored)) {
            std::printf("%s is complete: frames %lld-%lld\n", output.c_str(),
                        static_cast<long long>(first),
                        static_cast<long long>(first + static_cast<int64_t>(frames.size()) - 1));
            return 0;
        }
        if (!job.pattern.valid && Exists(output)) {
            std::printf("%s is complete\n", output.c_str());
            return 0;
        }
        PrintError("no job renders " + output + ": there is no " + job.chunks);
        return 1;
    }
    if (!job.Folder().ReadRecord(&record, &error)) {
        PrintError(error);
        return 1;
    }
    if (!DescribeJob(output, ChunkPlan{record.first, record.last, record.chunk}, &job, &error)) {
        PrintError(error);
        return 1;
    }
    job.id = record.id;
    const ChunkPlan& plan = job.plan;
    const ChunkFolder folder = job.Folder();
    if (Complete(job)) {
        std::printf("%s is complete\n", output.c_str());
        return 0;
    }
    const Submitted submitted = ReadSubmissions(folder);
    const std::map<std::string, JobState> states = JobStates(submitted.jobs);

    std::printf("%s: frames %lld-%lld in %lld chunk%s of %lld\n", output.c_str(),
                static_cast<long long>(plan.first), static_cast<long long>(plan.last),
                static_cast<long long>(plan.Count()), plan.Count() == 1 ? "" : "s",
                static_cast<long long>(plan.size));
    // Chunks grouped by what became of them: pending ones by why they
    // wait, tasks that never started for a dependency by their array, other
    // failures one by one.
    std::map<std::string, std::vector<int64_t>> groups, pending, never_started;
    std::vector<std::string> failures;
    for (int64_t i = 0; i < plan.Count(); ++i) {
        if (folder.Done(i)) {
            groups["done"].push_back(i);
            continue;
        }
        const auto task = submitted.task.find(i);
        const std::string id = task == submitted.task.end() ? "" : task->second;
        const JobState s = id.empty() ? JobState() : StateOf(states, id);
        if (Waiting(s.state)) {
            pending[Waits(s, ArrayOf(id))].push_back(i);
        } else if (Running(s.state)) {
            groups["running"].push_back(i);
        } else if (s.state == "CANCELLED" && DeadDependency(s)) {
            never_started[", never started: job " + ArrayOf(id) + " CANCELLED, " +
                          NeverSatisfied(s) + "; submit again without it"]
                .push_back(i);
        } else if (!s.state.empty() && s.state != "COMPLETED") {
            failures.push_back("failed: chunk " + std::to_string(i) + " (frames " +
                               std::to_string(plan.From(i)) + "-" + std::to_string(plan.To(i)) +
                               "; job " + id + " " + s.state + LogOf(submitted, "task-", id) + ")");
        } else {
            groups["missing"].push_back(i);
        }
    }
    if (groups.count("done")) std::printf("done: %s\n", ChunksText(plan, groups["done"]).c_str());
    for (const auto& [why, chunks] : pending) {
        std::printf("pending: %s%s\n", ChunksText(plan, chunks).c_str(), why.c_str());
    }
    if (groups.count("running")) {
        std::printf("running: %s\n", ChunksText(plan, groups["running"]).c_str());
    }
    for (const auto& [why, chunks] : never_started) {
        std::printf("failed: %s%s\n", ChunksText(plan, chunks).c_str(), why.c_str());
    }
    for (const std::string& line : failures) std::printf("%s\n", line.c_str());
    if (groups.count("missing")) {
        std::printf("missing: %s\n", ChunksText(plan, groups["missing"]).c_str());
    }

    const JobState join = submitted.join.empty() ? JobState() : StateOf(states, submitted.join);
    const std::string& join_state = join.state;
    if (submitted.join.empty()) {
        std::printf("join: not submitted\n");
    } else if (Waiting(join_state)) {
        std::printf("join: pending (job %s)%s\n", submitted.join.c_str(),
                    Waits(join, submitted.join).c_str());
    } else if (join_state == "CANCELLED" && DeadDependency(join)) {
        std::printf("join: failed (job %s: CANCELLED, never started: %s)\n", submitted.join.c_str(),
                    NeverSatisfied(join).c_str());
    } else if (Running(join_state)) {
        std::printf("join: running (job %s)\n", submitted.join.c_str());
    } else if (join_state.empty()) {
        std::printf("join: submitted (job %s; Slurm no longer knows it)\n", submitted.join.c_str());
    } else {
        std::printf("join: %s (job %s: %s%s)\n", join_state == "COMPLETED" ? "ran" : "failed",
                    submitted.join.c_str(), join_state.c_str(),
                    LogOf(submitted, "join-", submitted.join).c_str());
    }
    return 0;
}

}  // namespace quorvel
