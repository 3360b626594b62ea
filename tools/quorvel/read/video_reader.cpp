// Video through FFmpeg's libraries, in: any video FFmpeg decodes, its frames
// placed on a timeline by their times as a compositing host conforms
// footage.
//
// RGB sources of 8 or 16 bits per channel (FFV1 RGB, PNG or QuickTime RLE
// in a container...) are unpacked by hand, value for value, and planar RGB
// of 9 to 15 bits scaled by hand to the nearest host value. YUV sources
// need a matrix to become RGB (BT.709 unless the stream says otherwise,
// BT.601 for standard definition), which is the one place where pixel
// values change on the way in: planar ones, what the decoders give, are
// converted by hand to the nearest host value (convert/yuv_conversion.h),
// other layouts by libswscale.
#include "tools/quorvel/read/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/ffmpeg/hdr_metadata.h"
#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/ffmpeg/other_streams.h"
#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/ffmpeg/swscale_pool.h"
#include "tools/quorvel/ffmpeg/yuv_frames.h"
#include "tools/quorvel/footage/timecode.h"
#include "tools/quorvel/read/conform.h"
#include "tools/quorvel/read/orientation.h"
#include "tools/quorvel/files/shown_names.h"

namespace quorvel {

namespace {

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
        stored_w_ = decoder_->width;
        stored_h_ = decoder_->height;
        if (stored_w_ < 1 || stored_h_ < 1) {
            *error = "cannot read " + ShownName(path) + ": the video has no picture size";
            return false;
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoder_->pix_fmt);
        info_.native_depth = (d && d->comp[0].depth > 8) ? ohost::Depth::k16 : ohost::Depth::k8;
        info_.has_alpha = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
        info_.files.push_back(path);
        info_.other_streams = OtherStreams(input_.ctx);
        ReadTags(st);
        if (!ReadHdr(st, error)) return false;
        ReadOrientation(st);
        ShownSize(orientation_, stored_w_, stored_h_, &info_.width, &info_.height);
        return Count(st->nb_frames, options, error) && ReadTimecode(st);
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return false; }

