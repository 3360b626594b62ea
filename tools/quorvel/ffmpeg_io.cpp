// Video through FFmpeg's libraries: any video FFmpeg decodes in, and .mp4
// (H.264), .mov (ProRes 4444, with alpha) and .mkv (FFV1, lossless, with
// alpha) out.
//
// RGB sources of 8 or 16 bits per channel (FFV1 RGB, PNG or QuickTime RLE
// in a container...) are unpacked by hand, value for value. YUV sources
// need a matrix to become RGB: libswscale converts them (BT.709 unless the
// stream says otherwise, BT.601 for standard definition), which is the one
// place where pixel values change on the way in; likewise YUV outputs
// (.mp4, .mov) are converted by libswscale on the way out. FFV1 output
// stays RGB and lossless: 8-bit renders are stored as 8-bit BGRA, 16-bit and
// float renders as 16-bit RGBA.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tools/quorvel/convert.h"
#include "tools/quorvel/frame_io.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// What a reader's decoder said about damage. The library conceals some
// damage and says so only in its log (FFV1 replaces a slice that fails its
// CRC with the previous frame's, flags nothing on the frame and returns
// success), so its error messages are the only way to refuse such a file.
struct DecoderLog {
    std::atomic<bool> damaged{false};
    std::mutex mutex;
    std::string first;  // the first message, to show
};

// The latest error message of the library on this thread: a failed open
// returns a bare code (huge dimensions in a Y4M header give "Device or
// resource busy") while the log says what is wrong.
thread_local std::string t_last_message;

void OnLibraryMessage(void* object, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR) return;
    char text[256];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    t_last_message = line;
    // Frame-threaded decoding logs through copies of the decoder's context;
    // they share its opaque pointer.
    const AVClass* cls = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    if (cls != avcodec_get_class()) return;
    auto* log = static_cast<DecoderLog*>(static_cast<AVCodecContext*>(object)->opaque);
    if (!log) return;
    std::lock_guard<std::mutex> lock(log->mutex);
    if (!log->damaged.exchange(true)) log->first = line;
}

// FFmpeg's own messages would break the one-line errors of the command:
// they are caught instead of printed.
void QuietLibraries()
{
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(OnLibraryMessage);
        return true;
    }();
    (void)once;
    t_last_message.clear();
}

// A failed call's reason: the library's own message when it logged one.
std::string Reason(int code)
{
    return t_last_message.empty() ? AvError(code) : t_last_message;
}

struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() { avformat_close_input(&ctx); }
};

// libswscale contexts for conversions that run on several threads at once:
// a context serves one conversion at a time, so each takes one of its own.
class SwsPool {
public:
    ~SwsPool()
    {
        for (SwsContext* c : free_) sws_freeContext(c);
    }
    SwsContext* Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return nullptr;
        SwsContext* c = free_.back();
        free_.pop_back();
        return c;
    }
    void Give(SwsContext* c)
    {
        if (!c) return;
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(c);
    }

private:
    std::mutex mutex_;
    std::vector<SwsContext*> free_;
};

// Scratch rows for a conversion, one buffer per thread, kept between frames.
thread_local std::vector<uint8_t> t_scratch;

// ---- Reading ----

// A packed or planar RGB(A) layout of exactly 8 or 16 bits per channel in
// native byte order: unpacked by hand, without rounding of any kind.
bool IsPlainRgb(const AVPixFmtDescriptor* d)
{
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_RGB)) return false;
    if (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT |
                    AV_PIX_FMT_FLAG_HWACCEL)) {
        return false;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
#else
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) == 0;
#endif
    if (!native && d->comp[0].depth > 8) return false;
    if (d->nb_components < 3) return false;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.shift != 0 || (comp.depth != 8 && comp.depth != 16)) return false;
        if (comp.depth != d->comp[0].depth) return false;
    }
    return true;
}

class VideoReader : public FrameReader {
public:
    ~VideoReader() override { Close(); }

    // A decoded picture, converted to host pixels on demand.
    class Picture : public DecodedFrame {
    public:
        Picture(const VideoReader* reader, AVFrame* frame) : reader_(reader), frame_(frame) {}
        ~Picture() override { av_frame_free(&frame_); }
        bool Convert(ohost::World* out, std::string* error) override
        {
            return reader_->Convert(frame_, out, error);
        }

