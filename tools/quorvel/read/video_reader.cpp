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
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/read/png_rows.h"
#include "tools/quorvel/read/video_reader.h"
#include "tools/quorvel/write/video_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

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

// Moves every packet `encoder` has ready into `stream` of `muxer`, which
// interleaves them with the other stream's. The last frames of a slow
// encoder can take a while: a signal stops them too.
bool DrainEncoder(AVCodecContext* encoder, AVPacket* packet, AVStream* stream,
                  AVFormatContext* muxer, const std::string& path, std::string* error)
{
    while (true) {
        if (Interrupted()) {
            *error = InterruptText();
            return false;
        }
        int ret = avcodec_receive_packet(encoder, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_interleaved_write_frame(muxer, packet);
        if (ret < 0) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
    }
}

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

    bool Open(const std::string& path, const ReadOptions& options, std::string* error)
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
        info_.rate = options.fps_given ? options.fps : Rate{rate.num, rate.den};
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
        ReadTags(st);
        const int audio =
            av_find_best_stream(input_.ctx, AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
        if (audio >= 0) {
            info_.has_audio = true;
            info_.audio_codec = avcodec_get_name(input_.ctx->streams[audio]->codecpar->codec_id);
        }
        return Count(st->nb_frames, Rate{rate.num, rate.den}, error);
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return false; }

    // A reference to the frame the decoder handed back last (frame_), which
    // stays valid until the next frame is received.
    std::unique_ptr<DecodedFrame> Hand(std::string* error)
    {
        AVFrame* ref = av_frame_clone(frame_);
        if (!ref) {
            *error = "cannot read " + path_ + ": out of memory";
            return nullptr;
        }
        return std::make_unique<Picture>(this, ref);
    }

    bool Read(A_long index, ohost::World* out, std::string* error) override
    {
        std::unique_ptr<DecodedFrame> frame = Decode(index, error);
        return frame && frame->Convert(out, error);
    }

    bool SplitsReads() const override { return true; }

    // Decodes up to the file's frame on screen at timeline frame `index` and
    // hands it over as a reference to the decoder's picture (no copy); the
    // pixel conversion then runs on whichever thread needs the frame.
    std::unique_ptr<DecodedFrame> Decode(A_long index, std::string* error) override
    {
        const A_long want = shown_.empty() ? index : shown_[index];
        if (holding_ && want == next_ - 1) return Hand(error);
        if (want < next_) {
            // Going back: decode again from the start.
            Close();
            if (!OpenDecoder(error)) return nullptr;
        }
        while (true) {
            holding_ = false;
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
                const bool skipped = k != want;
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
                holding_ = true;
                return Hand(error);
            }
            if (ret == AVERROR_EOF) {
                *error = "cannot read " + path_ + ": it ends after " + std::to_string(next_) +
                         " of " + std::to_string(info_.source_frames) +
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
        int ret = OpenInputFile(&input_.ctx, path_);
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
        holding_ = false;
        return true;
    }

    void Close()
    {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&input_.ctx);
    }

    // Counts the frames the file presents by reading every packet of the
    // stream once (no decoding), and places them on the timeline by their
    // times. Packets an edit list marks to be decoded only as references for
    // later ones (a clip trimmed without re-encoding) are not frames of the
    // clip. A header that promises more frames than the file holds means the
    // file was cut short.
    bool Count(int64_t declared, Rate file_rate, std::string* error)
    {
        FormatInput scan;
        QuietLibraries();
        int ret = OpenInputFile(&scan.ctx, path_);
        if (ret >= 0) ret = avformat_find_stream_info(scan.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read " + path_ + ": " + Reason(ret);
            return false;
        }
        AVPacket* pkt = av_packet_alloc();
        int64_t count = 0, discarded = 0;
        int64_t end = AV_NOPTS_VALUE;  // where the last packet ends, stream time base
        std::vector<int64_t> times;    // presentation times of the frames
        int64_t latest = 0, latest_duration = 0;  // the last frame shown, and how long
        bool timed = true;
        while ((ret = av_read_frame(scan.ctx, pkt)) >= 0) {
            if (pkt->stream_index == stream_) {
                if (pkt->flags & AV_PKT_FLAG_DISCARD) {
                    ++discarded;
                    av_packet_unref(pkt);
                    continue;
                }
                ++count;
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (pkt->pts == AV_NOPTS_VALUE) timed = false;
                if (timed) {
                    times.push_back(pkt->pts);
                    if (times.size() == 1 || pkt->pts > latest) {
                        latest = pkt->pts;
                        latest_duration = pkt->duration;
                    }
                }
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
        if (declared > count + discarded) {
            // Counted as the header counts: hidden packets included.
            *error = "cannot read " + path_ + ": it holds " + std::to_string(count + discarded) +
                     " of the " + std::to_string(declared) + " frames it declares (truncated)";
            return false;
        }
        if (Shortened(scan.ctx, end, file_rate)) {
            *error = "cannot read " + path_ + ": its frames end before the duration it declares "
                     "(truncated)";
            return false;
        }
        if (count > INT32_MAX / 2) {
            *error = "cannot read " + path_ + ": too many frames";
            return false;
        }
        info_.source_frames = static_cast<A_long>(count);
        info_.frame_count = info_.source_frames;
        if (timed)
            return Place(&times, latest_duration, scan.ctx->streams[stream_]->time_base, error);
        return true;
    }

    // The timeline, as a compositing host conforms footage to its
    // composition: frame n of the timeline lasts from start + n / rate to
    // start + (n + 1) / rate and shows the file's frame on screen at the
    // middle of that span; the timeline ends where the file's last frame
    // does. Jitter of less than half a frame (times rounded by the
    // container) changes nothing, so evenly spaced footage maps one to one.
    bool Place(std::vector<int64_t>* times, int64_t last_duration, AVRational tb,
               std::string* error)
    {
        std::sort(times->begin(), times->end());
        const size_t n = times->size();
        // Each step between frames. The last frame lasts as long as the file
        // says, or else the step before it (one frame at the file's rate when
        // it is alone).
        int64_t last_step = 0;
        bool even = true;
        for (size_t i = 1; i < n; ++i) {
            const int64_t step = (*times)[i] - (*times)[i - 1];
            if (i > 1 && step != last_step) even = false;
            last_step = step;
        }
        if (last_duration > 0) {
            last_step = last_duration;
        } else if (n == 1 || last_step <= 0) {
            last_step = av_rescale_q(
                1, AVRational{static_cast<int>(info_.rate.den), static_cast<int>(info_.rate.num)},
                tb);
        }
        const int64_t start = times->front();
        const int64_t span = times->back() + std::max<int64_t>(last_step, 1) - start;
        // Exact: a time t (in tb) is t * tb.num / tb.den seconds; timeline
        // frame k's middle is (2k + 1) * rate.den / (2 * rate.num) seconds.
        __extension__ typedef __int128 Wide;
        const Wide unit_file = Wide{tb.num} * 2 * info_.rate.num;  // file ticks -> common
        const Wide unit_line = Wide{tb.den} * info_.rate.den;      // timeline halves -> common
        // Timeline frames whose middle lies before the end of the last frame.
        const Wide total = Wide{span} * unit_file;
        Wide frames = 0;
        if (total > unit_line) frames = (total - unit_line + 2 * unit_line - 1) / (2 * unit_line);
        if (frames < 1) frames = 1;
        if (frames > INT32_MAX / 2) {
            *error =
                "cannot read " + path_ + ": too many frames at " + RateText(info_.rate) + " fps";
            return false;
        }
        std::vector<A_long> shown(static_cast<size_t>(frames));
        size_t i = 0;
        bool identity = static_cast<size_t>(frames) == n;
        for (A_long k = 0; k < static_cast<A_long>(frames); ++k) {
            const Wide middle = Wide{2 * k + 1} * unit_line;
            while (i + 1 < n && Wide{(*times)[i + 1] - start} * unit_file <= middle) ++i;
            shown[k] = static_cast<A_long>(i);
            if (shown[k] != k) identity = false;
        }
        info_.variable_rate = !even;
        info_.start_us = av_rescale_q(start, tb, AVRational{1, AV_TIME_BASE});
        if (identity) return true;
        info_.conformed = true;
        info_.frame_count = static_cast<A_long>(frames);
        shown_ = std::move(shown);
        return true;
    }

    // Colour, field order and rotation, as the stream states them.
    void ReadTags(const AVStream* st)
    {
        const AVCodecParameters* par = st->codecpar;
        VideoTags& t = info_.tags;
        t.primaries = par->color_primaries;
        t.transfer = par->color_trc;
        t.matrix = par->color_space;
        t.range = par->color_range;
        t.field_order = par->field_order;
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= sizeof t.display_matrix) {
            std::memcpy(t.display_matrix, matrix, sizeof t.display_matrix);
            static const int32_t kIdentity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
            t.rotated = std::memcmp(t.display_matrix, kIdentity, sizeof kIdentity) != 0;
        }
    }

    // A container that states its length (Matroska does, at the start of the
    // file) but whose video packets stop half a frame or more short of it was
    // cut off. Only a file holding nothing but the video is judged by the
    // container's length: other streams may run longer.
    bool Shortened(AVFormatContext* ctx, int64_t end, Rate file_rate) const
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
        const double frame =
            static_cast<double>(file_rate.den) / static_cast<double>(file_rate.num);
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
        // Chroma is interpolated to full width (not repeated). No
        // SWS_ACCURATE_RND: it sends every row through libswscale's plain C
        // code, which costs 15-20 ms a 1080p frame, more than decoding it;
        // its SIMD rows agree with each other on every x86-64 instruction
        // set, so the bytes still depend on neither the machine nor the
        // thread count.
        SwsContext* sws = sws_getCachedContext(sws_pool_.Take(), w, h, fmt, w, h, target,
                                               SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_BITEXACT,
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
    bool holding_ = false;       // frame_ holds frame next_ - 1
    std::vector<A_long> shown_;  // timeline frame -> file frame; empty: the same
    bool flushed_ = false;
    mutable SwsPool sws_pool_;
};

// ---- Audio ----

// The input's audio beside the rendered frames. When every frame of the
// input is rendered and the output container takes the audio's codec, its
// packets are copied as they are. Otherwise it is decoded and cut to the
// span of the rendered frames sample for sample: each decoded sample goes
// where its time puts it relative to output frame 0, with silence where the
// input has none, so the audio lasts exactly as long as the frames and stays
// in sync; then it is encoded (AAC for .mp4, PCM for .mov and .mkv).
class AudioTrack {
public:
    ~AudioTrack()
    {
        av_audio_fifo_free(fifo_);
        swr_free(&swr_);
        av_frame_free(&decoded_);
        av_frame_free(&converted_);
        av_frame_free(&chunk_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avcodec_free_context(&encoder_);
    }

    // Adds the audio stream to `muxer` (before its header is written).
    // `frames` frames of `rate` from file time `start_us` of `from`.
    bool Open(const std::string& from, int64_t start_us, bool whole, A_long frames, Rate rate,
              AVFormatContext* muxer, const std::string& path, std::string* error)
    {
        path_ = path;
        muxer_ = muxer;
        int ret = OpenInputFile(&input_.ctx, from);
        if (ret >= 0) ret = avformat_find_stream_info(input_.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read the audio of " + from + ": " + Reason(ret);
            return false;
        }
        const AVCodec* decoder = nullptr;
        const int video = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        source_ = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_AUDIO, -1, video, &decoder, 0);
        if (source_ < 0) {
            *error = "cannot read the audio of " + from + ": " + AvError(source_);
            return false;
        }
        const AVStream* in = input_.ctx->streams[source_];
        stream_ = avformat_new_stream(muxer, nullptr);
        packet_ = av_packet_alloc();
        if (!stream_ || !packet_) {
            *error = "cannot write " + path + ": out of memory";
            return false;
        }
        in_tb_ = in->time_base;
        start_us_ = start_us;
        length_us_ = av_rescale(frames, int64_t{AV_TIME_BASE} * rate.den, rate.num);
        copy_ = whole && avformat_query_codec(muxer->oformat, in->codecpar->codec_id,
                                              FF_COMPLIANCE_NORMAL) == 1;
        if (copy_) {
            avcodec_parameters_copy(stream_->codecpar, in->codecpar);
            stream_->codecpar->codec_tag = 0;
            stream_->time_base = in->time_base;
            return true;
        }
        if (!decoder) {
            *error = "cannot read the audio of " + from + ": no decoder for " +
                     avcodec_get_name(in->codecpar->codec_id) + " (or add --no-audio)";
            return false;
        }
        decoder_ = avcodec_alloc_context3(decoder);
        if (!decoder_) {
            *error = "cannot write " + path + ": out of memory";
            return false;
        }
        avcodec_parameters_to_context(decoder_, in->codecpar);
        decoder_->pkt_timebase = in->time_base;
        ret = avcodec_open2(decoder_, decoder, nullptr);
        if (ret < 0) {
            *error = "cannot read the audio of " + from + ": " + AvError(ret);
            return false;
        }
        return OpenEncoder(error);
    }

    // Writes the audio up to output time `us`; the muxer interleaves it with
    // the frames.
    bool WriteUntil(int64_t us, std::string* error)
    {
        if (copy_) return CopyUntil(us, error);
        const int64_t want = std::min(Samples(us), total_);
        while (queued_ < want && !input_done_) {
            if (!DecodeSome(error)) return false;
        }
        return Encode(false, error);
    }

    // The rest of the audio, silence to the end, and the encoder's last packets.
    bool Finish(std::string* error)
    {
        if (copy_) return CopyUntil(INT64_MAX, error);
        while (!input_done_) {
            if (!DecodeSome(error)) return false;
        }
        if (queued_ < total_ && !Silence(total_ - queued_, error)) return false;
        return Encode(true, error);
    }

private:
    bool OpenEncoder(std::string* error)
    {
        const bool mp4 = std::strcmp(muxer_->oformat->name, "mp4") == 0;
        const AVSampleFormat in_fmt = decoder_->sample_fmt;
        const bool deep = av_get_bytes_per_sample(in_fmt) > 2 || decoder_->bits_per_raw_sample > 16;
        const AVCodec* codec = avcodec_find_encoder(mp4    ? AV_CODEC_ID_AAC
                                                    : deep ? AV_CODEC_ID_PCM_S24LE
                                                           : AV_CODEC_ID_PCM_S16LE);
        encoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!encoder_) {
            *error = "cannot write " + path_ + ": this FFmpeg has no encoder for its audio";
            return false;
        }
        encoder_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        encoder_->sample_rate = decoder_->sample_rate;
        if (codec->supported_samplerates) {
            bool found = false;
            for (const int* r = codec->supported_samplerates; *r; ++r)
                found |= *r == decoder_->sample_rate;
            if (!found) encoder_->sample_rate = 48000;
        }
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&encoder_->ch_layout, &decoder_->ch_layout);
        }
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        if (mp4)
            encoder_->bit_rate = 96000 * std::min(encoder_->ch_layout.nb_channels, 2) +
                                 64000 * std::max(encoder_->ch_layout.nb_channels - 2, 0);
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        int ret = avcodec_open2(encoder_, codec, nullptr);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": cannot open the audio encoder: " + AvError(ret);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        stream_->time_base = encoder_->time_base;
        rate_ = encoder_->sample_rate;
        frame_size_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
        total_ = Samples(length_us_);
        fifo_ =
            av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, frame_size_);
        decoded_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        chunk_ = av_frame_alloc();
        if (!fifo_ || !decoded_ || !converted_ || !chunk_) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        return true;
    }

    // Output samples in `us` microseconds, to nearest.
    int64_t Samples(int64_t us) const { return av_rescale(us, rate_, AV_TIME_BASE); }

    bool CopyUntil(int64_t us, std::string* error)
    {
        const int64_t offset = av_rescale_q(start_us_, AVRational{1, AV_TIME_BASE}, in_tb_);
        const int64_t end =
            av_rescale_q(start_us_ + length_us_, AVRational{1, AV_TIME_BASE}, in_tb_);
        const int64_t until =
            us == INT64_MAX ? INT64_MAX
                            : av_rescale_q(start_us_ + us, AVRational{1, AV_TIME_BASE}, in_tb_);
        while (!input_done_ && next_pts_ < until) {
            int ret = av_read_frame(input_.ctx, packet_);
            if (ret == AVERROR_EOF) {
                input_done_ = true;
                break;
            }
            if (ret < 0) return ReadFailed(ret, error);
            if (packet_->stream_index != source_ || (packet_->flags & AV_PKT_FLAG_DISCARD) ||
                packet_->pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet_);
                continue;
            }
            next_pts_ = packet_->pts;
            // Whole packets within the clip's span: a packet that ends before
            // frame 0 or starts after the last frame is not part of it.
            if (packet_->pts + packet_->duration <= offset || packet_->pts >= end) {
                av_packet_unref(packet_);
                continue;
            }
            packet_->pts -= offset;
            if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= offset;
            av_packet_rescale_ts(packet_, in_tb_, stream_->time_base);
            packet_->stream_index = stream_->index;
            packet_->pos = -1;
            ret = av_interleaved_write_frame(muxer_, packet_);
            if (ret < 0) {
                *error = "cannot write " + path_ + ": " + AvError(ret);
                return false;
            }
        }
        return true;
    }

    bool ReadFailed(int ret, std::string* error)
    {
        *error = "cannot read the audio for " + path_ + ": " + AvError(ret);
        return false;
    }

    // Decodes the next packet's samples into place.
    bool DecodeSome(std::string* error)
    {
        int ret = av_read_frame(input_.ctx, packet_);
        if (ret == AVERROR_EOF) {
            input_done_ = true;
            avcodec_send_packet(decoder_, nullptr);
        } else if (ret < 0) {
            return ReadFailed(ret, error);
        } else {
            if (packet_->stream_index != source_) {
                av_packet_unref(packet_);
                return true;
            }
            ret = avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (ret < 0 && ret != AVERROR(EAGAIN)) return ReadFailed(ret, error);
        }
        while ((ret = avcodec_receive_frame(decoder_, decoded_)) == 0) {
            const int64_t pts = decoded_->best_effort_timestamp;
            // Where its first sample goes in the output: right after the
            // samples before it, unless its time says otherwise by more
            // than the container's timestamps can be off (Matroska rounds
            // them to the millisecond).
            int64_t at = expected_;
            if (pts != AV_NOPTS_VALUE) {
                const int64_t stamped =
                    av_rescale_q(pts, in_tb_, AVRational{1, rate_}) - Samples(start_us_);
                const int64_t tick = av_rescale_q_rnd(1, in_tb_, AVRational{1, rate_}, AV_ROUND_UP);
                if (!started_ || std::abs(stamped - expected_) > tick) at = stamped;
            }
            started_ = true;
            expected_ = at + decoded_->nb_samples;
            av_frame_unref(converted_);
            converted_->format = encoder_->sample_fmt;
            converted_->sample_rate = encoder_->sample_rate;
            av_channel_layout_copy(&converted_->ch_layout, &encoder_->ch_layout);
            if (decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                // As the encoder was set up: the usual layout for the count.
                const int channels = decoded_->ch_layout.nb_channels;
                av_channel_layout_uninit(&decoded_->ch_layout);
                av_channel_layout_default(&decoded_->ch_layout, channels);
            }
            ret = swr_convert_frame(swr_ ? swr_ : (swr_ = swr_alloc()), converted_, decoded_);
            av_frame_unref(decoded_);
            if (ret < 0) return ReadFailed(ret, error);
            if (!Place(at, error)) return false;
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return ReadFailed(ret, error);
        return true;
    }

    // Queues the converted samples that start at output sample `at`: the
    // part before frame 0 or after the last frame is dropped, a gap before
    // them is filled with silence.
    bool Place(int64_t at, std::string* error)
    {
        int64_t skip = 0;
        if (at > queued_) {
            if (!Silence(std::min(at, total_) - queued_, error)) return false;
        } else {
            skip = queued_ - at;
        }
        const int64_t take = std::min<int64_t>(converted_->nb_samples - skip, total_ - queued_);
        if (take <= 0) return true;
        const int channels = encoder_->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(encoder_->sample_fmt);
        const bool planar = av_sample_fmt_is_planar(encoder_->sample_fmt);
        void* planes[AV_NUM_DATA_POINTERS] = {nullptr};
        for (int c = 0; c < (planar ? channels : 1); ++c) {
            planes[c] = converted_->extended_data[c] + skip * bytes * (planar ? 1 : channels);
        }
        if (av_audio_fifo_write(fifo_, planes, static_cast<int>(take)) < take) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        queued_ += take;
        return true;
    }

    bool Silence(int64_t samples, std::string* error)
    {
        if (samples <= 0) return true;
        uint8_t** planes = nullptr;
        const int channels = encoder_->ch_layout.nb_channels;
        const int n = static_cast<int>(std::min<int64_t>(samples, 1 << 16));
        if (av_samples_alloc_array_and_samples(&planes, nullptr, channels, n, encoder_->sample_fmt,
                                               0) < 0) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        av_samples_set_silence(planes, 0, n, channels, encoder_->sample_fmt);
        bool ok = true;
        for (int64_t left = samples; left > 0 && ok;) {
            const int part = static_cast<int>(std::min<int64_t>(left, n));
            ok = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), part) == part;
            left -= part;
        }
        av_freep(&planes[0]);
        av_freep(&planes);
        if (!ok) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        queued_ += samples;
        return true;
    }

    // Encodes whole frames from the queue (and, at the end, what is left).
    bool Encode(bool last, std::string* error)
    {
        while (av_audio_fifo_size(fifo_) >= frame_size_ ||
               (last && av_audio_fifo_size(fifo_) > 0)) {
            av_frame_unref(chunk_);
            chunk_->nb_samples = std::min(frame_size_, av_audio_fifo_size(fifo_));
            chunk_->format = encoder_->sample_fmt;
            chunk_->sample_rate = encoder_->sample_rate;
            av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout);
            int ret = av_frame_get_buffer(chunk_, 0);
            if (ret < 0 || av_audio_fifo_read(fifo_, reinterpret_cast<void**>(chunk_->data),
                                              chunk_->nb_samples) < chunk_->nb_samples) {
                *error = "cannot write " + path_ + ": out of memory";
                return false;
            }
            chunk_->pts = encoded_;
            encoded_ += chunk_->nb_samples;
            ret = avcodec_send_frame(encoder_, chunk_);
            if (ret < 0 || !Drain(error)) {
                if (ret < 0) *error = "cannot write " + path_ + ": " + AvError(ret);
                return false;
            }
        }
        if (last) {
            int ret = avcodec_send_frame(encoder_, nullptr);
            if (ret < 0) {
                *error = "cannot write " + path_ + ": " + AvError(ret);
                return false;
            }
            return Drain(error);
        }
        return true;
    }

    bool Drain(std::string* error)
    {
        return DrainEncoder(encoder_, packet_, stream_, muxer_, path_, error);
    }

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
        // Once put into place the file is no longer at this name.
        if (!temporary_.empty()) {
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
        temporary_ = TemporaryNameFor(path, NewTemporarySerials(1));
        const char* container = codec_ == Codec::kH264     ? "mp4"
                                : codec_ == Codec::kProRes ? "mov"
                                                           : "matroska";
        int ret = avformat_alloc_output_context2(&muxer_, nullptr, container, nullptr);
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
        // The input's colour tags go on; YUV outputs are converted with the
        // matrix they are tagged with (BT.709 when the input names none that
        // libswscale knows), and at the range they are tagged with.
        const VideoTags& tags = info.tags;
        const bool said_primaries = tags.primaries != AVCOL_PRI_UNSPECIFIED &&
                                    tags.primaries != AVCOL_PRI_RESERVED0 &&
                                    tags.primaries != AVCOL_PRI_RESERVED;
        const bool said_transfer = tags.transfer != AVCOL_TRC_UNSPECIFIED &&
                                   tags.transfer != AVCOL_TRC_RESERVED0 &&
                                   tags.transfer != AVCOL_TRC_RESERVED;
        if (codec_ != Codec::kFfv1) {
            const int m = tags.matrix;
            const bool known = m == AVCOL_SPC_BT709 || m == AVCOL_SPC_FCC ||
                               m == AVCOL_SPC_BT470BG || m == AVCOL_SPC_SMPTE170M ||
                               m == AVCOL_SPC_SMPTE240M || m == AVCOL_SPC_BT2020_NCL;
            encoder_->color_primaries =
                said_primaries ? static_cast<AVColorPrimaries>(tags.primaries) : AVCOL_PRI_BT709;
            encoder_->color_trc = said_transfer
                                      ? static_cast<AVColorTransferCharacteristic>(tags.transfer)
                                      : AVCOL_TRC_BT709;
            encoder_->colorspace = known ? static_cast<AVColorSpace>(m) : AVCOL_SPC_BT709;
            encoder_->color_range =
                tags.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        } else {
            if (said_primaries)
                encoder_->color_primaries = static_cast<AVColorPrimaries>(tags.primaries);
            if (said_transfer) {
                encoder_->color_trc = static_cast<AVColorTransferCharacteristic>(tags.transfer);
            }
        }
        encoder_->field_order = static_cast<AVFieldOrder>(tags.field_order);
        interlaced_ =
            tags.field_order != AV_FIELD_UNKNOWN && tags.field_order != AV_FIELD_PROGRESSIVE;
        if (interlaced_ && codec_ != Codec::kFfv1) {
            // Coded as fields, so the stream itself says so.
            encoder_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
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
        if (tags.rotated) {
            uint8_t* matrix = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX,
                                                      sizeof tags.display_matrix);
            if (matrix) std::memcpy(matrix, tags.display_matrix, sizeof tags.display_matrix);
        }
        if (!info.audio_from.empty()) {
            audio_ = std::make_unique<AudioTrack>();
            if (!audio_->Open(info.audio_from, info.audio_start_us, info.audio_whole,
                              info.frame_count, info.rate, muxer_, path, error)) {
                return false;
            }
        }
        ret = OpenOutputFile(&muxer_->pb, temporary_);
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
    std::vector<FinishedFile> Finished() const override { return {{temporary_, path_}}; }
    std::string Format() const override
    {
        switch (codec_) {
            case Codec::kH264: return "8-bit 4:2:0 H.264";
            case Codec::kProRes: return "10-bit 4:4:4 ProRes 4444 with alpha";
            case Codec::kFfv1: break;
        }
        return pix_fmt_ == AV_PIX_FMT_BGRA ? "8-bit RGBA FFV1 (lossless)"
                                           : "16-bit RGBA FFV1 (lossless)";
    }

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
        // ProRes writes the tags its pictures carry, not its context's.
        picture->color_primaries = encoder_->color_primaries;
        picture->color_trc = encoder_->color_trc;
        picture->colorspace = encoder_->colorspace;
        picture->color_range = encoder_->color_range;
        if (interlaced_) {
            picture->interlaced_frame = 1;
            picture->top_field_first =
                info_.tags.field_order == AV_FIELD_TT || info_.tags.field_order == AV_FIELD_TB;
        }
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
        if (!Drain(error)) return false;
        // The audio up to the end of this frame.
        return !audio_ ||
               audio_->WriteUntil(av_rescale(int64_t{k} + 1, int64_t{AV_TIME_BASE} * info_.rate.den,
                                             info_.rate.num),
                                  error);
    }

    bool Commit(std::string* error) override
    {
        TestPoint("flush");
        int ret = avcodec_send_frame(encoder_, nullptr);
        if (ret < 0 || !Drain(error)) {
            if (ret < 0) *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
        if (audio_ && !audio_->Finish(error)) return false;
        ret = av_write_trailer(muxer_);
        if (ret >= 0) ret = avio_closep(&muxer_->pb);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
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
        // ones become 16-bit planes G, B, R, A first. Planar input takes
        // libswscale's quick path (packed RGBA64 is read value by value, three
        // times slower), and its results are the same to the bit.
        const bool direct = frame.depth() == ohost::Depth::k8;
        const AVPixelFormat source = direct ? AV_PIX_FMT_ARGB : AV_PIX_FMT_GBRAP16;
        const uint8_t* planes[4] = {frame.row(0), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(frame.rowbytes()), 0, 0, 0};
        if (!direct) {
            const size_t plane = static_cast<size_t>(w) * h;
            std::vector<uint8_t>& scratch = t_scratch;
            scratch.resize((plane + static_cast<size_t>(w)) * 4 * sizeof(uint16_t));
            auto* g = reinterpret_cast<uint16_t*>(scratch.data());
            uint16_t* gbra[4] = {g, g + plane, g + 2 * plane, g + 3 * plane};
            uint16_t* rgba = g + 4 * plane;  // one row, interleaved
            for (A_long y = 0; y < h; ++y) {
                HostRowToFile(frame.row(y), frame.depth(), w, Sample::kU16, true, rgba);
                const size_t at = static_cast<size_t>(y) * w;
                for (A_long x = 0; x < w; ++x) {
                    gbra[0][at + x] = rgba[4 * x + 1];
                    gbra[1][at + x] = rgba[4 * x + 2];
                    gbra[2][at + x] = rgba[4 * x + 0];
                    gbra[3][at + x] = rgba[4 * x + 3];
                }
            }
            for (int c = 0; c < 4; ++c) {
                planes[c] = reinterpret_cast<const uint8_t*>(gbra[c]);
                strides[c] = static_cast<int>(w * sizeof(uint16_t));
            }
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
                                 sws_getCoefficients(encoder_->colorspace),
                                 encoder_->color_range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
        sws_scale(sws, planes, strides, 0, h, picture->data, picture->linesize);
        sws_pool_.Give(sws);
        return true;
    }

    bool Drain(std::string* error)
    {
        return DrainEncoder(encoder_, packet_, stream_, muxer_, path_, error);
    }

    void Free()
    {
        audio_.reset();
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
    bool interlaced_ = false;
    std::unique_ptr<AudioTrack> audio_;
};

}  // namespace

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

std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error,
                                       const ReadOptions& options)
{
    auto reader = std::make_unique<VideoReader>();
    if (!reader->Open(input, options, error)) return nullptr;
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
