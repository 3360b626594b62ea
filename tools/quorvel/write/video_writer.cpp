// Video through FFmpeg's libraries, out: the codec, profile and pixel format
// chosen for the output (see video_format.h), with the input's other streams
// beside the frames (see other_streams_writer.h), its pixel aspect ratio,
// its timecode, its field order and HDR10's static metadata.
//
// YUV outputs are converted on the way out, planar ones by hand (see
// convert/yuv_conversion.h), others by libswscale. FFV1's own RGB
// stays lossless: 8-bit renders are stored as 8-bit BGRA, 16-bit and float
// renders as 16-bit RGBA, repacked by hand.
#include "tools/quorvel/write/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/ffmpeg/encoder_drain.h"
#include "tools/quorvel/ffmpeg/hdr_metadata.h"
#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/ffmpeg/swscale_pool.h"
#include "tools/quorvel/ffmpeg/yuv_frames.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/write/other_streams_writer.h"
#include "tools/quorvel/write/coded_video_input.h"
#include "tools/quorvel/write/video_format.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// x264's output depends on its number of threads, and x265's on the size
// of its thread pool and its number of frame threads, so they get the same
// numbers on every machine and for every --threads: output bytes never
// change with either. ProRes, DNxHR and FFV1 code each frame (FFV1: each
// slice, the slices set by the picture size) on its own, whatever their
// threads.
constexpr int kX264Threads = 4;
constexpr const char* kX265Threads = "pools=4:frame-threads=2";

// The quality of H.264 and HEVC without --crf or --bitrate: about the same
// look (x265's scale sits about four steps above x264's).
constexpr double kH264Crf = 18, kHevcCrf = 22;

bool Is(const VideoFormat& format, const char* codec)
{
    return std::strcmp(format.codec->name, codec) == 0;
}