    private:
        const VideoReader* reader_;
        AVFrame* frame_;
    };

    bool Open(const std::string& path, std::string* error)
    {
        path_ = path;
        if (!OpenDecoder(error)) return false;
        AVStream* st = input_.ctx->streams[stream_];
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) {
            *error = "cannot read " + path + ": the video has no frame rate";
            return false;
        }
        info_.rate = Rate{rate.num, rate.den};
        info_.rate_known = true;
        info_.width = decoder_->width;
        info_.height = decoder_->height;
        if (info_.width < 1 || info_.height < 1) {
            *error = "cannot read " + path + ": the video has no picture size";
            return false;
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoder_->pix_fmt);
        info_.native_depth = (d && d->comp[0].depth > 8) ? ohost::Depth::k16 : ohost::Depth::k8;
        info_.files.push_back(path);
        return Count(st->nb_frames, error);
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return false; }

    bool Read(A_long index, ohost::World* out, std::string* error) override
    {
        std::unique_ptr<DecodedFrame> frame = Decode(index, error);
        return frame && frame->Convert(out, error);
    }

    bool SplitsReads() const override { return true; }

    // Decodes up to frame `index` and hands it over as a reference to the
    // decoder's picture (no copy); the pixel conversion then runs on
    // whichever thread needs the frame.
    std::unique_ptr<DecodedFrame> Decode(A_long index, std::string* error) override
    {
        if (index < next_) {
            // Going back: decode again from the start.
            Close();
            if (!OpenDecoder(error)) return nullptr;
        }
        while (true) {
            int ret = avcodec_receive_frame(decoder_, frame_);
            if (ret == 0) {
                const A_long k = next_++;
                if (frame_->width != info_.width || frame_->height != info_.height) {
                    *error = "cannot read " + path_ + ": frame " + std::to_string(k) +
                             " changes the picture size";
                    return nullptr;
                }
                // A frame on the way to the one asked for is not needed: its
                // damage is no reason to fail.
                const bool skipped = k != index;
                if (frame_->flags & AV_FRAME_FLAG_CORRUPT || frame_->decode_error_flags) {
                    if (skipped) continue;
                    *error =
                        "cannot read " + path_ + ": frame " + std::to_string(k) + " is corrupt";
                    return nullptr;
                }
                if (log_.damaged) {
                    // Without frame threads the decoder works on the frame it
                    // hands back, so the message is that frame's; with them it
                    // may be a few frames ahead, and the message is kept for
                    // the next frame asked for.
                    const bool exact = !(decoder_->active_thread_type & FF_THREAD_FRAME);
                    std::lock_guard<std::mutex> lock(log_.mutex);
                    if (exact) log_.damaged = false;
                    if (skipped && exact) continue;
                    *error = "cannot read " + path_ + ": the video is damaged near frame " +
                             std::to_string(k) + " (" + log_.first + ")";
                    return nullptr;
                }
                if (skipped) continue;
                AVFrame* ref = av_frame_clone(frame_);
                if (!ref) {
                    *error = "cannot read " + path_ + ": out of memory";
                    return nullptr;
                }
                return std::make_unique<Picture>(this, ref);
            }
            if (ret == AVERROR_EOF) {
                *error = "cannot read " + path_ + ": it ends after " + std::to_string(next_) +
                         " of " + std::to_string(info_.frame_count) +
                         " frames (truncated or damaged)";
                return nullptr;
            }
            if (ret != AVERROR(EAGAIN)) {
                *error = "cannot read " + path_ + ": " + AvError(ret) + " at frame " +
                         std::to_string(next_);
                return nullptr;
            }
            if (!Feed(error)) return nullptr;
        }
    }

