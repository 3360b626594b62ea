#include "tools/quorvel/write/sequence_files.h"

#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/temporary_names.h"

namespace fs = std::filesystem;

namespace quorvel {

SequenceFiles::SequenceFiles(const Pattern& pattern, const std::string& path,
                             const OutputInfo& info)
    : pattern_(pattern), path_(path), info_(info), written_(info.frame_count, false)
{
}

bool SequenceFiles::Reserve(std::string* error)
{
    const std::vector<std::string> targets = Targets();
    if (info_.journal) return info_.journal->NewNames(targets, &temporaries_, error);
    const uint64_t serial = NewTemporarySerials(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
        temporaries_.push_back(TemporaryNameFor(targets[k], serial + k));
    }
    return true;
}

SequenceFiles::~SequenceFiles()
{
    // Files already put into place are no longer at these names.
    std::error_code ec;
    for (size_t k = 0; k < temporaries_.size(); ++k) {
        if (written_[k]) fs::remove(temporaries_[k], ec);
    }
}

std::string SequenceFiles::Final(A_long k) const
{
    return pattern_.valid ? pattern_.Format(int64_t{info_.first_number} + k) : pattern_.prefix;
}

std::string SequenceFiles::Temporary(A_long k) const
{
    return temporaries_[static_cast<size_t>(k)];
}

void SequenceFiles::Written(A_long k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    written_[k] = true;
}

bool SequenceFiles::Commit(std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const A_long n = static_cast<A_long>(written_.size());
    for (A_long k = 0; k < n; ++k) {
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
