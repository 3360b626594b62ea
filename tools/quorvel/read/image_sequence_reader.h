// Image sequences and single images read through OpenImageIO (builds with
// it only): PNG, TIFF, OpenEXR and DPX.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

// INPUT is a name with a frame number (see files/sequence_names.h) or the
// name of one image.
std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, const ReadOptions& options,
                                               std::string* error);

}  // namespace quorvel