private:
    bool OpenDecoder(std::string* error)
    {
        QuietLibraries();
        int ret = avformat_open_input(&input_.ctx, path_.c_str(), nullptr, nullptr);
        if (ret < 0) {
            *error = "cannot read " + path_ + ": " + Reason(ret);
            return false;
        }
        ret = avformat_find_stream_info(input_.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read " + path_ + ": " + Reason(ret);
            return false;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) {
            *error = "cannot read " + path_ + ": " +
                     (stream_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                           : "it holds no video");
            return false;
        }
        decoder_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!decoder_ || !frame_ || !packet_) {
            *error = "cannot read " + path_ + ": out of memory";
            return false;
        }
        avcodec_parameters_to_context(decoder_, input_.ctx->streams[stream_]->codecpar);
        decoder_->opaque = &log_;
        decoder_->thread_count = 0;  // the library's choice
        // Report damage instead of concealing it.
        decoder_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
        ret = avcodec_open2(decoder_, codec, nullptr);
        if (ret < 0) {
            *error = "cannot read " + path_ + ": cannot open its decoder: " + AvError(ret);
            return false;
        }
        next_ = 0;
        flushed_ = false;
        return true;
    }

    void Close()
    {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&input_.ctx);
    }

    // Counts the frames by reading every packet of the stream once (no
    // decoding). A header that promises more frames than the file holds
    // means the file was cut short.
    bool Count(int64_t declared, std::string* error)
    {
        FormatInput scan;
        QuietLibraries();
        int ret = avformat_open_input(&scan.ctx, path_.c_str(), nullptr, nullptr);
        if (ret >= 0) ret = avformat_find_stream_info(scan.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read " + path_ + ": " + Reason(ret);
            return false;
        }
        AVPacket* pkt = av_packet_alloc();
        int64_t count = 0;
        int64_t end = AV_NOPTS_VALUE;  // where the last packet ends, stream time base
        while ((ret = av_read_frame(scan.ctx, pkt)) >= 0) {
            if (pkt->stream_index == stream_) {
                ++count;
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (ts != AV_NOPTS_VALUE && (end == AV_NOPTS_VALUE || ts + pkt->duration > end)) {
                    end = ts + pkt->duration;
                }
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        if (ret != AVERROR_EOF) {
            *error = "cannot read " + path_ + ": " + AvError(ret) + " after " +
                     std::to_string(count) + " frames";
            return false;
        }
        if (count == 0) {
            *error = "cannot read " + path_ + ": it holds no frames";
            return false;
        }
        if (declared > count) {
            *error = "cannot read " + path_ + ": it holds " + std::to_string(count) + " of the " +
                     std::to_string(declared) + " frames it declares (truncated)";
            return false;
        }
        if (Shortened(scan.ctx, end)) {
            *error = "cannot read " + path_ + ": its frames end before the duration it declares "
                     "(truncated)";
            return false;
        }
        if (count > INT32_MAX / 2) {
            *error = "cannot read " + path_ + ": too many frames";
            return false;
        }
        info_.frame_count = static_cast<A_long>(count);
        return true;
    }

    // A container that states its length (Matroska does, at the start of the
    // file) but whose video packets stop half a frame or more short of it was
    // cut off. Only a file holding nothing but the video is judged by the
    // container's length: other streams may run longer.
    bool Shortened(AVFormatContext* ctx, int64_t end) const
    {
        const AVStream* st = ctx->streams[stream_];
        if (end == AV_NOPTS_VALUE) return false;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const double covered = static_cast<double>(end - start) * av_q2d(st->time_base);
        double declared = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            declared = static_cast<double>(st->duration) * av_q2d(st->time_base);
        } else if (ctx->nb_streams == 1 && ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
            declared = static_cast<double>(ctx->duration) / AV_TIME_BASE;
        }
        if (declared < 0) return false;
        const double frame = static_cast<double>(info_.rate.den) / static_cast<double>(info_.rate.num);
        return declared - covered > 0.5 * frame;
    }

    // Sends the decoder its next packet, or the end of the stream.
    bool Feed(std::string* error)
    {
        if (flushed_) {
            *error = "cannot read " + path_ + ": the decoder stalled at frame " +
                     std::to_string(next_);
            return false;
        }
        while (true) {
            int ret = av_read_frame(input_.ctx, packet_);
            if (ret == AVERROR_EOF) {
                flushed_ = true;
                avcodec_send_packet(decoder_, nullptr);
                return true;
            }
            if (ret < 0) {
                *error = "cannot read " + path_ + ": " + AvError(ret) + " at frame " +
                         std::to_string(next_);
                return false;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                continue;
            }
            ret = avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (ret < 0) {
                *error = "cannot read " + path_ + ": " + AvError(ret) + " at frame " +
                         std::to_string(next_);
                return false;
            }
            return true;
        }
    }

    // Safe on several threads at once: each conversion takes its own
    // libswscale context and scratch rows.
    bool Convert(const AVFrame* frame, ohost::World* out, std::string* error) const
    {
        const auto fmt = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
        const A_long w = info_.width, h = info_.height;
        if (IsPlainRgb(d)) {
            if (d->comp[0].depth == 16) {
                UnpackRgb<uint16_t>(frame, d, out);
            } else {
                UnpackRgb<uint8_t>(frame, d, out);
            }
            return true;
        }
        // Everything else (YUV, paletted, 9-14 bit, float): libswscale to
        // RGBA at 8 or 16 bits per channel; at 8 bits straight into the
        // host's own A, R, G, B rows.
        const bool wide = (d && d->comp[0].depth > 8);
        const bool direct = !wide && out->depth() == ohost::Depth::k8;
        const AVPixelFormat target = wide     ? AV_PIX_FMT_RGBA64
                                     : direct ? AV_PIX_FMT_ARGB
                                              : AV_PIX_FMT_RGBA;
        SwsContext* sws =
            sws_getCachedContext(sws_pool_.Take(), w, h, fmt, w, h, target,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT,
                                 nullptr, nullptr, nullptr);
        if (!sws) {
            *error =
                "cannot read " + path_ + ": cannot convert its pixel format " + (d ? d->name : "?");
            return false;
        }
        if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
            int space = frame->colorspace;
            if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB) {
                space = (h > 576) ? SWS_CS_ITU709 : SWS_CS_ITU601;
            }
            const int full = frame->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                             fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P;
            sws_setColorspaceDetails(sws, sws_getCoefficients(space), full,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        if (direct) {
            uint8_t* planes[4] = {out->row(0), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(out->rowbytes()), 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
            sws_pool_.Give(sws);
            return true;
        }
        const size_t bytes = wide ? 8 : 4;
        std::vector<uint8_t>& rgba = t_scratch;
        rgba.resize(static_cast<size_t>(w) * h * bytes);
        uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(w * bytes), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
        sws_pool_.Give(sws);
        const ChannelMap map = MapChannels(4, 3);
        for (A_long y = 0; y < h; ++y) {
            FileRowToHost(rgba.data() + static_cast<size_t>(y) * w * bytes,
                          wide ? Sample::kU16 : Sample::kU8, map, w, out->depth(), out->row(y));
        }
        return true;
    }

    // Gathers R, G, B, A component by component into interleaved RGBA,
    // value for value, then into host pixels.
    template <typename T>
    void UnpackRgb(const AVFrame* frame, const AVPixFmtDescriptor* d, ohost::World* out) const
    {
        const A_long w = info_.width, h = info_.height;
        const int n = d->nb_components;
        // 8-bit BGRA (FFV1's own RGB layout) to 8-bit host A, R, G, B is
        // one byte reversal per pixel.
        const bool bgra =
            std::is_same_v<T, uint8_t> && n == 4 && out->depth() == ohost::Depth::k8 &&
            d->comp[0].plane == 0 && d->comp[1].plane == 0 && d->comp[2].plane == 0 &&
            d->comp[3].plane == 0 && d->comp[0].step == 4 && d->comp[2].offset == 0 &&
            d->comp[1].offset == 1 && d->comp[0].offset == 2 && d->comp[3].offset == 3;
        // Four slots per pixel; without an alpha component the fourth
        // stays unused and the host gets full alpha.
        const ChannelMap map = MapChannels(4, n >= 4 ? 3 : -1);
        std::vector<uint8_t>& rgba = t_scratch;
        rgba.resize(static_cast<size_t>(w) * 4 * sizeof(T));
        T* row = reinterpret_cast<T*>(rgba.data());
        for (A_long y = 0; y < h; ++y) {
            if (bgra) {
                const uint8_t* src =
                    frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
                uint8_t* dst = out->row(y);
                for (A_long x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, src + 4 * static_cast<ptrdiff_t>(x), 4);
                    v = __builtin_bswap32(v);
                    std::memcpy(dst + 4 * static_cast<ptrdiff_t>(x), &v, 4);
                }
                continue;
            }
            for (int c = 0; c < n && c < 4; ++c) {
                const AVComponentDescriptor& comp = d->comp[c];
                const uint8_t* src = frame->data[comp.plane] +
                                     static_cast<ptrdiff_t>(y) * frame->linesize[comp.plane] +
                                     comp.offset;
                for (A_long x = 0; x < w; ++x) {
                    std::memcpy(&row[static_cast<size_t>(x) * 4 + c],
                                src + static_cast<ptrdiff_t>(x) * comp.step, sizeof(T));
                }
            }
            FileRowToHost(rgba.data(), sizeof(T) == 2 ? Sample::kU16 : Sample::kU8, map, w,
                          out->depth(), out->row(y));
        }
    }

    std::string path_;
    ClipInfo info_;
    FormatInput input_;
    int stream_ = -1;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    DecoderLog log_;  // outlives every decoder this reader opens
    A_long next_ = 0;  // index of the next frame the decoder will give
    bool flushed_ = false;
    mutable SwsPool sws_pool_;
};