    // A reference to the frame the decoder handed back last (frame_), which
    // stays valid until the next frame is received.
    std::unique_ptr<DecodedFrame> Hand(std::string* error)
    {
        AVFrame* ref = av_frame_clone(frame_);
        if (!ref) {
            *error = "cannot read " + ShownName(path_) + ": out of memory";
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
                if (frame_->width != stored_w_ || frame_->height != stored_h_) {
                    *error = "cannot read " + ShownName(path_) + ": frame " + std::to_string(k) +
                             " changes the picture size";
                    return nullptr;
                }
                // A frame on the way to the one asked for is not needed: its
                // damage is no reason to fail.
                const bool skipped = k != want;
                if (frame_->flags & AV_FRAME_FLAG_CORRUPT || frame_->decode_error_flags) {
                    if (skipped) continue;
                    *error = "cannot read " + ShownName(path_) + ": frame " + std::to_string(k) +
                             " is corrupt";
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
                    *error = "cannot read " + ShownName(path_) +
                             ": the video is damaged near frame " + std::to_string(k) + " (" +
                             log_.first + ")";
                    return nullptr;
                }
                if (skipped) continue;
                holding_ = true;
                return Hand(error);
            }
            if (ret == AVERROR_EOF) {
                *error = "cannot read " + ShownName(path_) + ": it ends after " +
                         std::to_string(next_) + " of " + std::to_string(info_.source_frames) +
                         " frames (truncated or damaged)";
                return nullptr;
            }
            if (ret != AVERROR(EAGAIN)) {
                *error = "cannot read " + ShownName(path_) + ": " + AvError(ret) + " at frame " +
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
            *error = "cannot read " + ShownName(path_) + ": " + Reason(ret);
            return false;
        }
        ret = avformat_find_stream_info(input_.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read " + ShownName(path_) + ": " + Reason(ret);
            return false;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(input_.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) {
            *error = "cannot read " + ShownName(path_) + ": " +
                     (stream_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                           : "it holds no video");
            return false;
        }
        decoder_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!decoder_ || !frame_ || !packet_) {
            *error = "cannot read " + ShownName(path_) + ": out of memory";
            return false;
        }
        avcodec_parameters_to_context(decoder_, input_.ctx->streams[stream_]->codecpar);
        decoder_->opaque = &log_;
        decoder_->thread_count = 0;  // the library's choice
        // Report damage instead of concealing it.
        decoder_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK;
        ret = avcodec_open2(decoder_, codec, nullptr);
        if (ret < 0) {
            *error =
                "cannot read " + ShownName(path_) + ": cannot open its decoder: " + AvError(ret);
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

    // What one pass over the video stream's packets finds.
    struct PacketScan {
        int64_t count = 0, discarded = 0;
        int64_t end = AV_NOPTS_VALUE;  // where the last packet ends, stream time base
        std::vector<int64_t> times;    // presentation times of the frames
        bool timed = true;
    };

    // Counts the frames the file presents by reading every packet of the
    // stream once (no decoding), and places them on the timeline by their
    // times. Packets an edit list marks to be decoded only as references for
    // later ones (a clip trimmed without re-encoding) are not frames of the
    // clip. A header that promises more frames than the file holds means the
    // file was cut short.
    bool Count(int64_t declared, const ReadOptions& options, std::string* error)
    {
        FormatInput input;
        QuietLibraries();
        int ret = OpenInputFile(&input.ctx, path_);
        if (ret >= 0) ret = avformat_find_stream_info(input.ctx, nullptr);
        if (ret < 0) {
            *error = "cannot read " + ShownName(path_) + ": " + Reason(ret);
            return false;
        }
        PacketScan scan;
        ret = Scan(input.ctx, &scan);
        const int64_t count = scan.count, discarded = scan.discarded;
        if (ret != AVERROR_EOF) {
            *error = "cannot read " + ShownName(path_) + ": " + AvError(ret) + " after " +
                     std::to_string(count) + " frames";
            return false;
        }
        if (count == 0) {
            *error = "cannot read " + ShownName(path_) + ": it holds no frames";
            return false;
        }
        if (declared > count + discarded) {
            // Counted as the header counts: hidden packets included.
            *error = "cannot read " + ShownName(path_) + ": it holds " +
                     std::to_string(count + discarded) + " of the " + std::to_string(declared) +
                     " frames it declares (truncated)";
            return false;
        }
        const AVStream* st = input.ctx->streams[stream_];
        const TimeUnit unit{st->time_base.num, st->time_base.den};
        std::sort(scan.times.begin(), scan.times.end());
        const Rate own = OwnRate(scan, unit, st);
        if (own.num <= 0) {
            *error = "cannot read " + ShownName(path_) + ": the video has no frame rate";
            return false;
        }
        info_.rate = options.fps_given ? options.fps : own;
        info_.rate_known = true;
        if (Shortened(input.ctx, scan.end, own, declared > 0)) {
            *error = "cannot read " + ShownName(path_) + ": its frames end before the duration it declares "
                     "(truncated)";
            return false;
        }
        if (count > INT32_MAX / 2) {
            *error = "cannot read " + ShownName(path_) + ": too many frames";
            return false;
        }
        info_.source_frames = static_cast<A_long>(count);
        info_.frame_count = info_.source_frames;
        if (!scan.timed) return true;
        return Place(scan, unit, own, error);
    }

    // The rate the file's frames follow (see conform.h), from their times
    // and what the stream states.
    Rate OwnRate(const PacketScan& scan, TimeUnit unit, const AVStream* st) const
    {
        std::vector<Rate> stated;
        for (AVRational r : {st->r_frame_rate, st->avg_frame_rate}) {
            if (r.num > 0 && r.den > 0) stated.push_back(Rate{r.num, r.den});
        }
        if (!scan.timed) return stated.empty() ? Rate{0, 1} : stated.front();
        return RateOfSpacing(scan.times, unit, stated, Rate{0, 1});
    }

    // Reads every packet of the stream once, without decoding; the last
    // read's code (AVERROR_EOF when the file was read to its end).
    int Scan(AVFormatContext* ctx, PacketScan* scan) const
    {
        AVPacket* pkt = av_packet_alloc();
        int ret = 0;
        while ((ret = av_read_frame(ctx, pkt)) >= 0) {
            if (pkt->stream_index == stream_) {
                if (pkt->flags & AV_PKT_FLAG_DISCARD) {
                    ++scan->discarded;
                    av_packet_unref(pkt);
                    continue;
                }
                ++scan->count;
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (pkt->pts == AV_NOPTS_VALUE) scan->timed = false;
                if (scan->timed) scan->times.push_back(pkt->pts);
                if (ts != AV_NOPTS_VALUE &&
                    (scan->end == AV_NOPTS_VALUE || ts + pkt->duration > scan->end)) {
                    scan->end = ts + pkt->duration;
                }
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        return ret;
    }

    // The timeline, as a compositing host conforms footage to its
    // composition (see conform.h).
    bool Place(const PacketScan& scan, TimeUnit unit, Rate own, std::string* error)
    {
        Conform conform;
        if (!ConformTimes(scan.times, unit, own, info_.rate, &conform)) {
            *error =
                "cannot read " + ShownName(path_) + ": too many frames at " + RateText(info_.rate) + " fps";
            return false;
        }
        info_.variable_rate = !conform.even;
        info_.start_us =
            av_rescale_q(scan.times.front(), AVRational{static_cast<int>(unit.num), static_cast<int>(unit.den)},
                         AVRational{1, AV_TIME_BASE});
        if (conform.shown.empty()) return true;
        info_.conformed = true;
        info_.frame_count = conform.frames;
        info_.repeated = conform.repeated;
        info_.dropped = conform.dropped;
        shown_ = std::move(conform.shown);
        return true;
    }

    // Colour, field order and pixel aspect ratio, as the stream states them.
    void ReadTags(const AVStream* st)
    {
        const AVCodecParameters* par = st->codecpar;
        VideoTags& t = info_.tags;
        t.primaries = par->color_primaries;
        t.transfer = par->color_trc;
        t.matrix = par->color_space;
        t.range = par->color_range;
        t.field_order = par->field_order;
        const AVRational sar =
            av_guess_sample_aspect_ratio(input_.ctx, const_cast<AVStream*>(st), nullptr);
        SetPixelAspect(int64_t{sar.num}, int64_t{sar.den}, &t);
    }

    // HDR10's static metadata: the container's, or else the SEI messages
    // of the first frame (an HEVC or H.264 stream in a file that has no
    // boxes for them), which only decoding shows. That frame is decoded
    // only for PQ and HLG video, and kept for the render; one that does not
    // decode is the render's to report if it needs it.
    bool ReadHdr(const AVStream* st, std::string* error)
    {
        if (ReadStreamHdr(st, &info_.tags)) return true;
        const int trc = info_.tags.transfer;
        if (trc != AVCOL_TRC_SMPTE2084 && trc != AVCOL_TRC_ARIB_STD_B67) return true;
        std::string failed;
        if (Decode(0, &failed)) {
            ReadFrameHdr(frame_, &info_.tags);
            return true;
        }
        Close();
        return OpenDecoder(error);
    }

    // How a player turns the picture: a quarter turn is applied to every
    // frame (and to the pixels' shape); another turn is not.
    void ReadOrientation(const AVStream* st)
    {
        size_t size = 0;
        const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        int32_t matrix[9];
        if (!data || size < sizeof matrix) return;
        std::memcpy(matrix, data, sizeof matrix);
        if (!OrientationOf(matrix, &orientation_, &info_.unapplied_turn)) return;
        VideoTags& t = info_.tags;
        if (orientation_.swap) {
            // The pixels' shape turns with them, and the fields, which ran
            // across the stored rows, run down the shown picture: it is no
            // longer interlaced.
            std::swap(t.aspect_num, t.aspect_den);
            if (t.field_order != AV_FIELD_UNKNOWN) t.field_order = AV_FIELD_PROGRESSIVE;
        } else if (orientation_.flip_y && stored_h_ % 2 == 0) {
            // Upside down, the top field is the bottom one.
            static const int kFlipped[] = {AV_FIELD_UNKNOWN, AV_FIELD_PROGRESSIVE, AV_FIELD_BB,
                                           AV_FIELD_TT,      AV_FIELD_BT,          AV_FIELD_TB};
            if (t.field_order >= 0 && t.field_order <= AV_FIELD_BT) {
                t.field_order = kFlipped[t.field_order];
            }
        }
    }

    // The start timecode: the picture's own, its timecode track's, or the
    // file's, counted at the file's own rate.
    bool ReadTimecode(const AVStream* st)
    {
        const AVDictionary* places[3] = {st->metadata, nullptr, input_.ctx->metadata};
        for (unsigned i = 0; i < input_.ctx->nb_streams; ++i) {
            if (IsTimecodeTrack(input_.ctx->streams[i])) places[1] = input_.ctx->streams[i]->metadata;
        }
        const AVRational own = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
        const Rate rate = own.num > 0 && own.den > 0 ? Rate{own.num, own.den} : info_.rate;
        for (const AVDictionary* dict : places) {
            const AVDictionaryEntry* e = av_dict_get(dict, "timecode", nullptr, 0);
            Timecode tc;
            if (e && Timecode::Parse(e->value, rate, &tc)) {
                info_.timecode = tc.Text();
                info_.timecode_rate = rate;
                break;
            }
        }
        return true;
    }

    // A file whose video packets stop short of the length it declares was
    // cut off. Where the container lists its frames (QuickTime, MP4), the
    // count checks that, and a presentation that starts part-way through a
    // frame (a trim between frames: the frame is hidden, its remainder still
    // counts in the length) falls short by less than a frame. Where it does
    // not (Matroska states its length at the start of the file), half a
    // frame short is cut off. Only a file holding nothing but the video is
    // judged by the container's length: other streams may run longer.
    bool Shortened(AVFormatContext* ctx, int64_t end, Rate own, bool indexed) const
    {
        const AVStream* st = ctx->streams[stream_];
        if (end == AV_NOPTS_VALUE) return false;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const double tick = av_q2d(st->time_base);
        const double covered = static_cast<double>(end - start) * tick;
        double declared = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            declared = static_cast<double>(st->duration) * tick;
        } else if (ctx->nb_streams == 1 && ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
            declared = static_cast<double>(ctx->duration) / AV_TIME_BASE;
        }
        if (declared < 0) return false;
        const double frame = static_cast<double>(own.den) / static_cast<double>(own.num);
        // A tick more for the rounding of the times.
        return declared - covered >= (indexed ? frame + tick : 0.5 * frame);
    }

    // Sends the decoder its next packet, or the end of the stream.
    bool Feed(std::string* error)
    {
        if (flushed_) {
            *error = "cannot read " + ShownName(path_) + ": the decoder stalled at frame " +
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
                *error = "cannot read " + ShownName(path_) + ": " + AvError(ret) + " at frame " +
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
                *error = "cannot read " + ShownName(path_) + ": " + AvError(ret) + " at frame " +
                         std::to_string(next_);
                return false;
            }
            return true;
        }
    }

    // Safe on several threads at once: each conversion takes its own
    // libswscale context and scratch rows (and a turned picture its own
    // stored frame).
    bool Convert(const AVFrame* frame, ohost::World* out, std::string* error) const
    {
        if (orientation_.Identity()) return ConvertStored(frame, out, error);
        thread_local std::unique_ptr<ohost::World> stored;
        if (!stored || stored->depth() != out->depth() || stored->width() != stored_w_ ||
            stored->height() != stored_h_) {
            stored = std::make_unique<ohost::World>(out->depth(), stored_w_, stored_h_);
        }
        if (!ConvertStored(frame, stored.get(), error)) return false;
        Orient(*stored, orientation_, out);
        return true;
    }

    // Into `out`, of the stored picture's size.
    bool ConvertStored(const AVFrame* frame, ohost::World* out, std::string* error) const
    {
        const auto fmt = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
        if (IsPlainRgb(d)) {
            if (d->comp[0].depth == 16) {
                UnpackRgb<uint16_t>(frame, d, out);
            } else {
                UnpackRgb<uint8_t>(frame, d, out);
            }
            return true;
        }
        if (IsDeepPlanarRgb(fmt)) {
            DeepRgbToHost(fmt, frame->data, frame->linesize, out);
            return true;
        }
        YuvPicture picture;
        YuvCoding coding;
        if (YuvPictureOf(fmt, stored_w_, stored_h_, frame->data, frame->linesize, &picture) &&
            YuvCodingOf(fmt, frame->colorspace, frame->color_range, frame->chroma_location,
                        stored_h_, &coding)) {
            YuvToHost(picture, coding, out);
            return true;
        }
        return Scale(frame, d, out, error);
    }

    // Everything else (packed and semi-planar YUV, paletted, packed 9-15
    // bit RGB, float...): libswscale to RGBA
    // at 8 or 16 bits per channel; at 8 bits straight into the host's own
    // A, R, G, B rows.
    bool Scale(const AVFrame* frame, const AVPixFmtDescriptor* d, ohost::World* out,
               std::string* error) const
    {
        const auto fmt = static_cast<AVPixelFormat>(frame->format);
        const A_long w = stored_w_, h = stored_h_;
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
            *error = "cannot read " + ShownName(path_) + ": cannot convert its pixel format " +
                     (d ? d->name : "?");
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
        std::vector<uint8_t>& rgba = ScratchRows();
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
        const A_long w = stored_w_, h = stored_h_;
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
        std::vector<uint8_t>& rgba = ScratchRows();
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
    A_long stored_w_ = 0, stored_h_ = 0;  // the decoded picture's size
    Orientation orientation_;             // from the decoded picture to the clip's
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

}  // namespace

std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error,
                                       const ReadOptions& options)
{
    auto reader = std::make_unique<VideoReader>();
    if (!reader->Open(input, options, error)) return nullptr;
    return reader;
}

}  // namespace quorvel
