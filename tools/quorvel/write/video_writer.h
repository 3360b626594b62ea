// Video written through FFmpeg's libraries (builds with them only): .mp4
// (H.264), .mov (ProRes 4444) and .mkv (FFV1), with the input's audio.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

std::unique_ptr<FrameWriter> OpenVideoWriter(const std::string& path, const OutputInfo& info,
                                             std::string* error);

}  // namespace quorvel
