/*
 * Derives the final and temporary name of each sequence frame and tracks which frames have been
 * written. A writer asks for a temporary name, writes the file, then reports the frame. Commit
 * passes once no frame is missing, and the destructor deletes reported temporaries still at their
 * names.
 */
#include "tools/quorvel/write/sequence_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/temporary_names.h"

namespace fs = std::filesystem;

namespace quorvel {

SequenceFiles::SequenceFiles(const Pattern& pattern, const std::string& path,
                             const OutputInfo& info)
    : pattern_(pattern),
      path_(path),
      info_(info),
      serial_(NewTemporarySerials(static_cast<uint64_t>(std::max<A_long>(info.frame_count, 1)))),
      written_(info.frame_count, false)
{
}

SequenceFiles::~SequenceFiles()
{
    // Files already put into place are no longer at these names.
    std::error_code ec;
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        if (written_[k]) fs::remove(Temporary(k), ec);
    }
}

std::string SequenceFiles::Final(A_long k) const
{
    return pattern_.valid ? pattern_.Format(int64_t{info_.first_number} + k) : pattern_.prefix;
}

std::string SequenceFiles::Temporary(A_long k) const
{
    // With serial_ 40, frame 3 uses 43, within the block the constructor reserved.
    return TemporaryNameFor(Final(k), serial_ + static_cast<uint64_t>(k));
}

void SequenceFiles::Written(A_long k)
{
    // vector<bool> packs frames into shared words, so threads reporting different frames still
    // need the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    written_[k] = true;
}

bool SequenceFiles::Commit(std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const A_long n = static_cast<A_long>(written_.size());
    for (A_long k = 0; k < n; ++k) {
        // Stops at the first gap; an output of zero frames passes.
        if (!written_[k]) {
            *error = "frame " + std::to_string(k) + " of the output was never written";
            return false;
        }
    }
    return true;
}

std::vector<FinishedFile> SequenceFiles::Finished() const
{
    std::vector<FinishedFile> files;
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) {
        files.push_back({Temporary(k), Final(k)});
    }
    return files;
}

std::vector<std::string> SequenceFiles::Targets() const
{
    std::vector<std::string> targets;
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) targets.push_back(Final(k));
    return targets;
}

}  // namespace quorvel
