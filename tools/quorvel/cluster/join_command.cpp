// quorvel join --frames A-B --chunk N [...] -- OUTPUT: a cluster render's
// last step. Checks that every chunk is done, puts the output together
// (a video joined from its chunks, an image sequence checked in place) and
// removes the chunks; with --missing, only says which tasks are left.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/cluster_commands.h"
#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/cluster_options.h"
#include "tools/quorvel/cluster/join_video.h"
#include "tools/quorvel/cluster/slurm_script.h"
#include "tools/quorvel/render_job/report.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// What quorvel join was asked for.
struct JoinRequest {
    std::string output, script;
    // Filled from --frames and --chunk; a size of 0 means --chunk was not given.
    ChunkPlan plan;
    bool missing_only = false, overwrite = false, quiet = false;
};

// Reads join's command line; false with a one-line reason.
bool ParseJoinArgs(const std::vector<std::string>& args, JoinRequest* request, std::string* error)
{
    ChunkPlan& plan = request->plan;
    bool have_frames = false;
    // ParseCount is asked for at least 1, so a 0 still here at the end shows that --chunk never
    // came.
    plan.size = 0;
    OptionReader r(args);
    for (; r.i < args.size(); ++r.i) {
        if (args[r.i] == "--") {
            // Exactly one argument must follow: in "--frames 0-99 -- out.mov" the "--" is at index
            // 2 of 4, and 2 + 2 is 4. OUTPUT is taken as it stands, so it may begin with a dash.
            if (r.i + 2 != args.size()) {
                *error = "join takes one OUTPUT";
                return false;
            }
            request->output = args[r.i + 1];
            break;
        }
        if (!r.Option()) {
            *error = "unexpected argument '" + args[r.i] + "' (OUTPUT comes after --)";
            return false;
        }
        if (r.name == "missing") {
            request->missing_only = true;
        } else if (r.name == "overwrite") {
            request->overwrite = true;
        } else if (r.name == "quiet") {
            request->quiet = true;
        } else if (r.name == "script") {
            if (!r.Value(error)) return false;
            // Used only in the advice printed when frames are missing, to name the script that
            // submits the job again.
            request->script = r.value;
        } else if (r.name == "frames") {
            if (!r.Value(error)) return false;
            if (!ParseRange(r.value, &plan.first, &plan.last)) {
                *error = "malformed value '" + r.value + "' for --frames (FIRST-LAST)";
                return false;
            }
            have_frames = true;
        } else if (r.name == "chunk") {
            if (!r.Value(error)) return false;
            if (!ParseCount(r.value, 1, INT32_MAX, &plan.size)) {
                *error = "malformed value '" + r.value + "' for --chunk";
                return false;
            }
        } else {
            *error = "unknown option '" + args[r.i] + "' for join";
            return false;
        }
    }
    // An empty OUTPUT after "--" is caught here as well, with the same message as one left out.
    if (request->output.empty() || !have_frames || plan.size == 0) {
        *error = "join needs --frames A-B, --chunk N and -- OUTPUT";
        return false;
    }
    return true;
}

// The chunks not done yet, as frame ranges and as runs of task indices.
void FindMissing(const Job& job, Ranges* frames, Ranges* indices)
{
    const ChunkPlan& plan = job.plan;
    for (int64_t i = 0; i < plan.Count(); ++i) {
        if (ChunkDone(job, i)) continue;
        frames->emplace_back(plan.From(i), plan.To(i));
        // A chunk right after the last run extends it, otherwise it starts a new one: missing
        // chunks 0, 1 and 3 give the runs 0-1 and 3-3, while `frames` gets one entry for each of
        // the three. This relies on the loop going upwards.
        if (!indices->empty() && indices->back().second == i - 1) {
            indices->back().second = i;
        } else {
            indices->emplace_back(i, i);
        }
    }
}

// Runs of task indices as sbatch --array takes them: "0-3,5".
std::string ArrayText(const Ranges& indices)
{
    // The runs 0-1 and 3-3 become "0-1,3"; no runs give an empty string.
    std::string list;
    for (const auto& [a, b] : indices) {
        list += (list.empty() ? "" : ",") + std::to_string(a);
        if (b != a) list += "-" + std::to_string(b);
    }
    return list;
}

// The names are in chunk order, which is the order a video is joined in. Nothing here looks at
// whether the files exist.
std::vector<std::string> ChunkFiles(const Job& job)
{
    std::vector<std::string> files;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        files.push_back(
            (fs::path(job.chunks) / ChunkFileName(job.plan, i, job.extension)).string());
    }
    return files;
}

