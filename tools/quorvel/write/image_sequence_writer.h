// Image sequences written through OpenImageIO (builds with it only): PNG,
// TIFF, OpenEXR and DPX.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

// `pattern` may hold no frame number: then `path` names the one frame.
std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string* error);

}  // namespace quorvel
