// HDR10's static metadata between FFmpeg's records and the tags that travel
// from input to output: the mastering display and the content light level,
// as a stream states them (the container's boxes) or its frames carry them
// (the SEI messages of HEVC and H.264), and as the encoders and muxers take
// them.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

#include "tools/quorvel/footage/video_tags.h"

namespace quorvel {

// What the stream's side data (QuickTime's mdcv and clli, Matroska's
// colour element) says, into `tags`; true when it said either.
bool ReadStreamHdr(const AVStream* stream, VideoTags* tags);
// What a decoded frame carries, for what the stream did not say.
void ReadFrameHdr(const AVFrame* frame, VideoTags* tags);

// Both on the stream, for the muxer's boxes (QuickTime and MP4's mdcv and
// clli, Matroska's colour element); before the header is written. False
// when out of memory.
bool AddStreamHdr(const VideoTags& tags, AVStream* stream);

// x265's and x264's options for their SEI messages (x265's
// "master-display=..." and "max-cll=...", x264's "mastering-display=..."
// and "cll=..."), each behind a ':'; "" when there is nothing to say. A mastering display is only written whole, primaries and luminance.
std::string X265HdrParams(const VideoTags& tags);
std::string X264HdrParams(const VideoTags& tags);

}  // namespace quorvel
