// Taking an encoder's packets into the container, for the video writer and
// the audio track it carries.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace quorvel {

// Moves every packet `encoder` has ready into `stream` of `muxer`, which
// interleaves them with the other stream's. The last frames of a slow
// encoder can take a while: a signal stops them too.
bool DrainEncoder(AVCodecContext* encoder, AVPacket* packet, AVStream* stream,
                  AVFormatContext* muxer, const std::string& path, std::string* error);

}  // namespace quorvel
