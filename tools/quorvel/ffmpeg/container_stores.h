// Whether an output container stores a stream as it is.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel {

// Whether the container `format` stores a stream of `par` (with the
// stream's `metadata`: an attachment's file name and type) as it is, in its
// normal mode: FFmpeg knows the codec as no stranger to it (its codec
// query, at normal compliance) and its muxer writes a header with the
// stream without experimental features. Asking the muxer itself catches
// what the query alone lets through (FLAC in MP4 is experimental, QuickTime
// refuses FLAC and Opus).
bool ContainerStores(const AVOutputFormat* format, const AVCodecParameters* par,
                     const AVDictionary* metadata);

}  // namespace quorvel
