#include "tools/quorvel/cluster/chunk_folder.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "tools/quorvel/cluster/text_files.h"

namespace fs = std::filesystem;

namespace quorvel {

bool ChunkFolder::Exists() const
{
    std::error_code ec;
    return fs::is_directory(path_, ec);
}

std::string ChunkFolder::Named(int64_t i, const std::string& extension) const
{
    return (fs::path(path_) / ChunkFileName(plan_, i, extension)).string();
}

std::string ChunkFolder::RecordPath() const
{
    return (fs::path(path_) / "job").string();
}

std::string ChunkFolder::ChunkPath(int64_t i) const
{
    return Named(i, extension_);
}

std::string ChunkFolder::DonePath(int64_t i) const
{
    return Named(i, ".done");
}

std::string ChunkFolder::ClaimPath(int64_t i) const
{
    return Named(i, ".claim");
}

bool ChunkFolder::ReadRecord(JobRecord* record, std::string* error) const
{
    std::string text, why;
    if (!ReadText(RecordPath(), &text)) {
        *error = path_ +
                 " holds no job record: it was not written by this quorvel (remove it to "
                 "start over)";
        return false;
    }
    if (!ParseRecord(text, record, &why)) {
        *error = "cannot read the job record " + RecordPath() + ": " + why;
        return false;
    }
    return true;
}

bool ChunkFolder::HoldsJob(std::string* error) const
{
    JobRecord record;
    std::string why;
    if (!job_.empty() && ReadRecord(&record, &why) && record.id == job_) return true;
    *error = path_ +
             " no longer holds this job: it was removed, or another job written over it, while "
             "this ran; nothing more of it is put in place (that job's own tasks render its "
             "frames)";
    return false;
}

bool ChunkFolder::ReadMarker(const std::string& path, StampedFiles* files) const
{
    std::string text;
    if (job_.empty() || !ReadText(path, &text)) return false;
    const std::string head = "job " + job_ + "\n";
    return text.compare(0, head.size(), head) == 0 &&
           ParseStampedFiles(text.substr(head.size()), files);
}

bool ChunkFolder::WriteMarker(const std::string& path, const StampedFiles& files,
                              std::string* error) const
{
    return HoldsJob(error) && WriteText(path, "job " + job_ + "\n" + StampedFilesText(files),
                                        Existing::kReplace, error);
}

bool ChunkFolder::Done(int64_t i) const
{
    StampedFiles files;
    return ReadMarker(DonePath(i), &files) && !files.empty() && AllStillThere(files);
}

StampedFiles ChunkFolder::DoneFiles(int64_t i) const
{
    StampedFiles files;
    if (!ReadMarker(DonePath(i), &files)) files.clear();
    return files;
}

StampedFiles ChunkFolder::Written(int64_t i) const
{
    StampedFiles all;
    for (const std::string& marker : {DonePath(i), ClaimPath(i)}) {
        StampedFiles files;
        if (ReadMarker(marker, &files)) all.insert(all.end(), files.begin(), files.end());
    }
    return all;
}

bool ChunkFolder::Claim(int64_t i, const StampedFiles& files, std::string* error) const
{
    StampedFiles all = Written(i);
    all.insert(all.end(), files.begin(), files.end());
    return WriteMarker(ClaimPath(i), all, error);
}

bool ChunkFolder::MarkDone(int64_t i, const StampedFiles& files, std::string* error) const
{
    if (!WriteMarker(DonePath(i), files, error)) return false;
    std::error_code ec;
    fs::remove(ClaimPath(i), ec);
    return true;
}

void ChunkFolder::Undo(int64_t i) const
{
    // What the chunk wrote stays known (as claimed), so that its next try
    // may replace it; a marker of another job is simply taken away.
    std::string ignored;
    StampedFiles done;
    if (ReadMarker(DonePath(i), &done) && !Claim(i, {}, &ignored)) return;
    std::error_code ec;
    fs::remove(DonePath(i), ec);
}

std::string ChunkFolder::SubmissionsPath() const
{
    return (fs::path(path_) / "submissions").string();
}

std::vector<std::string> ChunkFolder::Submissions() const
{
    std::string text;
    std::vector<std::string> lines;
    if (!ReadText(SubmissionsPath(), &text)) return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool ChunkFolder::AddSubmission(const std::string& lines, std::string* error) const
{
    std::string text;
    for (const std::string& l : Submissions()) text += l + "\n";
    return WriteText(SubmissionsPath(), text + lines + "\n", Existing::kReplace, error);
}

}  // namespace quorvel
