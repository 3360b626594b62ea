/*
 * Re-encodes text subtitles for a video output, one input packet at a time. SubtitleEncoderFor
 * finds an encoder whose form the container holds, and Open sets up the decoder and encoder and
 * describes the output stream. Take then decodes each packet and hands the result to Write, which
 * cuts it to the output's span, shifts it to the output's start, encodes it and gives it to the
 * muxer. Open has to succeed before the first Take.
 */
#include "tools/quorvel/write/subtitle_track.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "tools/quorvel/ffmpeg/container_stores.h"
#include "tools/quorvel/ffmpeg/library_messages.h"

namespace quorvel {

const AVCodec* SubtitleEncoderFor(const AVOutputFormat* format)
{
    // The order is the preference: the first codec that has an encoder here and that the container
    // stores wins. Matroska, which does not take mov_text, so gets SubRip.
    for (AVCodecID id : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS}) {
        const AVCodec* codec = avcodec_find_encoder(id);
        AVCodecParameters* par = avcodec_parameters_alloc();
        if (!par) return nullptr;
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        par->codec_id = id;
        const bool stores = codec && ContainerStores(format, par, nullptr);
        avcodec_parameters_free(&par);
        if (stores) return codec;
    }
    return nullptr;
}

SubtitleTrack::~SubtitleTrack()
{
    // The muxer and its stream are borrowed and not freed here. The free functions accept null, so
    // this also serves a track whose Open failed halfway.
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    av_packet_free(&packet_);
}

bool SubtitleTrack::Open(const AVStream* in, const AVCodec* decoder, const AVCodec* encoder,
                         AVStream* out, OutputSpan span, AVFormatContext* muxer,
                         const std::string& path, std::string* error)
{
    path_ = path;
    muxer_ = muxer;
    stream_ = out;
    span_ = span;
    decoder_ = avcodec_alloc_context3(decoder);
    encoder_ = avcodec_alloc_context3(encoder);
    packet_ = av_packet_alloc();
    if (!decoder_ || !encoder_ || !packet_) {
        *error = "cannot write " + path + ": out of memory";
        return false;
    }
    avcodec_parameters_to_context(decoder_, in->codecpar);
    // The decoder needs this to give each subtitle a time in microseconds; without it pts stays
    // unset and Write would drop the subtitle.
    decoder_->pkt_timebase = in->time_base;
    int ret = avcodec_open2(decoder_, decoder, nullptr);
    // The encoder takes the styles the decoded text refers to.
    if (ret >= 0 && decoder_->subtitle_header) {
        const size_t size = static_cast<size_t>(decoder_->subtitle_header_size);
        // The encoder's context frees this header itself, so it must come from FFmpeg's allocator.
        // The extra zero byte ends the text.
        encoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(size + 1));
        if (!encoder_->subtitle_header) {
            ret = AVERROR(ENOMEM);
        } else {
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, size);
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
    }
    encoder_->time_base = AVRational{1, 1000};
    // Has to be set before the encoder opens, as does the time base.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (ret >= 0) ret = avcodec_open2(encoder_, encoder, nullptr);
    if (ret < 0) {
        *error = "cannot write " + path + ": cannot convert its subtitles: " + AvError(ret);
        return false;
    }
    avcodec_parameters_from_context(out->codecpar, encoder_);
    // Only a proposal: the muxer may change it when it writes the header, so Write converts to the
    // stream's time base as it then stands.
    out->time_base = encoder_->time_base;
    return true;
}

bool SubtitleTrack::Take(AVPacket* packet, std::string* error)
{
    AVSubtitle sub;
    int got = 0;
    // A subtitle the decoder cannot read is one fewer on screen, no reason
    // to stop the render.
    if (avcodec_decode_subtitle2(decoder_, &sub, &got, packet) < 0 || !got) return true;
    const bool ok = Write(&sub, error);
    // The decoded subtitle is freed whether or not Write succeeded.
    avsubtitle_free(&sub);
    return ok;
}

bool SubtitleTrack::Write(AVSubtitle* sub, std::string* error)
{
    if (sub->pts == AV_NOPTS_VALUE) return true;
    // Display times are in milliseconds after the subtitle's time; one
    // without an end stays on screen to the end of the output.
    const int64_t from = sub->pts + int64_t{sub->start_display_time} * 1000;
    const bool ends = sub->end_display_time > sub->start_display_time &&
                      sub->end_display_time != UINT32_MAX;
    const int64_t to = ends ? sub->pts + int64_t{sub->end_display_time} * 1000 : span_.end_us();
    // For a span from 10 s to 15 s, a subtitle shown from 9 s to 12 s is cut to 10 s to 12 s, and
    // leaves with pts 0 and an end of 2000 ms.
    const int64_t shown_from = std::max(from, span_.start_us);
    const int64_t shown_to = std::min(to, span_.end_us());
    if (shown_to <= shown_from) return true;
    sub->pts = shown_from - span_.start_us;
    // The start offset is already part of pts, and FFmpeg's encoding call refuses a start other
    // than 0.
    sub->start_display_time = 0;
    sub->end_display_time = static_cast<uint32_t>((shown_to - shown_from) / 1000);
    constexpr int kMaxBytes = 1 << 20;
    encoded_.resize(kMaxBytes);
    const int size = avcodec_encode_subtitle(encoder_, encoded_.data(), kMaxBytes, sub);
    if (size < 0) {
        *error = "cannot write " + path_ + ": cannot convert its subtitles: " + AvError(size);
        return false;
    }
    // Nothing was encoded, so there is no packet to write and no error.
    if (size == 0) return true;
    int ret = av_new_packet(packet_, size);
    if (ret >= 0) {
        std::memcpy(packet_->data, encoded_.data(), static_cast<size_t>(size));
        packet_->pts = packet_->dts =
            av_rescale_q(sub->pts, AVRational{1, AV_TIME_BASE}, stream_->time_base);
        packet_->duration = av_rescale_q(shown_to - shown_from, AVRational{1, AV_TIME_BASE},
                                         stream_->time_base);
        packet_->stream_index = stream_->index;
        // The muxer takes over the packet's data and leaves the packet blank, ready for the next
        // subtitle; the unref below matters when a step failed.
        ret = av_interleaved_write_frame(muxer_, packet_);
    }
    av_packet_unref(packet_);
    if (ret < 0) {
        *error = "cannot write " + path_ + ": " + AvError(ret);
        return false;
    }
    return true;
}

}  // namespace quorvel
