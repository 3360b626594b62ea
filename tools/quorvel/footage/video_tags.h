// The tags of a video that travel from the input to the output.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// HDR10's static metadata (SMPTE ST 2086 and CTA-861.3), in the fixed units
// HEVC's SEI messages and x265's options count in, so that what a stream
// said is carried to the bit: chromaticities in 1/50000, luminances in
// 1/10000 cd/m^2, light levels in cd/m^2.
struct MasteringDisplay {
    bool has_primaries = false, has_luminance = false;
    int primaries[3][2] = {};  // red, green, blue: x, y
    int white[2] = {};         // x, y
    int64_t max_luminance = 0, min_luminance = 0;
    bool Said() const { return has_primaries || has_luminance; }
};
struct LightLevel {
    bool said = false;
    int max_cll = 0, max_fall = 0;
};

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
    // The display the picture was graded on and its brightest light,
    // which a player of PQ video maps to its own screen.
    MasteringDisplay mastering;
    LightLevel light;
};

// Whether the tags say the pictures are interlaced.
bool Interlaced(const VideoTags& tags);
// Of interlaced tags: whether the top field comes first.
bool TopFieldFirst(const VideoTags& tags);
// "top field first" or "bottom field first", for the line that says it is
// not kept.
std::string FieldOrderText(const VideoTags& tags);
// "HDR10 metadata (mastering display and content light level)", or the one
// of them there is, for the line that says it is not kept; "" for neither.
std::string HdrText(const VideoTags& tags);

// A pixel aspect ratio from a file's own numbers, in lowest terms; 1:1 for
// numbers that say nothing (zero or negative).
void SetPixelAspect(int64_t num, int64_t den, VideoTags* tags);
// The nearest ratio of small numbers to a pixel aspect a file stores as a
// decimal (OpenEXR's pixelAspectRatio: 0.909091 is 10:11).
void SetPixelAspect(double ratio, VideoTags* tags);

}  // namespace quorvel
