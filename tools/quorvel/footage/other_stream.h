// A stream of a video file beside its picture, as the line that names what
// an output leaves out speaks of it.
#pragma once

#include <string>

namespace quorvel {

// Audio, subtitles, data, an attachment (a font) or another video.
struct OtherStream {
    int index = 0;      // in the file
    std::string kind;   // "audio", "subtitle", "data", "attachment", "video"
    std::string codec;  // FFmpeg's name for it: "aac", "subrip", "ttf"
};

}  // namespace quorvel
