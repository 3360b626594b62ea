// The tags of a video that travel from the input to the output.
#pragma once

#include <cstdint>

namespace quorvel {

// What a player needs beside the pixels of a video, carried from input to
// output. The numbers are FFmpeg's own enumerations (AVColorPrimaries,
// AVColorTransferCharacteristic, AVColorSpace, AVColorRange, AVFieldOrder),
// kept as plain integers so builds without FFmpeg need none of its headers;
// 0 or 2 mean "not said".
struct VideoTags {
    int primaries = 2, transfer = 2, matrix = 2, range = 0;
    int field_order = 0;
    bool rotated = false;
    int32_t display_matrix[9] = {0};  // how to turn the picture for display
};

}  // namespace quorvel
