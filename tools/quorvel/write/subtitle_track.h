// Text subtitles carried into a video output in the text form its container
// stores (the video writer's other streams drive it; see
// other_streams_writer.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "tools/quorvel/write/stream_track.h"

namespace quorvel {

// The text codec the container `format` stores subtitles as (QuickTime's
// mov_text for .mp4 and .mov, SubRip for .mkv), or null.
const AVCodec* SubtitleEncoderFor(const AVOutputFormat* format);

// Each subtitle decoded, moved to the output's start, cut to its span (on
// screen for the part of its time within it) and encoded anew.
class SubtitleTrack : public StreamTrack {
public:
    SubtitleTrack() = default;
    ~SubtitleTrack() override;
    SubtitleTrack(const SubtitleTrack&) = delete;
    SubtitleTrack& operator=(const SubtitleTrack&) = delete;

    bool Open(const AVStream* in, const AVCodec* decoder, const AVCodec* encoder, AVStream* out,
              OutputSpan span, AVFormatContext* muxer, const std::string& path,
              std::string* error);

    bool Take(AVPacket* packet, std::string* error) override;

private:
    bool Write(AVSubtitle* sub, std::string* error);

    std::string path_;
    AVFormatContext* muxer_ = nullptr;
    AVStream* stream_ = nullptr;
    OutputSpan span_;
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> encoded_;  // one subtitle's bytes
};

}  // namespace quorvel
