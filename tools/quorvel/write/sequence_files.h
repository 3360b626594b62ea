// The files of an image-sequence output: final and temporary names per
// frame, and the rename (or the clean-up) at the end. Shared by the
// sequence writers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

class SequenceFiles {
public:
    // `pattern` may be invalid (no frame number): then `path` names the one
    // frame there is.
    SequenceFiles(const Pattern& pattern, const std::string& path, const OutputInfo& info);
    ~SequenceFiles();  // removes temporaries that were not put into place
    SequenceFiles(const SequenceFiles&) = delete;
    SequenceFiles& operator=(const SequenceFiles&) = delete;

    std::string Final(A_long k) const;
    // The temporary name of frame k; the caller writes it, then calls Written.
    std::string Temporary(A_long k) const;
    void Written(A_long k);
    // Checks that every frame was written.
    bool Commit(std::string* error);
    std::vector<FinishedFile> Finished() const;
    std::vector<std::string> Targets() const;

private:
    Pattern pattern_;
    std::string path_;
    OutputInfo info_;
    uint64_t serial_;  // of frame 0's temporary name
    mutable std::mutex mutex_;
    std::vector<bool> written_;
};

}  // namespace quorvel
