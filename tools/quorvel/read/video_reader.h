// Video read through FFmpeg's libraries (builds with them only).
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error,
                                       const ReadOptions& options = {});

}  // namespace quorvel
