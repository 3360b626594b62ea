// Opening an input: the reader for each kind of input, chosen by its name.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

// Builds a reader for INPUT: "builtin:demo[@WxH]", an image-sequence pattern
// or single image (by extension), or anything else as a video file. `fps`
// is the rate given to image sequences and the built-in clip.
std::unique_ptr<FrameReader> OpenReader(const std::string& input, const ReadOptions& options,
                                        std::string* error);
std::unique_ptr<FrameReader> OpenReader(const std::string& input, Rate fps, std::string* error);
// The inputs this build reads, for messages and help.
std::string SupportedInputs();

}  // namespace quorvel
