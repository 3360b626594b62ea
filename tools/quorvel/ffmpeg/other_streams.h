// The streams of a video file beside the picture quorvel renders.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <vector>

#include "tools/quorvel/footage/other_stream.h"

namespace quorvel {

// The picture: the file's best video stream, as every reader of it picks
// it; negative when there is none.
int PictureStream(AVFormatContext* ctx);

// A QuickTime timecode track: the timecode of the picture, carried as the
// output's own timecode rather than as a stream.
bool IsTimecodeTrack(const AVStream* st);

OtherStream DescribeStream(const AVStream* st);

// Every stream but the picture and its timecode track, in the file's order.
std::vector<OtherStream> OtherStreams(AVFormatContext* ctx);

}  // namespace quorvel
