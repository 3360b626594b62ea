// Audio carried into a video output by decoding it and encoding it anew
// (the video writer's other streams drive it; see other_streams_writer.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>

#include "tools/quorvel/write/stream_track.h"

namespace quorvel {

// Audio the output cannot take as it is, or part of it: decoded and cut to
// the output's span sample for sample. Each decoded sample goes where its
// time puts it relative to output frame 0, with silence where the input has
// none, so the audio lasts exactly as long as the frames and stays in sync;
// then it is encoded as the container's own (AAC for .mp4, PCM for .mov
// and .mkv: 16-bit, or 24-bit when the decoded samples are wider).
class AudioTrack : public StreamTrack {
public:
    AudioTrack() = default;
    ~AudioTrack() override;
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Sets up the decoding of `in` and the encoding into `out`, a stream of
    // `muxer` (before its header is written).
    bool Open(const AVStream* in, const AVCodec* decoder, AVStream* out, OutputSpan span,
              AVFormatContext* muxer, const std::string& path, std::string* error);

    bool Take(AVPacket* packet, std::string* error) override;
    bool Wants(int64_t us) const override;
    bool Flush(std::string* error) override;
    // The decoder's last samples, silence to the end, and the encoder's
    // last packets.
    bool Finish(std::string* error) override;

private:
    bool OpenEncoder(std::string* error);
    // Output samples in `us` microseconds, to nearest.
    int64_t Samples(int64_t us) const { return av_rescale(us, rate_, AV_TIME_BASE); }

    bool ReadFailed(int ret, std::string* error);
    // Places every frame the decoder has ready.
    bool Receive(std::string* error);

    // Queues the converted samples that start at output sample `at`: the
    // part before frame 0 or after the last frame is dropped, a gap before
    // them is filled with silence.
    bool Place(int64_t at, std::string* error);

    bool Silence(int64_t samples, std::string* error);
    // Encodes whole frames from the queue (and, at the end, what is left).
    bool Encode(bool last, std::string* error);

    bool Drain(std::string* error);

    std::string path_;
    AVFormatContext* muxer_ = nullptr;
    AVStream* stream_ = nullptr;
    AVRational in_tb_{1, 1};
    int64_t start_us_ = 0, length_us_ = 0;
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* converted_ = nullptr;
    AVFrame* chunk_ = nullptr;
    AVPacket* packet_ = nullptr;
    int rate_ = 48000, frame_size_ = 1024;
    int64_t total_ = 0;    // output samples: the frames' span
    int64_t queued_ = 0;   // samples placed so far
    int64_t encoded_ = 0;  // samples sent to the encoder
    bool started_ = false;
    int64_t expected_ = 0;  // where the next decoded samples go when they follow on
};

}  // namespace quorvel
