/*
 * Keeps the state of a job's chunks in small text files under one folder. Paths are derived from
 * the plan and the chunk index, and each query reads its files afresh, so nothing is cached and
 * separate processes see each other's progress. A task calls Claim before it moves files into
 * place and MarkDone afterwards; Done then trusts the marker only while the stamped files still
 * match, and Written gathers what both markers record.
 */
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

bool ChunkFolder::Done(int64_t i) const
{
    std::string text;
    StampedFiles files;
    // A marker that is unreadable, malformed or names no file counts as not done, so the chunk is
    // rendered again.
    return ReadText(DonePath(i), &text) && ParseStampedFiles(text, &files) && !files.empty() &&
           AllStillThere(files);
}

StampedFiles ChunkFolder::Written(int64_t i) const
{
    StampedFiles all;
    // A file named by both markers appears twice in the result, the done marker's entry first.
    for (const std::string& marker : {DonePath(i), ClaimPath(i)}) {
        std::string text;
        StampedFiles files;
        if (ReadText(marker, &text) && ParseStampedFiles(text, &files)) {
            all.insert(all.end(), files.begin(), files.end());
        }
    }
    return all;
}

bool ChunkFolder::Claim(int64_t i, const StampedFiles& files, std::string* error) const
{
    // The claim is replaced as a whole, so the stamps of earlier tries are read first and carried
    // over; otherwise they would be lost.
    StampedFiles all = Written(i);
    all.insert(all.end(), files.begin(), files.end());
    return WriteText(ClaimPath(i), StampedFilesText(all), Existing::kReplace, error);
}

bool ChunkFolder::MarkDone(int64_t i, const StampedFiles& files, std::string* error) const
{
    // The done marker is written before the claim goes, so a stop between the two steps still
    // leaves the stamps on record.
    if (!WriteText(DonePath(i), StampedFilesText(files), Existing::kReplace, error)) return false;
    std::error_code ec;
    fs::remove(ClaimPath(i), ec);
    return true;
}

void ChunkFolder::Undo(int64_t i) const
{
    std::error_code ec;
    fs::remove(DonePath(i), ec);
}

std::vector<std::string> ChunkFolder::Submissions() const
{
    std::string text;
    std::vector<std::string> lines;
    if (!ReadText((fs::path(path_) / "submissions").string(), &text)) return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool ChunkFolder::AddSubmission(const std::string& line, std::string* error) const
{
    std::string text;
    for (const std::string& l : Submissions()) text += l + "\n";
    return WriteText((fs::path(path_) / "submissions").string(), text + line + "\n",
                     Existing::kReplace, error);
}

}  // namespace quorvel
