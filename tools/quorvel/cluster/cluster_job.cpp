/*
 * Turns an output name and a chunk plan into the paths a cluster render works with, and judges
 * from files on disk whether that render is finished. DescribeJob has to fill the Job first,
 * because the path, cleanup and completion functions read its fields. NoteJoined leaves a note
 * inside the chunk folder, which Complete reads back while that folder still exists.
 */
#include "tools/quorvel/cluster/cluster_job.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "tools/quorvel/cluster/text_files.h"
#include "tools/quorvel/render_job/place_outputs.h"
#include "tools/quorvel/write/open_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

std::string JoinedPath(const Job& job)
{
    return (fs::path(job.chunks) / "joined").string();
}

// Whether the join noted that it was done, with a video output still the
// file it put in place.
bool Joined(const Job& job)
{
    std::string text;
    StampedFiles files;
    return ReadText(JoinedPath(job), &text) && ParseStampedFiles(text, &files) &&
           AllStillThere(files);
}

}  // namespace

bool Exists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, and a path it cannot examine counts as absent instead
    // of throwing.
    return fs::exists(fs::symlink_status(path, ec));
}

bool DescribeJob(const std::string& output, const ChunkPlan& plan, Job* job, std::string* error)
{
    OutputName name;
    if (!ReadOutputName(output, &name, error)) return false;
    job->plan = plan;
    // As given: the script enters the folder it was written in.
    job->output = output;
    job->chunks = ChunkFolderFor(job->output);
    job->pattern = name.pattern;
    job->video = name.video;
    job->extension = job->video ? name.extension : ".done";
    // Without a number in the name, frames 0-11 would all go to one file; a single frame may still
    // use a plain name.
    if (!job->video && !job->pattern.valid && plan.first != plan.last) {
        *error = "writing frames " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                 " needs a frame number in the output name, such as out.%04d" + name.extension;
        return false;
    }
    return true;
}

std::string FramePath(const Job& job, int64_t number)
{
    return job.pattern.valid ? job.pattern.Format(number) : job.output;
}

std::vector<std::string> ChunkTargets(const Job& job, int64_t i)
{
    if (job.video) return {job.Folder().ChunkPath(i)};
    std::vector<std::string> targets;
    // For frames 0-29 in chunks of 12, chunk 2 runs from 24 to min(29, 35) = 29, giving six
    // targets.
    for (int64_t n = job.plan.From(i); n <= job.plan.To(i); ++n) {
        targets.push_back(FramePath(job, n));
    }
    return targets;
}

void RemoveLeftovers(const Job& job, int64_t from, int64_t to)
{
    std::set<std::string> folders;
    for (int64_t i = from; i <= to; ++i) {
        for (const std::string& target : ChunkTargets(job, i)) {
            // Only the first target seen in a folder triggers the call, so frames sharing a folder
            // settle it once.
            if (folders.insert(fs::u8path(target).parent_path().u8string()).second) {
                SettleKilledRenders(target);
            }
        }
    }
}

bool Complete(const Job& job)
{
    // While the chunk folder exists, the join's note alone decides, even if every frame is already
    // in place.
    if (Exists(job.chunks)) return Joined(job);
    if (job.video) return Exists(job.output);
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        if (!Exists(FramePath(job, n))) return false;
    }
    return true;
}

void NoteJoined(const Job& job)
{
    StampedFiles files;
    FileStamp stamp;
    if (job.video && StampOf(job.output, &stamp)) files.emplace_back(job.output, stamp);
    std::string ignored;
    WriteText(JoinedPath(job), StampedFilesText(files), Existing::kReplace, &ignored);
}

}  // namespace quorvel
