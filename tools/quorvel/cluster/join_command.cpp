// quorvel join INPUT OUTPUT [render options] --chunk N [...]: a cluster
// render's last step, with the job's own command line. Checks that the
// chunk folder holds this job and that every chunk is done and sound, puts
// the output together (a video joined from its chunks, with the audio and
// tags a one-machine render gives it; an image sequence checked in place)
// and removes the chunk folder. A chunk that fails a check counts as
// missing, so submitting the job again renders it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/quorvel/cluster/cluster_commands.h"
#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/cluster_options.h"
#include "tools/quorvel/cluster/job_args.h"
#include "tools/quorvel/cluster/job_plan.h"
#include "tools/quorvel/cluster/slurm_script.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/place_outputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/report.h"
#ifdef QUORVEL_HAVE_FFMPEG
#include "tools/quorvel/cluster/join_video.h"
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// Chunks that are not done, by index, with why when there is more to say
// than that their task did not finish.
using Missing = std::vector<std::pair<int64_t, std::string>>;

std::string MissingText(const Job& job, const Missing& missing, const std::string& script)
{
    const ChunkPlan& plan = job.plan;
    std::vector<std::pair<int64_t, int64_t>> frames;
    std::string reasons;
    for (const auto& [i, why] : missing) {
        frames.emplace_back(plan.From(i), plan.To(i));
        if (why.empty()) continue;
        reasons += (reasons.empty() ? " (" : "; ") +
                   (job.video ? ChunkFileName(plan, i, job.extension) + " " : "") + why;
    }
    if (!reasons.empty()) reasons += ")";
    return "frames " + RangesText(frames) + " of " + std::to_string(plan.first) + "-" +
           std::to_string(plan.last) + " are missing" + reasons +
           ": their tasks failed, did not run, or their chunks were damaged since; submit the "
           "job again (" +
           (script.empty() ? std::string("quorvel slurm ... --submit")
                           : "bash " + ShellQuote(script)) +
           ") to render only those";
}

// What became of a sequence chunk's frames since its task wrote them: the
// first that is gone or was changed, and how many more; "" when none.
std::string DamagedFrames(const StampedFiles& written)
{
    std::string first;
    int more = 0;
    for (const auto& [name, stamp] : written) {
        FileStamp now;
        if (StampOf(name, &now) && now == stamp) continue;
        if (!first.empty()) {
            ++more;
            continue;
        }
        first = Exists(name) ? name + " was changed since its task wrote it (take it away, and "
                                      "the next try renders it)"
                             : name + " is gone";
    }
    if (more > 0) first += ", and " + std::to_string(more) + " more";
    return first;
}

// The chunks not done. A video chunk that is there but not done says why:
// cut short, say, or not written by a task of this job; a sequence chunk
// that was done says which frame is gone or changed.
Missing FindMissing(const Job& job)
{
    const ChunkFolder folder = job.Folder();
    Missing missing;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        if (folder.Done(i)) continue;
        std::string why = job.video ? "" : DamagedFrames(folder.DoneFiles(i));
        folder.Undo(i);
        if (job.video && Exists(folder.ChunkPath(i))) {
#ifdef QUORVEL_HAVE_FFMPEG
            why = CheckVideoChunk(folder.ChunkPath(i), job.plan.To(i) - job.plan.From(i) + 1,
                                  nullptr);
#endif
            if (why.empty()) why = "was not left done by a task of this job";
        }
        missing.emplace_back(i, why);
    }
    return missing;
}

// Whether the output may be put where it goes: nothing is there, or with
// --overwrite the file that was there when the job was written.
bool MayPlace(const Job& job, const JobRecord& record, bool overwrite, std::string* error)
{
    FileStamp stamp;
    if (!Exists(job.output)) return true;
    if (!overwrite) {
        *error = job.output + " already exists (add --overwrite to replace it)";
        return false;
    }
    if (StampOf(job.output, &stamp)) {
        for (const auto& [name, s] : record.replaceable) {
            if (name == job.output && s == stamp) return true;
        }
    }
    *error = job.output +
             " is not the file that was there when the job was written with --overwrite: it is "
             "left as it is (take it away, and join again)";
    return false;
}

// A size as a person reads it: in KiB below a MiB, then in MiB or GiB
// with one decimal.
std::string SizeText(uintmax_t bytes)
{
    char text[32];
    if (bytes < (1u << 20)) {
        std::snprintf(text, sizeof text, "%llu KiB",
                      static_cast<unsigned long long>((bytes + 1023) / 1024));
    } else if (bytes < (1u << 30)) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    }
    return text;
}

const char kTwice[] =
    "the join writes the output beside its chunks, which go only once it is in place, so at its "
    "peak the disk holds the output's size twice";

// "" when the output's folder has room for the joined video; otherwise the
// line that refuses the join before anything is written. The output is
// about its chunks' size (its audio and container aside), and is written
// beside them: it needs that much free again.
std::string NoRoom(const Job& job)
{
    const ChunkFolder folder = job.Folder();
    std::error_code ec;
    uintmax_t chunks = 0;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        const uintmax_t size = fs::file_size(folder.ChunkPath(i), ec);
        if (!ec) chunks += size;
    }
    fs::path where = fs::path(job.output).parent_path();
    if (where.empty()) where = ".";
    const fs::space_info space = fs::space(where, ec);
    if (ec || space.available >= chunks) return "";
    return "no room to join " + job.output + ": its chunks hold " + SizeText(chunks) + ", " +
           where.string() + " has " + SizeText(space.available) + " free, and " + kTwice +
           ": free at least " + SizeText(chunks - space.available) + " more and join again";
}

