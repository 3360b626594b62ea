// A stream carried into a video output packet for packet (the video
// writer's other streams drive it; see other_streams_writer.h).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

#include "tools/quorvel/write/stream_track.h"

namespace quorvel {

// Packets copied as they are, moved to the output's start. Audio (copied
// only when every frame is rendered): a packet that reaches into the span
// is kept whole. Subtitles: on screen for the part of their time within
// the span. Data: the packets within it. Attachments have none.
class CopiedTrack : public StreamTrack {
public:
    CopiedTrack(const AVStream* in, AVStream* out, OutputSpan span, AVFormatContext* muxer,
                const std::string& path);

    bool Take(AVPacket* packet, std::string* error) override;
    bool Wants(int64_t us) const override;

private:
    // Moves a packet to the span (false: it is outside).
    bool Cut(AVPacket* packet) const;

    AVRational in_tb_;
    AVMediaType type_;
    AVStream* out_;
    int64_t from_, to_;  // the span, in the input's time base
    AVFormatContext* muxer_;
    std::string path_;
    int64_t latest_ = INT64_MIN;  // the latest packet's time
};

}  // namespace quorvel
