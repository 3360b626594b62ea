// Shared by the footage tests: clips made with the ffmpeg command, read back
// with ffprobe, and looked at in this process through FFmpeg's libraries
// independently of quorvel's own readers.
#pragma once

#include <gtest/gtest.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/ffmpeg_commands.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/read/open_reader.h"

namespace tool_tests {

// The output's audio as mono 16-bit samples, decoded by ffmpeg; `map`
// chooses the stream.
inline std::vector<int16_t> AudioSamples(const ScratchDir& dir, const std::string& file,
                                         const std::string& map = "0:a")
{
    const std::string pcm = file + ".pcm";
    const std::string said = Shell(dir.path(), "ffmpeg -nostdin -v error -y -i " + Quote(file) +
                                                   " -map " + map + " -ac 1 -ar 48000 -f s16le " +
                                                   Quote(pcm));
    EXPECT_EQ(said, "") << file;
    const Bytes bytes = ReadFile(dir / pcm);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    fs::remove(dir / pcm);
    return samples;
}

// Index of the first sample louder than the noise floor, or -1.
inline long FirstLoud(const std::vector<int16_t>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] > 1000 || samples[i] < -1000) return static_cast<long>(i);
    }
    return -1;
}

// Every frame of a clip as quorvel reads it, at 8 bits.
inline std::vector<std::shared_ptr<ohost::World>> ReadAll(const std::string& path,
                                                          const quorvel::ReadOptions& options = {})
{
    std::string error;
    auto reader = quorvel::OpenReader(path, options, &error);
    EXPECT_TRUE(reader) << error;
    std::vector<std::shared_ptr<ohost::World>> frames;
    for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
        auto frame = std::make_shared<ohost::World>(ohost::Depth::k8, reader->info().width,
                                                    reader->info().height);
        EXPECT_TRUE(reader->Read(n, frame.get(), &error)) << error;
        frames.push_back(frame);
    }
    return frames;
}

// The frames FFmpeg's decoder hands out for the file's best video stream,
// as `ffprobe -count_frames` counts them (frames the container hides, such
// as those before a trim's start, are not among them); -1 when it cannot
// be decoded.
inline int DecodedFrameCount(const std::string& path)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
    int count = -1;
    const AVCodec* codec = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(ctx, nullptr) >= 0
                           ? av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    if (stream >= 0 && (decoder = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(decoder, ctx->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        count = 0;
        bool more = true;
        while (more) {
            int ret = av_read_frame(ctx, packet);
            if (ret < 0) {
                more = false;
                avcodec_send_packet(decoder, nullptr);
            } else if (packet->stream_index == stream) {
                avcodec_send_packet(decoder, packet);
            }
            av_packet_unref(packet);
            while (avcodec_receive_frame(decoder, frame) == 0) ++count;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&ctx);
    return count;
}

// Copies the video of `from` into the QuickTime file `to` packet for
// packet, with the display matrix of a turn by `degrees` counterclockwise,
// mirrored left to right when `mirror`. (This FFmpeg's command line can
// say a turn but not a mirror.)
inline bool RemuxWithDisplayMatrix(const std::string& from, const std::string& to, double degrees,
                                   bool mirror)
{
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    bool ok = avformat_open_input(&in, from.c_str(), nullptr, nullptr) >= 0 &&
              avformat_find_stream_info(in, nullptr) >= 0 &&
              avformat_alloc_output_context2(&out, nullptr, "mov", to.c_str()) >= 0;
    const int video = ok ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    AVStream* st = video >= 0 ? avformat_new_stream(out, nullptr) : nullptr;
    ok = st && avcodec_parameters_copy(st->codecpar, in->streams[video]->codecpar) >= 0;
    if (ok) {
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[video]->time_base;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = matrix != nullptr;
        if (ok) {
            av_display_rotation_set(matrix, degrees);
            av_display_matrix_flip(matrix, mirror ? 1 : 0, 0);
        }
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            av_packet_rescale_ts(packet, in->streams[video]->time_base, st->time_base);
            packet->stream_index = 0;
            packet->pos = -1;
            ok = av_interleaved_write_frame(out, packet) >= 0;
        }
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

}  // namespace tool_tests
