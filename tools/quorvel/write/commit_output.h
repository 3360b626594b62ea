// A writer's files finished and put into place in one call, for code that
// writes frames without a render's stages around it.
#pragma once

#include <string>

#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

// Finishes `writer` and puts its files into place (see files/placement.h).
bool CommitOutput(FrameWriter& writer, bool overwrite, std::string* error);

}  // namespace quorvel
