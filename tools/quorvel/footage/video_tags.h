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
    // The shape of a pixel, its width : its height, in lowest terms
    // (anamorphic footage: 10:11, 32:27...). The effect works in stored
    // pixels, as in a host; players stretch them.
    int aspect_num = 1, aspect_den = 1;
};

// A pixel aspect ratio from a file's own numbers, in lowest terms; 1:1 for
// numbers that say nothing (zero or negative).
void SetPixelAspect(int64_t num, int64_t den, VideoTags* tags);
// The nearest ratio of small numbers to a pixel aspect a file stores as a
// decimal (OpenEXR's pixelAspectRatio: 0.909091 is 10:11).
void SetPixelAspect(double ratio, VideoTags* tags);

}  // namespace quorvel
