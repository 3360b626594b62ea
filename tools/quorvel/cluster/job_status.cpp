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
        const int64_t b =
            dash == std::string::npos ? a : std::strtoll(part.c_str() + dash + 1, nullptr, 10);
        for (int64_t i = a; i <= b; ++i) out.push_back(i);
    }
    return out;
}

Submitted ReadSubmissions(const ChunkFolder& folder)
{
    Submitted s;
    for (const std::string& line : folder.Submissions()) {
        std::istringstream words(line);
        std::string kind, id, rest;
        words >> kind;
        if (kind == "logs") {
            std::getline(words >> std::ws, s.logs);
            continue;
        }
        words >> id >> rest;
        if (kind == "array") {
            for (int64_t i : Indices(rest)) s.task[i] = id + "_" + std::to_string(i);
            s.jobs.push_back(id);
        } else if (kind == "join") {
            s.join = id;
            s.jobs.push_back(id);
        }
    }
    return s;
}

std::string StateOf(const std::map<std::string, std::string>& states, const std::string& id)
{
    const auto it = states.find(id);
    return it == states.end() ? "" : it->second;
}

bool Waiting(const std::string& state)
{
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
    const std::map<std::string, std::string> states = JobStates(submitted.jobs);

    std::printf("%s: frames %lld-%lld in %lld chunk%s of %lld\n", output.c_str(),
                static_cast<long long>(plan.first), static_cast<long long>(plan.last),
                static_cast<long long>(plan.Count()), plan.Count() == 1 ? "" : "s",
                static_cast<long long>(plan.size));
    // Chunks grouped by what became of them, failures one by one.
    std::map<std::string, std::vector<int64_t>> groups;
    std::vector<std::string> failures;
    for (int64_t i = 0; i < plan.Count(); ++i) {
        if (folder.Done(i)) {
            groups["done"].push_back(i);
            continue;
        }
        const auto task = submitted.task.find(i);
        const std::string id = task == submitted.task.end() ? "" : task->second;
        const std::string state = id.empty() ? "" : StateOf(states, id);
        if (Waiting(state)) {
            groups["pending"].push_back(i);
        } else if (Running(state)) {
            groups["running"].push_back(i);
        } else if (!state.empty() && state != "COMPLETED") {
            failures.push_back("failed: chunk " + std::to_string(i) + " (frames " +
                               std::to_string(plan.From(i)) + "-" + std::to_string(plan.To(i)) +
                               "; job " + id + " " + state + LogOf(submitted, "task-", id) + ")");
        } else {
            groups["missing"].push_back(i);
        }
    }
    for (const char* kind : {"done", "pending", "running"}) {
        if (groups.count(kind))
            std::printf("%s: %s\n", kind, ChunksText(plan, groups[kind]).c_str());
    }
    for (const std::string& line : failures) std::printf("%s\n", line.c_str());
    if (groups.count("missing")) {
        std::printf("missing: %s\n", ChunksText(plan, groups["missing"]).c_str());
    }

    const std::string join_state = submitted.join.empty() ? "" : StateOf(states, submitted.join);
    if (submitted.join.empty()) {
        std::printf("join: not submitted\n");
    } else if (Waiting(join_state)) {
        std::printf("join: pending (job %s)\n", submitted.join.c_str());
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
