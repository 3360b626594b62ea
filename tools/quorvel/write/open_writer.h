// Opening an output: the writer for each kind of output, chosen by its name.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

// Builds a writer for OUTPUT, by extension.
std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error);
// The outputs this build writes, for messages and help.
std::string SupportedOutputs();

}  // namespace quorvel
