// What identifies a cluster job. `quorvel slurm` writes it into the job's
// chunk folder; every task, the join and every later submission compare it
// with what their own command line describes before they touch a chunk, so
// the chunks of two jobs (another look, another input, another build of the
// tool) never meet in one output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// A file as the file system sees it: rewritten or replaced, it changes.
// Inode numbers and modification times are the server's on shared storage,
// so every node sees the same stamp.
struct FileStamp {
    uint64_t size = 0, inode = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp& o) const
    {
        return size == o.size && inode == o.inode && mtime_ns == o.mtime_ns;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// The stamp of the file at `path` (links followed); false when there is none.
bool StampOf(const std::string& path, FileStamp* stamp);

// Files with their stamps, as a small text file holds them: one line each,
// "SIZE INODE MTIME NAME", the name with backslash escapes.
using StampedFiles = std::vector<std::pair<std::string, FileStamp>>;
std::string StampedFilesText(const StampedFiles& files);
bool ParseStampedFiles(const std::string& text, StampedFiles* files);
// Whether every file is still there with its stamp.
bool AllStillThere(const StampedFiles& files);

// An input at the time the job was written: the number of files and their
// bytes, the newest modification time, a digest of every file's name, size
// and time, and a digest of its content: its size and its first and last
// MiB (of a sequence, its files' bytes one after the other). Inode numbers
// are left out, so an input copied back byte for byte with its times
// (`cp -p`) is still the job's input; where sizes and times agree, the
// content says whether it is.
struct InputIdentity {
    int64_t files = 0, bytes = 0, newest_ns = 0;
    uint64_t stamps = 0, content = 0;
    bool operator==(const InputIdentity& o) const
    {
        return files == o.files && bytes == o.bytes && newest_ns == o.newest_ns &&
               stamps == o.stamps && content == o.content;
    }
};
InputIdentity IdentifyInput(const std::vector<std::string>& files);

struct JobRecord {
    // Drawn when the job is written and never again: a job written anew
    // over the same output (its folder removed to start over) has another,
    // so a task of the old one still running knows the folder is no longer
    // its job's, and its markers count for nothing in the new one.
    std::string id;
    std::string tool;    // "quorvel 1.0.0"
    std::string module;  // "MK Quorvel 1.0.0 (0x...)"
    // Which builds they are (build_id.h): a rebuild keeps its version.
    std::string tool_build, module_build;
    std::string input;   // as given
    InputIdentity input_identity;
    std::string output;  // as given
    int64_t first = 0, last = 0, chunk = 0;
    // The render options in their canonical form (CanonicalOptions), but
    // for those that change no frame (--threads, --quiet, --stats).
    std::vector<std::string> options;
    // With --overwrite: the targets that were there when the job was
    // written. Only these, and files the job wrote itself, are replaced.
    StampedFiles replaceable;
};

// A new job's id: random, with the time and the process mixed in.
std::string NewJobId();

// The render options that make a job's identity, from the options as
// given: canonical, so their order and spelling do not count.
std::vector<std::string> IdentityOptions(const std::vector<std::string>& render_options);

// The record as a small text file: one "key value" line each, values with
// backslash escapes, so any file name fits.
std::string RecordText(const JobRecord& record);
bool ParseRecord(const std::string& text, JobRecord* record, std::string* error);

// "" when `command` describes the job `folder` records. Otherwise one line
// that says what differs: "`chunks` holds another job: ..." or "the input
// ... changed since the job was written: ...".
std::string JobMismatch(const JobRecord& folder, const JobRecord& command,
                        const std::string& chunks);

}  // namespace quorvel
