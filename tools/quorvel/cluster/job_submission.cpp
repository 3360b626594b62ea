#include "tools/quorvel/cluster/job_submission.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/quorvel/cluster/slurm_script.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// The user's dependencies and --after, merged into one --dependency with
// `own` (the join's wait for the array): Slurm keeps only the last
// --dependency it is given. "" when there are none.
bool Dependencies(const Submission& s, const std::string& own, std::string* merged,
                  std::string* error)
{
    std::vector<std::string> all;
    if (!own.empty()) all.push_back(own);
    all.insert(all.end(), s.sbatch.dependencies.begin(), s.sbatch.dependencies.end());
    for (const std::string& job : s.after) all.push_back("afterok:" + job);
    merged->clear();
    for (const std::string& d : all) {
        // Slurm separates dependencies either all with ',' or all with '?', so an any-of entry
        // passes only as the whole list: "afterok:5?afterok:6" is kept alone, but refused beside
        // "afterany:9".
        if (d.find('?') != std::string::npos && all.size() > 1) {
            *error = "the dependency '" + d +
                     "' (any of, with '?') cannot be merged with the others; give the "
                     "dependencies as all of (',')";
            return false;
        }
        *merged += (merged->empty() ? "" : ",") + d;
    }
    return true;
}

// sbatch's arguments for `dependencies`: with them, that a dependency that
// can never be satisfied (an afterok on a job that failed) ends the job,
// which shows as failed, rather than leaving it pending forever.
std::vector<std::string> DependencyArgs(const std::string& dependencies)
{
    if (dependencies.empty()) return {};
    return {"--dependency=" + dependencies, "--kill-on-invalid-dep=yes"};
}

// "" when no job --after names has ended badly; otherwise the line that
// says which, before anything is submitted: jobs that wait for it would
// never start (a script written with --after repeats it on every
// submission).
std::string DeadAfter(const Submission& s)
{
    if (s.after.empty()) return "";
    for (const auto& [id, state] : JobStates(s.after)) {
        if (!EndedBadly(state.state)) continue;
        return "job " + id + ", which --after names, ended " + state.state +
               ", so jobs that wait for it would never start: submit again without that --after "
               "(the quorvel slurm command without it rewrites " +
               s.script + ")";
    }
    return "";
}

// A name for the job that says which shot it renders.
std::string JobName(const std::string& role, const Job& job)
{
    std::string name = role + ":" + fs::path(job.output).filename().string();
    for (char& c : name) {
        // Without the cast, bytes from 128 up (UTF-8 names) could read as negative and become '?'
        // too.
        if (static_cast<unsigned char>(c) < 32) c = '?';
    }
    return name;
}

std::string SubmitArray(const Job& job, const Submission& s, const std::vector<int64_t>& missing,
                        const std::string& dependencies)
{
    std::vector<std::string> args = {
        "--array=" + ArrayText(missing) + (s.max_tasks ? "%" + std::to_string(s.max_tasks) : ""),
        "--job-name=" + JobName("quorvel", job),
        "--output=" + SlurmLiteral(s.logs) + "/task-%A_%a.log",
        // A requeued task adds to its log rather than starting it again.
        "--open-mode=append"};
    for (const std::string& a : DependencyArgs(dependencies)) args.push_back(a);
    args.insert(args.end(), s.sbatch.args.begin(), s.sbatch.args.end());
    args.insert(args.end(), {"--", s.script, "task"});
    return Submit(args);
}

std::string SubmitJoin(const Job& job, const Submission& s, const std::string& dependencies)
{
    std::vector<std::string> args = {
        "--job-name=" + JobName("quorvel-join", job), "--cpus-per-task=1", "--mem=512M",
        "--output=" + SlurmLiteral(s.logs) + "/join-%j.log", "--open-mode=append"};
    for (const std::string& a : DependencyArgs(dependencies)) args.push_back(a);
    args.insert(args.end(), s.sbatch.args.begin(), s.sbatch.args.end());
    args.insert(args.end(), s.join_sbatch.begin(), s.join_sbatch.end());
    args.insert(args.end(), {"--", s.script, "join"});
    return Submit(args);
}

}  // namespace

int SubmitJob(const Job& job, const Submission& s, std::string* error)
{
    if (Complete(job)) {
        if (s.parsable) {
            std::printf("- -\n");
        } else {
            std::printf("%s is complete: nothing to submit\n", job.output.c_str());
        }
        return 0;
    }
    const ChunkFolder folder = job.Folder();
    std::vector<int64_t> missing;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        if (!folder.Done(i)) missing.push_back(i);
    }
    // Checked before anything is submitted: the join's wait is merged in.
    std::string array_after, join_after;
    if (!Dependencies(s, "afterany:1", &join_after, error)) return 1;
    *error = DeadAfter(s);
    if (!error->empty()) return 1;
    std::error_code ec;
    const bool made_logs = fs::create_directories(s.logs, ec);
    if (ec) {
        *error = "cannot create " + s.logs + ": " + ec.message();
        return 1;
    }
    auto fail = [&]() {
        if (made_logs) fs::remove(s.logs, ec);  // only when still empty
        return 1;
    };
    if (!missing.empty() && !Dependencies(s, "", &array_after, error)) return fail();
    // --status watches the jobs the submissions file names, so jobs it
    // cannot name would run unwatched while it watched the old ones. What
    // is known before sbatch runs (the log folder) is written first, so a
    // folder that cannot take a line (a full disk) fails here with nothing
    // submitted.
    if (!folder.AddSubmission("logs " + s.logs, error)) {
        *error += " (nothing submitted)";
        return fail();
    }
    std::string array;
    if (!missing.empty()) {
        array = SubmitArray(job, s, missing, array_after);
        if (array.empty()) return fail();
    }
    Dependencies(s, array.empty() ? "" : "afterany:" + array, &join_after, error);
    const std::string join = SubmitJoin(job, s, join_after);
    if (join.empty()) {
        if (!array.empty()) Cancel({array});
        return fail();
    }
    // Both jobs in one write; when even that fails (the disk filled up
    // meanwhile), they are taken back, as for a failed sbatch.
    std::vector<std::string> submitted = {join};
    if (!array.empty()) submitted.insert(submitted.begin(), array);
    if (!folder.AddSubmission(
            (array.empty() ? "" : "array " + array + " " + ArrayText(missing) + "\n") + "join " +
                join,
            error)) {
        const std::string jobs =
            submitted.size() == 1 ? "job " + join : "jobs " + array + " and " + join;
        *error += Cancel(submitted) ? "; cancelled " + jobs +
                                          ", which it could not record: submit again once it "
                                          "can be written"
                                    : "; could not cancel " + jobs +
                                          ", which it could not record: cancel with scancel " +
                                          (array.empty() ? "" : array + " ") + join;
        return fail();
    }
    error->clear();
    if (s.parsable) {
        // Always both fields, "-" for a job not submitted, so that a
        // pipeline reads the join as the join.
        std::printf("%s %s\n", array.empty() ? "-" : array.c_str(), join.c_str());
        return 0;
    }
    if (!array.empty()) {
        std::printf("submitted job array %s (%s): chunks %s of 0-%lld\n", array.c_str(),
                    JobName("quorvel", job).c_str(), ArrayText(missing).c_str(),
                    static_cast<long long>(job.plan.Count() - 1));
    }
    std::printf("submitted join job %s\n", join.c_str());
    std::printf("logs: %s\n", s.logs.c_str());
    return 0;
}

}  // namespace quorvel
