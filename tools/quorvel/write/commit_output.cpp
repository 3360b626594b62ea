/*
 * Commits the writer first, because Finished() lists the files only after that, then hands them to
 * one Placement.
 */
#include "tools/quorvel/write/commit_output.h"

#include "tools/quorvel/files/placement.h"

namespace quorvel {

bool CommitOutput(FrameWriter& writer, bool overwrite, std::string* error)
{
    if (!writer.Commit(error)) return false;
    Placement placement;
    placement.Add(writer.Finished());
    return placement.Run(overwrite, error);
}

}  // namespace quorvel
