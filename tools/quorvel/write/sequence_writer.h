// What the image-sequence writers (.raw, and OpenImageIO's) share: a file
// for each frame, written in any order and from any thread, at the
// temporary names their SequenceFiles gives.
#pragma once

#include <string>
#include <vector>

#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/write/frame_writer.h"
#include "tools/quorvel/write/sequence_files.h"

namespace quorvel {

class SequenceWriter : public FrameWriter {
public:
    SequenceWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : files_(pattern, path, info)
    {
    }

    bool Ordered() const override { return false; }
    bool Commit(std::string* error) override { return files_.Commit(error); }
    std::vector<FinishedFile> Finished() const override { return files_.Finished(); }
    std::vector<std::string> Targets() const override { return files_.Targets(); }

protected:
    SequenceFiles files_;
};

}  // namespace quorvel