// Joins the video from its chunks into `options.output`, as a render of
// the job's frames writes it. False with `error`, or with `missing` filled
// when chunks failed their checks.
bool JoinVideo(const RenderOptions& options, const Job& job, const JobRecord& record,
               Missing* missing, std::string* error)
{
#ifdef QUORVEL_HAVE_FFMPEG
    RenderInputs in;
    RenderOutputs out;
    if (!OpenInputs(options, &in, error) || !PlanOutputs(options, {}, in, &out, error)) {
        return false;
    }
    CodedVideoInput* coded = CodedInputOf(out.writer.get());
    if (!coded) {
        *error = "cannot join " + job.output + ": its writer takes no coded frames";
        return false;
    }
    const ChunkFolder folder = job.Folder();
    std::vector<VideoChunk> chunks;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        chunks.push_back({folder.ChunkPath(i), job.plan.To(i) - job.plan.From(i) + 1});
    }
    std::vector<std::pair<size_t, std::string>> bad;
    if (!CopyVideoChunks(chunks, coded, &bad, error)) return false;
    for (const auto& [i, why] : bad) {
        folder.Undo(static_cast<int64_t>(i));
        missing->emplace_back(static_cast<int64_t>(i), why);
    }
    if (!missing->empty()) return false;
    if (!out.writer->Commit(error)) return false;
    Placement placement;
    // Checked again at the last moment: nobody's file is replaced.
    const auto last_check = [&](Placement*, std::string* why) {
        return folder.HoldsJob(why) && MayPlace(job, record, options.overwrite, why);
    };
    return PlaceOutputs(last_check, out, &placement, error);
#else
    (void)options;
    (void)record;
    (void)missing;
    *error = "cannot join " + job.output + ": this build has no video (built without FFmpeg)";
    return false;
#endif
}

// Done: the chunk folder goes, with only the files the job made in it.
void RemoveChunkFolder(const Job& job)
{
    const ChunkFolder folder = job.Folder();
    std::error_code ec;
    for (int64_t i = 0; i < job.plan.Count(); ++i) {
        for (const std::string& file :
             {folder.ChunkPath(i), folder.DonePath(i), folder.ClaimPath(i)}) {
            fs::remove(file, ec);
        }
    }
    for (const char* name : {"job", "submissions", "script", "joined"}) {
        fs::remove(fs::path(job.chunks) / name, ec);
    }
    fs::remove(job.chunks, ec);
    if (ec) {
        NoteJoined(job);
        std::fprintf(stderr,
                     "quorvel: warning: %s holds files the job did not make; left in place\n",
                     job.chunks.c_str());
    }
}

int Join(const JobArgs& args, const JobPlan& plan)
{
    const ChunkPlan& chunks = plan.job.plan;
    const bool quiet = args.render.quiet;
    if (Complete(plan.job)) {
        if (!quiet) std::printf("%s is complete\n", plan.job.output.c_str());
        return 0;
    }
    if (!Exists(plan.job.chunks)) {
        PrintError("no chunks to join: " + plan.job.chunks + " does not exist");
        return 1;
    }
    // The job as the folder records it: only chunks its markers name count.
    Job job;
    JobRecord record;
    std::string error = CheckIdentity(plan, &job, &record);
    if (!error.empty()) {
        PrintError(error);
        return 1;
    }
    Missing missing = FindMissing(job);
    if (!missing.empty()) {
        PrintError(MissingText(job, missing, args.script));
        return 1;
    }
    // With every chunk done, no try of one runs any more.
    RemoveLeftovers(job, 0, chunks.Count() - 1);
    if (job.video) {
        // From here on files of ours exist: a signal lets the clean-up run.
        OwnFilesSpan own_files;
        bool joined = MayPlace(job, record, args.render.overwrite, &error);
        if (joined) {
            error = NoRoom(job);
            joined = error.empty();
        }
        if (!joined || !JoinVideo(args.render, job, record, &missing, &error)) {
            if (Interrupted()) {
                PrintError(InterruptText());
                return 128 + InterruptSignal();
            }
            // The disk filled up meanwhile, or the audio and container
            // took more than the chunks' size.
            if (error.find(std::strerror(ENOSPC)) != std::string::npos) {
                error += std::string(" (") + kTwice + ")";
            }
            PrintError(missing.empty() ? error : MissingText(job, missing, args.script));
            return 1;
        }
        NoteComplete(job.output);
    } else if (!job.Folder().HoldsJob(&error)) {
        // Its frames were checked in a folder since given to another job.
        PrintError(error);
        return 1;
    }
    RemoveChunkFolder(job);
    if (!quiet) {
        const bool audio =
            job.video && !args.render.no_audio &&
            std::any_of(plan.clip.other_streams.begin(), plan.clip.other_streams.end(),
                        [](const OtherStream& s) { return s.kind == "audio"; });
        std::printf("%s %s: frames %lld-%lld from %lld chunk%s%s\n",
                    job.video ? "joined" : "checked", job.output.c_str(),
                    static_cast<long long>(chunks.first), static_cast<long long>(chunks.last),
                    static_cast<long long>(chunks.Count()), chunks.Count() == 1 ? "" : "s",
                    audio ? (", with the audio of " + args.render.input).c_str() : "");
    }
    return 0;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

int RunJoin(const std::vector<std::string>& args)
{
    JobArgs request;
    std::string error;
    const Parsed parsed = ParseJobArgs(args, "join", &request, &error);
    if (parsed == Parsed::kHelp) {
        PrintClusterOptions(stdout);
        return 0;
    }
    if (parsed == Parsed::kBad) {
        PrintError(error);
        return 2;
    }
    JobPlan plan;
    if (!PlanJob(request, &plan, &error)) {
        PrintError(error);
        return 1;
    }
    return Join(request, plan);
}