class VideoWriter : public FrameWriter, public CodedVideoInput {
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
        if (!ChooseVideoFormat(path_, info_, InstalledEncoders(), &format_, error)) return false;
        const AVCodec* codec = avcodec_find_encoder_by_name(format_.codec->encoder);
        pix_fmt_ = av_get_pix_fmt(format_.pix_fmt.c_str());
        if (!codec) {
            *error = "cannot write " + ShownName(path_) + ": this FFmpeg has no " +
                     format_.codec->encoder;
            return false;
        }
        return CreateMuxer(codec, error) && OpenEncoder(codec, error) && AddOtherStreams(error) &&
               StartFile(error) && CheckTiming(error) && MakePicturePool(error);
    }

    bool Ordered() const override { return true; }
    std::vector<std::string> Targets() const override { return {path_}; }
    std::vector<FinishedFile> Finished() const override { return {{temporary_, path_}}; }
    std::string Format() const override { return format_.Describe(); }
    std::vector<std::string> Warnings() const override { return format_.warnings; }

    std::vector<OtherStream> LeftOut() const override
    {
        return others_ ? others_->left_out() : std::vector<OtherStream>{};
    }
    bool HoldsTimecode() const override { return timecode_; }
    bool HoldsHdr() const override { return true; }
    // Coded as fields (H.264, ProRes) or tagged in the container (HEVC,
    // FFV1); DNxHR refuses interlaced input.
    bool HoldsFieldOrder() const override { return true; }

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
            *error = "cannot write " + ShownName(path_) + ": out of memory";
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
            *error = "cannot write " + ShownName(path_) + ": frame " + std::to_string(k) +
                     " was not prepared";
            return false;
        }
        picture->pts = k;
        int ret = avcodec_send_frame(encoder_, picture);
        av_frame_free(&picture);
        if (ret < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        return Drain(error) && OthersThrough(k, error);
    }

    const AVCodecParameters* Parameters() const override { return stream_->codecpar; }
    AVRational FrameDuration() const override { return encoder_->time_base; }
    AVRational TimeBase() const override { return stream_->time_base; }

    bool WriteCoded(AVPacket* packet, A_long through, std::string* error) override
    {
        packet->stream_index = stream_->index;
        packet->pos = -1;
        const int ret = av_interleaved_write_frame(muxer_, packet);
        if (ret < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        return OthersThrough(through, error);
    }

    bool Commit(std::string* error) override
    {
        TestPoint("flush");
        int ret = avcodec_send_frame(encoder_, nullptr);
        if (ret < 0 || !Drain(error)) {
            if (ret < 0) *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        if (others_ && !others_->Finish(error)) return false;
        ret = av_write_trailer(muxer_);
        if (ret >= 0) ret = avio_closep(&muxer_->pb);
        if (ret < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        return true;
    }

private:
    AVRational FrameRate() const
    {
        return AVRational{static_cast<int>(info_.rate.num), static_cast<int>(info_.rate.den)};
    }

    // The hidden name the file is written under: one the render's journal
    // names, when it keeps one.
    bool NameTemporary(std::string* error)
    {
        if (!info_.journal) {
            temporary_ = TemporaryNameFor(path_, NewTemporarySerials(1));
            return true;
        }
        std::vector<std::string> names;
        if (!info_.journal->NewNames({path_}, &names, error)) return false;
        temporary_ = names[0];
        return true;
    }

    // The container, its video stream and the encoder's context, for a file
    // at a temporary name.
    bool CreateMuxer(const AVCodec* codec, std::string* error)
    {
        if (!NameTemporary(error)) return false;
        const std::string ext = ExtensionOf(path_);
        const char* container = ext == ".mp4" ? "mp4" : ext == ".mov" ? "mov" : "matroska";
        int ret = avformat_alloc_output_context2(&muxer_, nullptr, container, nullptr);
        if (ret < 0 || !muxer_) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        stream_ = avformat_new_stream(muxer_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        if (!stream_ || !encoder_ || !packet_) {
            *error = "cannot write " + ShownName(path_) + ": out of memory";
            return false;
        }
        return true;
    }

    // The input's colour tags go on; YUV outputs are converted with the
    // matrix they are tagged with (BT.709 when the input names none that
    // libswscale knows), and at the range they are tagged with. RGB outputs
    // keep the primaries and transfer.
    void TagColours()
    {
        const VideoTags& tags = info_.tags;
        const bool said_primaries = tags.primaries != AVCOL_PRI_UNSPECIFIED &&
                                    tags.primaries != AVCOL_PRI_RESERVED0 &&
                                    tags.primaries != AVCOL_PRI_RESERVED;
        const bool said_transfer = tags.transfer != AVCOL_TRC_UNSPECIFIED &&
                                   tags.transfer != AVCOL_TRC_RESERVED0 &&
                                   tags.transfer != AVCOL_TRC_RESERVED;
        if (!format_.rgb) {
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
            // ProRes and DNxHR are limited range by definition: their
            // streams have no place to say otherwise, and a full-range
            // picture in them decodes with its blacks and whites clipped.
            const bool range_in_stream = format_.codec->long_gop || Is(format_, "ffv1");
            encoder_->color_range = tags.range == AVCOL_RANGE_JPEG && range_in_stream
                                        ? AVCOL_RANGE_JPEG
                                        : AVCOL_RANGE_MPEG;
        } else {
            if (said_primaries)
                encoder_->color_primaries = static_cast<AVColorPrimaries>(tags.primaries);
            if (said_transfer) {
                encoder_->color_trc = static_cast<AVColorTransferCharacteristic>(tags.transfer);
            }
            // RGB's own matrix (identity): QuickTime and MP4 write their
            // colour atom only when the matrix is named too, so without it
            // DNxHR 444 as RGB lost the primaries and transfer.
            encoder_->colorspace = AVCOL_SPC_RGB;
        }
    }

    // The encoder set up for the frames (size, rate, tags, field order) and
    // with its codec's settings, and the stream described from it.
    bool OpenEncoder(const AVCodec* codec, std::string* error)
    {
        const AVRational rate = FrameRate();
        encoder_->width = info_.width;
        encoder_->height = info_.height;
        encoder_->pix_fmt = pix_fmt_;
        encoder_->time_base = av_inv_q(rate);
        encoder_->framerate = rate;
        encoder_->sample_aspect_ratio = AVRational{info_.tags.aspect_num, info_.tags.aspect_den};
        TagColours();
        const VideoTags& tags = info_.tags;
        encoder_->field_order = static_cast<AVFieldOrder>(tags.field_order);
        interlaced_ =
            tags.field_order != AV_FIELD_UNKNOWN && tags.field_order != AV_FIELD_PROGRESSIVE;
        if (interlaced_ && !Is(format_, "ffv1")) {
            // Coded as fields, so the stream itself says so.
            encoder_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        }
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = CodecSettings();
        const int ret = avcodec_open2(encoder_, codec, &options);
        av_dict_free(&options);
        if (ret < 0) {
            *error =
                "cannot write " + ShownName(path_) + ": cannot open the encoder: " + AvError(ret);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        if (Is(format_, "hevc") && std::strcmp(muxer_->oformat->name, "matroska") != 0) {
            // The tag Apple's players want (parameter sets in the sample
            // description); FFmpeg's default, hev1, they refuse.
            stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = rate;
        stream_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
        // Every container here has boxes for HDR10's metadata, whatever
        // the codec (QuickTime and MP4's mdcv and clli, Matroska's colour
        // element).
        if (!AddStreamHdr(info_.tags, stream_)) {
            *error = "cannot write " + ShownName(path_) + ": out of memory";
            return false;
        }
        return Stamp(error);
    }

    // The start timecode, where this FFmpeg can time it at the output's
    // rate: QuickTime and MP4 make a timecode track of it, Matroska a tag.
    bool Stamp(std::string* error)
    {
        if (info_.timecode.empty()) return true;
        AVTimecode tc;
        if (av_timecode_init_from_string(&tc, FrameRate(), info_.timecode.c_str(), nullptr) < 0) {
            return true;  // left out, and said
        }
        if (av_dict_set(&stream_->metadata, "timecode", info_.timecode.c_str(), 0) < 0) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        timecode_ = true;
        return true;
    }

    // The encoder's own options for the chosen codec; also sets its
    // thread count.
    AVDictionary* CodecSettings()
    {
        const OutputOptions& o = info_.options;
        AVDictionary* options = nullptr;
        encoder_->thread_count = 0;  // the library's choice: the output does not depend on it
        if (format_.codec->long_gop) {
            const bool hevc = Is(format_, "hevc");
            if (o.bitrate > 0) {
                encoder_->bit_rate = o.bitrate;
            } else {
                char crf[32];
                std::snprintf(crf, sizeof crf, "%g", o.crf >= 0 ? o.crf : hevc ? kHevcCrf : kH264Crf);
                av_dict_set(&options, "crf", crf, 0);
            }
            av_dict_set(&options, "preset", o.preset.empty() ? "medium" : o.preset.c_str(), 0);
            // HDR10's metadata in the stream's own SEI messages too, for
            // players that read no container boxes.
            if (hevc) {
                av_dict_set(&options, "x265-params",
                            (std::string("log-level=none:") + kX265Threads +
                             X265HdrParams(info_.tags))
                                .c_str(),
                            0);
            } else {
                encoder_->thread_count = kX264Threads;
                const std::string hdr = X264HdrParams(info_.tags);
                if (!hdr.empty()) av_dict_set(&options, "x264-params", hdr.c_str() + 1, 0);
            }
        } else if (format_.profile) {
            av_dict_set(&options, "profile", format_.profile->value, 0);
            if (Is(format_, "prores")) av_dict_set(&options, "vendor", "apl0", 0);
        } else {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        return options;
    }

    // The input's other streams beside the frames, when there is an input
    // to take them from.
    bool AddOtherStreams(std::string* error)
    {
        if (info_.streams_from.empty()) return true;
        others_ = std::make_unique<OtherStreamsWriter>();
        return others_->Open(info_, muxer_, path_, error);
    }

    // The container times frames in its own units (Matroska in
    // milliseconds): a rate whose frames come closer together than one
    // would give two frames one time. QuickTime and MP4 give each frame's
    // duration in 32 bits of their units (FFmpeg picks 1/16384 s for a rate
    // of 1/N fps), so frames cannot lie too far apart either.
    bool CheckTiming(std::string* error) const
    {
        const AVRational unit = stream_->time_base;
        const std::string ext = ExtensionOf(path_);
        if (int64_t{unit.num} * info_.rate.num > int64_t{unit.den} * info_.rate.den) {
            *error = "cannot write " + path_ + ": " + ext + " times frames to " +
                     std::to_string(unit.num) + "/" + std::to_string(unit.den) +
                     " s, too coarse for " + RateText(info_.rate) + " fps (" +
                     std::to_string(unit.den / unit.num) + " at most)";
            return false;
        }
        // A frame lasts unit.den * rate.den / (unit.num * rate.num) units;
        // the product on top stays below 2^62.
        const int64_t longest = std::numeric_limits<int32_t>::max();
        const bool quicktime = ext == ".mov" || ext == ".mp4";
        const int64_t frame_units = int64_t{unit.den} * info_.rate.den / unit.num / info_.rate.num;
        if (!quicktime || frame_units <= longest) return true;
        *error = "cannot write " + ShownName(path_) + ": " + ext + " holds frames at most " +
                 std::to_string(longest * unit.num / unit.den) +
                 " s apart (each frame's duration is 32 bits of " + std::to_string(unit.num) + "/" +
                 std::to_string(unit.den) + " s), not " + RateText(info_.rate) +
                 " fps; write .mkv instead";
        return false;
    }

    // The temporary file, opened and begun with the container's header.
    bool StartFile(std::string* error)
    {
        int ret = OpenOutputFile(&muxer_->pb, temporary_);
        if (ret < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        // No random identifiers or dates in the container: the same render
        // gives the same bytes every run.
        muxer_->flags |= AVFMT_FLAG_BITEXACT;
        ret = avformat_write_header(muxer_, nullptr);
        if (ret < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(ret);
            return false;
        }
        return true;
    }

    // The encoder keeps references to the pictures it is given (frame
    // threads, lookahead), so each frame gets a buffer of its own from a
    // pool that recycles them once the encoder lets go.
    bool MakePicturePool(std::string* error)
    {
        picture_bytes_ = av_image_get_buffer_size(pix_fmt_, info_.width, info_.height, kAlign);
        if (picture_bytes_ < 0) {
            *error = "cannot write " + ShownName(path_) + ": " + AvError(picture_bytes_);
            return false;
        }
        buffers_ = av_buffer_pool_init(static_cast<size_t>(picture_bytes_), nullptr);
        if (!buffers_) {
            *error = "cannot write " + ShownName(path_) + ": out of memory";
            return false;
        }
        return true;
    }

    // Puts a host frame into an encoder's picture. Safe on several threads
    // at once.
    bool Fill(const ohost::World& frame, AVFrame* picture, std::string* error)
    {
        if (pix_fmt_ == AV_PIX_FMT_BGRA || pix_fmt_ == AV_PIX_FMT_RGBA64LE) {
            Repack(frame, picture);
            return true;
        }
        return Convert(frame, picture, error);
    }

    // FFV1's own RGB is lossless: straight repacking, no library conversion.
    void Repack(const ohost::World& frame, AVFrame* picture) const
    {
        const A_long w = info_.width, h = info_.height;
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
                std::vector<uint8_t>& rgba = ScratchRows();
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
    }

    // A deep frame as 16-bit planes G, B, R, A in the thread's scratch rows,
    // for libswscale.
    void DeepPlanes(const ohost::World& frame, const uint8_t* planes[4], int strides[4]) const
    {
        const A_long w = info_.width, h = info_.height;
        const size_t plane = static_cast<size_t>(w) * h;
        std::vector<uint8_t>& scratch = ScratchRows();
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

    // Planar YUV, what the encoders take, by hand to the nearest code
    // (convert/yuv_conversion.h), and planar RGB of 9 to 15 bits (DNxHR
    // 444 as gbrp10le) scaled by hand; every other pixel format through
    // libswscale. 8-bit host rows (A, R, G, B) go to it
    // as they are; deeper ones become 16-bit planes G, B, R, A first. Planar
    // input takes libswscale's quick path (packed RGBA64 is read value by
    // value, three times slower), and its results are the same to the bit.
    bool Convert(const ohost::World& frame, AVFrame* picture, std::string* error)
    {
        const A_long w = info_.width, h = info_.height;
        YuvPicture yuv;
        YuvCoding coding;
        if (YuvPictureOf(pix_fmt_, w, h, picture->data, picture->linesize, &yuv) &&
            YuvCodingOf(pix_fmt_, encoder_->colorspace, encoder_->color_range,
                        AVCHROMA_LOC_UNSPECIFIED, h, &coding)) {
            HostToYuv(frame, coding, &yuv);
            return true;
        }
        if (IsDeepPlanarRgb(pix_fmt_)) {
            HostToDeepRgb(frame, pix_fmt_, picture->data, picture->linesize);
            return true;
        }
        const bool direct = frame.depth() == ohost::Depth::k8;
        const AVPixelFormat source = direct ? AV_PIX_FMT_ARGB : AV_PIX_FMT_GBRAP16;
        const uint8_t* planes[4] = {frame.row(0), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(frame.rowbytes()), 0, 0, 0};
        if (!direct) DeepPlanes(frame, planes, strides);
        SwsContext* sws =
            sws_getCachedContext(sws_pool_.Take(), w, h, source, w, h, pix_fmt_,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                                 nullptr, nullptr, nullptr);
        if (!sws) {
            *error = "cannot write " + ShownName(path_) +
                     ": cannot convert to the encoder's pixel format";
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

    // The other streams up to the end of frame k, for the muxer to
    // interleave.
    bool OthersThrough(A_long k, std::string* error)
    {
        return !others_ ||
               others_->WriteUntil(av_rescale(int64_t{k} + 1, int64_t{AV_TIME_BASE} * info_.rate.den,
                                             info_.rate.num),
                                  error);
    }

    void Free()
    {
        others_.reset();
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
    VideoFormat format_;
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
    bool timecode_ = false;  // the output holds the timecode
    std::unique_ptr<OtherStreamsWriter> others_;
};

}  // namespace

CodedVideoInput* CodedInputOf(FrameWriter* writer)
{
    return dynamic_cast<VideoWriter*>(writer);
}

std::unique_ptr<FrameWriter> OpenVideoWriter(const std::string& path, const OutputInfo& info,
                                             std::string* error)
{
    auto writer = std::make_unique<VideoWriter>();
    if (!writer->Open(path, info, error)) return nullptr;
    return writer;
}

}  // namespace quorvel
