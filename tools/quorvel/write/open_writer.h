// Opening an output: the writer for each kind of output, chosen by its name.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

// How OUTPUT's name is read, by the one rule every command follows: a
// video's name is taken as written, and an image's holds its frame number
// (%d or %0Nd, %% for a percent sign). False, with the reason, for a name no
// writer takes: an unknown extension, a malformed frame number, a video
// name with a frame number.
struct OutputName {
    bool video = false;
    Pattern pattern;        // an image name's frame number, when it has one
    std::string extension;  // lower case, with the dot
};
bool ReadOutputName(const std::string& output, OutputName* name, std::string* error);

// Builds a writer for OUTPUT, by extension.
std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error);
// The outputs this build writes, for messages and help.
std::string SupportedOutputs();

}  // namespace quorvel