// ---- Writing ----

enum class Codec { kH264, kProRes, kFfv1 };

// x264's output depends on its number of threads, so it gets the same number
// on every machine and for every --threads: output bytes never change with
// either. ProRes and FFV1 code each frame (FFV1: each slice, the slices set
// by the picture size) on its own, whatever their threads.
constexpr int kX264Threads = 4;

class VideoWriter : public FrameWriter {
public:
    ~VideoWriter() override
    {
        for (auto& [k, picture] : prepared_) av_frame_free(&picture);
        Free();
        if (!committed_ && !temporary_.empty()) {
            std::error_code ec;
            fs::remove(temporary_, ec);
        }
    }

    bool Open(const std::string& path, const OutputInfo& info, std::string* error)
    {
        QuietLibraries();
        path_ = path;
        info_ = info;
        const std::string ext = ExtensionOf(path);
        codec_ = ext == ".mp4" ? Codec::kH264 : ext == ".mov" ? Codec::kProRes : Codec::kFfv1;
        if (codec_ == Codec::kH264 && (info.width % 2 || info.height % 2)) {
            *error = "cannot write " + path + ": H.264 needs an even width and height (this is " +
                     std::to_string(info.width) + "x" + std::to_string(info.height) +
                     "); write .mov or .mkv instead";
            return false;
        }
        const AVCodec* codec = nullptr;
        switch (codec_) {
            case Codec::kH264:
                codec = avcodec_find_encoder_by_name("libx264");
                if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
                pix_fmt_ = AV_PIX_FMT_YUV420P;
                break;
            case Codec::kProRes:
                codec = avcodec_find_encoder_by_name("prores_ks");
                pix_fmt_ = AV_PIX_FMT_YUVA444P10LE;
                break;
            case Codec::kFfv1:
                codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
                pix_fmt_ = info.depth == ohost::Depth::k8 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA64LE;
                break;
        }
        if (!codec) {
            *error = "cannot write " + path + ": this FFmpeg has no encoder for " + ext;
            return false;
        }
        temporary_ = TemporaryNameFor(path);
        int ret = avformat_alloc_output_context2(&muxer_, nullptr, nullptr, path.c_str());
        if (ret < 0 || !muxer_) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
        stream_ = avformat_new_stream(muxer_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        if (!stream_ || !encoder_ || !packet_) {
            *error = "cannot write " + path + ": out of memory";
            return false;
        }
        const AVRational rate{static_cast<int>(info.rate.num), static_cast<int>(info.rate.den)};
        encoder_->width = info.width;
        encoder_->height = info.height;
        encoder_->pix_fmt = pix_fmt_;
        encoder_->time_base = av_inv_q(rate);
        encoder_->framerate = rate;
        encoder_->sample_aspect_ratio = AVRational{1, 1};
        if (codec_ != Codec::kFfv1) {
            encoder_->color_primaries = AVCOL_PRI_BT709;
            encoder_->color_trc = AVCOL_TRC_BT709;
            encoder_->colorspace = AVCOL_SPC_BT709;
            encoder_->color_range = AVCOL_RANGE_MPEG;
        }
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = nullptr;
        switch (codec_) {
            case Codec::kH264:
                av_dict_set(&options, "crf", "18", 0);
                av_dict_set(&options, "preset", "medium", 0);
                encoder_->thread_count = kX264Threads;
                break;
            case Codec::kProRes:
                av_dict_set(&options, "profile", "4444", 0);
                av_dict_set(&options, "vendor", "apl0", 0);
                encoder_->thread_count = 0;
                break;
            case Codec::kFfv1:
                av_dict_set(&options, "level", "3", 0);
                av_dict_set(&options, "slicecrc", "1", 0);
                encoder_->thread_count = 0;
                break;
        }
        ret = avcodec_open2(encoder_, codec, &options);
        av_dict_free(&options);
        if (ret < 0) {
            *error = "cannot write " + path + ": cannot open the encoder: " + AvError(ret);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = rate;
        ret = avio_open(&muxer_->pb, temporary_.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            *error = "cannot write " + temporary_ + ": " + AvError(ret);
            return false;
        }
        // No random identifiers or dates in the container: the same render
        // gives the same bytes every run.
        muxer_->flags |= AVFMT_FLAG_BITEXACT;
        ret = avformat_write_header(muxer_, nullptr);
        if (ret < 0) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
        // The encoder keeps references to the pictures it is given (frame
        // threads, lookahead), so each frame gets a buffer of its own from a
        // pool that recycles them once the encoder lets go.
        picture_bytes_ = av_image_get_buffer_size(pix_fmt_, info.width, info.height, kAlign);
        if (picture_bytes_ < 0) {
            *error = "cannot write " + path + ": " + AvError(picture_bytes_);
            return false;
        }
        buffers_ = av_buffer_pool_init(static_cast<size_t>(picture_bytes_), nullptr);
        if (!buffers_) {
            *error = "cannot write " + path + ": out of memory";
            return false;
        }
        return true;
    }

    bool Ordered() const override { return true; }
    std::vector<std::string> Targets() const override { return {path_}; }

    bool Write(A_long k, const ohost::World& frame, std::string* error) override
    {
        return Prepare(k, frame, error) && WritePrepared(k, error);
    }

    bool Prepares() const override { return true; }

    // The pixel conversion, on the render threads.
    bool Prepare(A_long k, const ohost::World& frame, std::string* error) override
    {
        AVFrame* picture = av_frame_alloc();
        if (picture) picture->buf[0] = av_buffer_pool_get(buffers_);
        if (!picture || !picture->buf[0]) {
            av_frame_free(&picture);
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        picture->format = pix_fmt_;
        picture->width = info_.width;
        picture->height = info_.height;
        av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data, pix_fmt_,
                             info_.width, info_.height, kAlign);
        if (!Fill(frame, picture, error)) {
            av_frame_free(&picture);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        AVFrame*& slot = prepared_[k];
        av_frame_free(&slot);
        slot = picture;
        return true;
    }

    // Encodes frame k, prepared before; frames come in order.
    bool WritePrepared(A_long k, std::string* error) override
    {
        AVFrame* picture = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = prepared_.find(k);
            if (it != prepared_.end()) {
                picture = it->second;
                prepared_.erase(it);
            }
        }
        if (!picture) {
            *error = "cannot write " + path_ + ": frame " + std::to_string(k) + " was not prepared";
            return false;
        }
        picture->pts = k;
        int ret = avcodec_send_frame(encoder_, picture);
        av_frame_free(&picture);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
        return Drain(error);
    }

    bool Commit(std::string* error) override
    {
        int ret = avcodec_send_frame(encoder_, nullptr);
        if (ret < 0 || !Drain(error)) {
            if (ret < 0) *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
        ret = av_write_trailer(muxer_);
        if (ret >= 0) ret = avio_closep(&muxer_->pb);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
        std::error_code ec;
        fs::rename(temporary_, path_, ec);
        if (ec) {
            *error = "cannot rename the output into place as " + path_ + ": " + ec.message();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    // Puts a host frame into an encoder's picture. Safe on several threads
    // at once.
    bool Fill(const ohost::World& frame, AVFrame* picture, std::string* error)
    {
        const A_long w = info_.width, h = info_.height;
        if (codec_ == Codec::kFfv1) {
            // Lossless: straight repacking, no library conversion.
            const bool wide = pix_fmt_ == AV_PIX_FMT_RGBA64LE;
            for (A_long y = 0; y < h; ++y) {
                uint8_t* dst = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
                if (wide) {
                    HostRowToFile(frame.row(y), frame.depth(), w, Sample::kU16, true, dst);
                } else if (frame.depth() == ohost::Depth::k8) {
                    // A, R, G, B -> B, G, R, A: one byte reversal per pixel.
                    const uint8_t* src = frame.row(y);
                    for (A_long x = 0; x < w; ++x) {
                        uint32_t v;
                        std::memcpy(&v, src + 4 * static_cast<ptrdiff_t>(x), 4);
                        v = __builtin_bswap32(v);
                        std::memcpy(dst + 4 * static_cast<ptrdiff_t>(x), &v, 4);
                    }
                } else {
                    std::vector<uint8_t>& rgba = t_scratch;
                    rgba.resize(static_cast<size_t>(w) * 4);
                    HostRowToFile(frame.row(y), frame.depth(), w, Sample::kU8, true, rgba.data());
                    for (A_long x = 0; x < w; ++x) {  // RGBA -> BGRA
                        const uint8_t* s = &rgba[static_cast<size_t>(x) * 4];
                        uint8_t* p = dst + static_cast<ptrdiff_t>(x) * 4;
                        p[0] = s[2];
                        p[1] = s[1];
                        p[2] = s[0];
                        p[3] = s[3];
                    }
                }
            }
            return true;
        }
        // 8-bit host rows (A, R, G, B) go to libswscale as they are; deeper
        // ones become 16-bit RGBA first.
        const bool direct = frame.depth() == ohost::Depth::k8;
        const AVPixelFormat source = direct ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA64;
        const uint8_t* planes[4] = {frame.row(0), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(frame.rowbytes()), 0, 0, 0};
        if (!direct) {
            std::vector<uint8_t>& rgba = t_scratch;
            const size_t bytes = 8;
            rgba.resize(static_cast<size_t>(w) * h * bytes);
            for (A_long y = 0; y < h; ++y) {
                HostRowToFile(frame.row(y), frame.depth(), w, Sample::kU16, true,
                              rgba.data() + static_cast<size_t>(y) * w * bytes);
            }
            planes[0] = rgba.data();
            strides[0] = static_cast<int>(w * bytes);
        }
        SwsContext* sws =
            sws_getCachedContext(sws_pool_.Take(), w, h, source, w, h, pix_fmt_,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                                 nullptr, nullptr, nullptr);
        if (!sws) {
            *error = "cannot write " + path_ + ": cannot convert to the encoder's pixel format";
            return false;
        }
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        sws_scale(sws, planes, strides, 0, h, picture->data, picture->linesize);
        sws_pool_.Give(sws);
        return true;
    }

    bool Drain(std::string* error)
    {
        while (true) {
            int ret = avcodec_receive_packet(encoder_, packet_);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret < 0) {
                *error = "cannot write " + path_ + ": " + AvError(ret);
                return false;
            }
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            ret = av_interleaved_write_frame(muxer_, packet_);
            if (ret < 0) {
                *error = "cannot write " + path_ + ": " + AvError(ret);
                return false;
            }
        }
    }

    void Free()
    {
        av_packet_free(&packet_);
        avcodec_free_context(&encoder_);
        av_buffer_pool_uninit(&buffers_);
        if (muxer_) {
            if (muxer_->pb) avio_closep(&muxer_->pb);
            avformat_free_context(muxer_);
            muxer_ = nullptr;
        }
    }

    std::string path_, temporary_;
    OutputInfo info_;
    Codec codec_ = Codec::kFfv1;
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
    AVFormatContext* muxer_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    static constexpr int kAlign = 64;
    int picture_bytes_ = 0;
    AVBufferPool* buffers_ = nullptr;
    SwsPool sws_pool_;
    std::mutex mutex_;
    std::map<A_long, AVFrame*> prepared_;  // converted, waiting for their turn
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error)
{
    auto reader = std::make_unique<VideoReader>();
    if (!reader->Open(input, error)) return nullptr;
    return reader;
}

std::unique_ptr<FrameWriter> OpenVideoWriter(const std::string& path, const OutputInfo& info,
                                             std::string* error)
{
    auto writer = std::make_unique<VideoWriter>();
    if (!writer->Open(path, info, error)) return nullptr;
    return writer;
}

}  // namespace quorvel
