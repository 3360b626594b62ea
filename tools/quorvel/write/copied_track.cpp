/*
 * Take receives one input packet at a time, has Cut test it against the span, shifts it so that
 * the span starts at zero and hands it to the muxer. Wants reads the time Take last recorded to
 * tell whether audio still falls short of a given time.
 */
#include "tools/quorvel/write/copied_track.h"

#include <algorithm>

#include "tools/quorvel/ffmpeg/library_messages.h"

namespace quorvel {

CopiedTrack::CopiedTrack(const AVStream* in, AVStream* out, OutputSpan span,
                         AVFormatContext* muxer, const std::string& path)
    : in_tb_(in->time_base),
      type_(in->codecpar->codec_type),
      out_(out),
      from_(av_rescale_q(span.start_us, AVRational{1, AV_TIME_BASE}, in->time_base)),
      to_(av_rescale_q(span.end_us(), AVRational{1, AV_TIME_BASE}, in->time_base)),
      muxer_(muxer),
      path_(path)
{
}

bool CopiedTrack::Cut(AVPacket* packet) const
{
    const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
    if (type_ == AVMEDIA_TYPE_AUDIO) return end > from_ && packet->pts < to_;
    if (type_ == AVMEDIA_TYPE_SUBTITLE && packet->duration > 0) {
        if (end <= from_ || packet->pts >= to_) return false;
        // A subtitle from 1 s to 5 s in a span of 2 s to 4 s is shown from 2 s for 2 s, and its
        // dts moves by the same 1 s.
        const int64_t shown = std::max(packet->pts, from_);
        packet->duration = std::min(end, to_) - shown;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shown - packet->pts;
        packet->pts = shown;
        return true;
    }
    return packet->pts >= from_ && packet->pts < to_;
}

bool CopiedTrack::Take(AVPacket* packet, std::string* error)
{
    if ((packet->flags & AV_PKT_FLAG_DISCARD) || packet->pts == AV_NOPTS_VALUE) return true;
    // Recorded before the cut, so that packets outside the span still advance Wants.
    latest_ = packet->pts;
    if (!Cut(packet)) return true;
    packet->pts -= from_;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= from_;
    av_packet_rescale_ts(packet, in_tb_, out_->time_base);
    packet->stream_index = out_->index;
    packet->pos = -1;
    const int ret = av_interleaved_write_frame(muxer_, packet);
    if (ret < 0) {
        *error = "cannot write " + path_ + ": " + AvError(ret);
        return false;
    }
    return true;
}

bool CopiedTrack::Wants(int64_t us) const
{
    // Compares in the input's own time, without subtracting from_; INT64_MIN means no timed packet
    // has come yet.
    return type_ == AVMEDIA_TYPE_AUDIO &&
           (latest_ == INT64_MIN || av_rescale_q(latest_, in_tb_, AVRational{1, AV_TIME_BASE}) < us);
}

}  // namespace quorvel