// Puts the output together: a video joined from its chunks; an image
// sequence, which the tasks wrote in place, checked for frames taken away
// since. False with a one-line reason.
bool Assemble(const Job& job, const std::vector<std::string>& chunk_files, bool overwrite,
              std::string* error)
{
    if (job.video) {
#ifdef QUORVEL_HAVE_FFMPEG
        return JoinVideoChunks(chunk_files, job.output, overwrite, error);
#else
        (void)chunk_files;
        (void)overwrite;
        *error = "cannot join " + job.output + ": this build has no video (built without FFmpeg)";
        return false;
#endif
    }
    // The tasks' done marks say only that the frames were written once, so each frame file is
    // looked for again, the last one included. `chunk_files` and `overwrite` play no part for
    // images.
    Ranges gone;
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        if (!Exists(FramePath(job, n))) gone.emplace_back(n, n);
    }
    if (!gone.empty()) {
        *error = "frames " + RangesText(gone) + " of " + job.output +
                 " are missing although their tasks finished";
        return false;
    }
    return true;
}

// Done: the chunks (or markers) and whatever stopped tasks left go.
void RemoveChunks(const Job& job, const std::vector<std::string>& chunk_files)
{
    // Everything inside has to go first, since fs::remove takes a folder only when it is empty.
    RemoveLeftovers(job);
    std::error_code ec;
    for (const std::string& file : chunk_files) fs::remove(file, ec);
    fs::remove(job.chunks, ec);
    // `ec` holds the result of the folder's removal alone, as each call overwrites it. A chunk
    // file that would not go shows up here, because it keeps the folder from being empty. It is
    // only a warning: the output is already in place.
    if (ec) {
        std::fprintf(stderr, "quorvel: warning: %s is not empty; left in place\n",
                     job.chunks.c_str());
    }
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

// Returns 0 when the output is complete or the missing tasks were listed, 1 when it cannot be put
// together, 2 for a bad command line or job, and 3 when --missing finds the job complete, which
// lets a script tell that from a list.
int RunJoin(const std::vector<std::string>& args)
{
    JoinRequest request;
    Job job;
    std::string error;
    if (!ParseJoinArgs(args, &request, &error) ||
        !DescribeJob(request.output, request.plan, &job, &error)) {
        PrintError(error);
        return 2;
    }
    const ChunkPlan& plan = job.plan;
    // Has to come before the chunks are looked at: a finished join has removed them, and running
    // it again would otherwise end in the error about no chunks to join.
    if (Complete(job)) {
        if (request.missing_only) return 3;
        if (!request.quiet) std::printf("%s is complete\n", job.output.c_str());
        return 0;
    }
    Ranges missing, indices;
    FindMissing(job, &missing, &indices);
    // Comes before the test for the chunk folder, so it also answers when no task has run yet. The
    // line is empty when no chunk is missing and only the join is left to do.
    if (request.missing_only) {
        std::printf("%s\n", ArrayText(indices).c_str());
        return 0;
    }
    if (!Exists(job.chunks)) {
        PrintError("no chunks to join: " + job.chunks + " does not exist");
        return 1;
    }
    // Nothing is joined in part: one missing chunk stops the join, and the finished chunks stay
    // for the next submission to build on.
    if (!missing.empty()) {
        PrintError("frames " + RangesText(missing) + " of " + std::to_string(plan.first) + "-" +
                   std::to_string(plan.last) +
                   " are missing: their tasks failed or did not run; submit the job again (" +
                   (request.script.empty() ? std::string("quorvel slurm")
                                           : "bash " + ShellQuote(request.script)) +
                   ") to render only those");
        return 1;
    }
    const std::vector<std::string> chunk_files = ChunkFiles(job);
    if (!Assemble(job, chunk_files, request.overwrite, &error)) {
        PrintError(error);
        return 1;
    }
    // Only after Assemble has succeeded. When it fails the chunks are kept, so the join can be
    // tried again without rendering them anew.
    RemoveChunks(job, chunk_files);
    if (!request.quiet) {
        std::printf("%s %s: frames %lld-%lld from %lld chunk%s\n", job.video ? "joined" : "checked",
                    job.output.c_str(), static_cast<long long>(plan.first),
                    static_cast<long long>(plan.last), static_cast<long long>(plan.Count()),
                    plan.Count() == 1 ? "" : "s");
    }
    return 0;
}
