// The input's audio carried into a video output, beside the rendered frames
// (through FFmpeg's libraries; the video writer drives it).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/footage/rate.h"

namespace quorvel {

// The input's audio beside the rendered frames. When every frame of the
// input is rendered and the output container takes the audio's codec, its
// packets are copied as they are. Otherwise it is decoded and cut to the
// span of the rendered frames sample for sample: each decoded sample goes
// where its time puts it relative to output frame 0, with silence where the
// input has none, so the audio lasts exactly as long as the frames and stays
// in sync; then it is encoded (AAC for .mp4, PCM for .mov and .mkv).
class AudioTrack {
public:
    ~AudioTrack();

    // Adds the audio stream to `muxer` (before its header is written).
    // `frames` frames of `rate` from file time `start_us` of `from`.
    bool Open(const std::string& from, int64_t start_us, bool whole, A_long frames, Rate rate,
              AVFormatContext* muxer, const std::string& path, std::string* error);

    // Writes the audio up to output time `us`; the muxer interleaves it with
    // the frames.
    bool WriteUntil(int64_t us, std::string* error);

    // The rest of the audio, silence to the end, and the encoder's last packets.
    bool Finish(std::string* error);

private:
    bool OpenEncoder(std::string* error);
    // Output samples in `us` microseconds, to nearest.
    int64_t Samples(int64_t us) const { return av_rescale(us, rate_, AV_TIME_BASE); }

    bool CopyUntil(int64_t us, std::string* error);
    bool ReadFailed(int ret, std::string* error);
    // Decodes the next packet's samples into place.
    bool DecodeSome(std::string* error);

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
    FormatInput input_;
    int source_ = -1;
    AVStream* stream_ = nullptr;
    AVRational in_tb_{1, 1};
    int64_t start_us_ = 0, length_us_ = 0;
    bool copy_ = false;
    bool input_done_ = false;
    int64_t next_pts_ = INT64_MIN;  // copying: the latest packet's time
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
