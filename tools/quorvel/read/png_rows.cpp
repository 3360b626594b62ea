#include "tools/quorvel/read/png_rows.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <limits>

#include "tools/quorvel/ffmpeg/library_messages.h"

namespace quorvel {

bool DecodePngRows(const std::vector<uint8_t>& file, int width, int height, int channels,
                   int sample_bytes, const std::function<void(int y, const void* row)>& take)
{
    static const AVPixelFormat kFormats[2][2] = {{AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA},
                                                 {AV_PIX_FMT_RGB48BE, AV_PIX_FMT_RGBA64BE}};
    if ((channels != 3 && channels != 4) || (sample_bytes != 1 && sample_bytes != 2) ||
        file.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    QuietLibraries();
    // A decoder of its own for every file: this FFmpeg's PNG decoder, fed a
    // second file, filters the second's first row against the first's last.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!codec) return false;
    DecoderLog log;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = decoder && packet && frame;
    if (ok) {
        decoder->opaque = &log;
        decoder->thread_count = 1;  // frames are decoded on several threads already
        // The packet borrows the bytes; sending it copies them.
        packet->data = const_cast<uint8_t*>(file.data());
        packet->size = static_cast<int>(file.size());
        ok = avcodec_open2(decoder, codec, nullptr) >= 0 &&
             avcodec_send_packet(decoder, packet) >= 0 &&
             avcodec_receive_frame(decoder, frame) >= 0 && !log.damaged &&
             frame->format == kFormats[sample_bytes - 1][channels - 3] &&
             frame->width == width && frame->height == height;
        packet->data = nullptr;
        packet->size = 0;
    }
    if (ok) {
        // 8-bit rows as they lie in the picture; 16-bit ones through one row
        // of native samples (PNG stores them big-endian).
        const size_t samples = static_cast<size_t>(width) * channels;
        std::vector<uint16_t> native(sample_bytes == 2 ? samples : 0);
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            if (sample_bytes == 1) {
                take(y, src);
                continue;
            }
            for (size_t i = 0; i < samples; ++i) {
                native[i] = static_cast<uint16_t>(src[2 * i] << 8 | src[2 * i + 1]);
            }
            take(y, native.data());
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return ok;
}

}  // namespace quorvel
