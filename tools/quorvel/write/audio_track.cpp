/*
 * Carries the sound of an input file into a muxer, alongside the frames of a render. Open settles
 * on one of two ways for the whole track: copying packets unchanged, or decoding, converting,
 * queueing and encoding them again. WriteUntil then brings the track up to a given time, and
 * Finish completes it. When encoding, queued_ counts the samples put into the FIFO, encoded_ those
 * taken out, and total_ is the clip's length, which neither exceeds. Open adds the muxer's stream,
 * so it must come before the container's header is written, and the other calls after.
 */
#include "tools/quorvel/write/audio_track.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/quorvel/ffmpeg/encoder_drain.h"
#include "tools/quorvel/ffmpeg/library_messages.h"

namespace quorvel {

// FFmpeg's free functions accept null, so this also suits a copied track or a failed Open, where
// part of these were not allocated. stream_ is absent because it belongs to the muxer.
AudioTrack::~AudioTrack()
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

bool AudioTrack::Open(const std::string& from, int64_t start_us, bool whole, A_long frames,
                      Rate rate, AVFormatContext* muxer, const std::string& path,
                      std::string* error)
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
    // Passing the video stream as the related one prefers audio from the same program, which
    // matters in files that hold several.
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
    // The clip's length in microseconds: 48 frames at 24/1 give 2000000, and 30 frames at
    // 30000/1001 give 1001000.
    length_us_ = av_rescale(frames, int64_t{AV_TIME_BASE} * rate.den, rate.num);
    // Copying needs both: the clip is taken whole, since packets cannot be cut at a sample, and
    // the container can hold the codec. Otherwise the sound is encoded again.
    copy_ = whole && avformat_query_codec(muxer->oformat, in->codecpar->codec_id,
                                          FF_COMPLIANCE_NORMAL) == 1;
    if (copy_) {
        avcodec_parameters_copy(stream_->codecpar, in->codecpar);
        // The tag belongs to the input's container; 0 lets the muxer choose its own for the codec.
        stream_->codecpar->codec_tag = 0;
        // Only a proposal: the muxer may change it when it writes the header, so CopyUntil reads
        // the stream's time base again for each packet.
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

// `us` counts from the clip's first frame. Decodes until the queue has taken in that much sound,
// or the input ends, then encodes whole frames only; the remainder waits in the FIFO for the next
// call.
bool AudioTrack::WriteUntil(int64_t us, std::string* error)
{
    if (copy_) return CopyUntil(us, error);
    const int64_t want = std::min(Samples(us), total_);
    while (queued_ < want && !input_done_) {
        if (!DecodeSome(error)) return false;
    }
    return Encode(false, error);
}

bool AudioTrack::Finish(std::string* error)
{
    if (copy_) return CopyUntil(INT64_MAX, error);
    while (!input_done_) {
        if (!DecodeSome(error)) return false;
    }
    // A source shorter than the picture is filled up with silence, so the track lasts as long as
    // the clip.
    if (queued_ < total_ && !Silence(total_ - queued_, error)) return false;
    return Encode(true, error);
}

bool AudioTrack::OpenEncoder(std::string* error)
{
    const bool mp4 = std::strcmp(muxer_->oformat->name, "mp4") == 0;
    const AVSampleFormat in_fmt = decoder_->sample_fmt;
    // More than 16 bits per sample, floating point included, goes to 24-bit PCM so that the extra
    // precision is not cut to 16.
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
        // A rate the encoder does not list is replaced by 48000, and swresample converts to it.
        if (!found) encoder_->sample_rate = 48000;
    }
    // The source may give only a number of channels. An encoder needs a definite layout, so the
    // default one for that number is used; DecodeSome does the same to each frame.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&encoder_->ch_layout, &decoder_->ch_layout);
    }
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // 96 kbit/s for each of the first two channels and 64 for each further one: stereo gets
    // 192000, six channels 192000 + 4 * 64000 = 448000. PCM needs no rate.
    if (mp4)
        encoder_->bit_rate = 96000 * std::min(encoder_->ch_layout.nb_channels, 2) +
                             64000 * std::max(encoder_->ch_layout.nb_channels - 2, 0);
    if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) {
        // Such containers keep the codec's setup data in their header. The flag has to be set
        // before the encoder is opened to take effect.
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
    // PCM encoders report 0, meaning any size will do, so 1024 is used as the chunk.
    frame_size_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    total_ = Samples(length_us_);
    // The starting size is no limit, as the FIFO grows when more is written.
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

bool AudioTrack::CopyUntil(int64_t us, std::string* error)
{
    // The clip's start and end in the input stream's own units, so they compare directly with
    // packet times.
    const int64_t offset = av_rescale_q(start_us_, AVRational{1, AV_TIME_BASE}, in_tb_);
    const int64_t end =
        av_rescale_q(start_us_ + length_us_, AVRational{1, AV_TIME_BASE}, in_tb_);
    const int64_t until =
        us == INT64_MAX ? INT64_MAX
                        : av_rescale_q(start_us_ + us, AVRational{1, AV_TIME_BASE}, in_tb_);
    // Stops after the first packet that reaches `until`, so the track may run ahead by that
    // packet. Finish passes INT64_MAX to go on to the end of the file.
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
        // Noted before the span is tested, so that packets outside it move the loop forward too.
        next_pts_ = packet_->pts;
        // Whole packets within the clip's span: a packet that ends before
        // frame 0 or starts after the last frame is not part of it.
        if (packet_->pts + packet_->duration <= offset || packet_->pts >= end) {
            av_packet_unref(packet_);
            continue;
        }
        // Makes the clip's start time 0. A packet that straddles the start is kept whole and gets
        // a time below 0.
        packet_->pts -= offset;
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= offset;
        av_packet_rescale_ts(packet_, in_tb_, stream_->time_base);
        packet_->stream_index = stream_->index;
        packet_->pos = -1;
        // Takes over the packet's data and leaves packet_ blank, also on failure, so no unref
        // follows.
        ret = av_interleaved_write_frame(muxer_, packet_);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
    }
    return true;
}

bool AudioTrack::ReadFailed(int ret, std::string* error)
{
    *error = "cannot read the audio for " + path_ + ": " + AvError(ret);
    return false;
}

// Reads one packet and queues all the sound the decoder gives for it. Packets of other streams
// count as a successful step without sound, so callers loop on queued_ or input_done_.
bool AudioTrack::DecodeSome(std::string* error)
{
    int ret = av_read_frame(input_.ctx, packet_);
    if (ret == AVERROR_EOF) {
        input_done_ = true;
        // A null packet makes the decoder hand out the frames it still holds; the loop below
        // collects them in this same call.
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
            // One tick of the input's clock in samples, rounded up. With milliseconds at 48000 Hz
            // that is 48: a frame expected at 1024 but stamped 21 ms (1008) is 16 off and stays at
            // 1024. A larger difference is a real gap or overlap, and the stamp is followed. The
            // first frame has nothing before it and takes its stamp.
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
        // The converter sets itself up from the first pair of frames. If the source's format
        // changes later, the call fails and the track ends with an error.
        ret = swr_convert_frame(swr_ ? swr_ : (swr_ = swr_alloc()), converted_, decoded_);
        av_frame_unref(decoded_);
        if (ret < 0) return ReadFailed(ret, error);
        if (!Place(at, error)) return false;
    }
    // EAGAIN means the decoder wants another packet and EOF that it is empty; both are the normal
    // way out of the loop.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return ReadFailed(ret, error);
    return true;
}

// Queues converted_ so that its first sample lands at position `at`. A gap before it becomes
// silence; whatever overlaps sound already queued, or lies before the clip, is skipped. With
// nothing queued, 1024 samples at -480 lose their first 480 and 544 are written.
bool AudioTrack::Place(int64_t at, std::string* error)
{
    int64_t skip = 0;
    if (at > queued_) {
        // Limited to total_, so a frame that starts after the clip's end brings no more silence
        // than the clip has room for.
        if (!Silence(std::min(at, total_) - queued_, error)) return false;
    } else {
        skip = queued_ - at;
    }
    const int64_t take = std::min<int64_t>(converted_->nb_samples - skip, total_ - queued_);
    // The frame lies wholly before the part still wanted or past the end, which is no error.
    if (take <= 0) return true;
    const int channels = encoder_->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(encoder_->sample_fmt);
    const bool planar = av_sample_fmt_is_planar(encoder_->sample_fmt);
    void* planes[AV_NUM_DATA_POINTERS] = {nullptr};
    for (int c = 0; c < (planar ? channels : 1); ++c) {
        // Planar formats have one plane per channel, so skipping moves each by `skip` samples;
        // interleaved ones have a single plane in which every step holds all channels.
        planes[c] = converted_->extended_data[c] + skip * bytes * (planar ? 1 : channels);
    }
    if (av_audio_fifo_write(fifo_, planes, static_cast<int>(take)) < take) {
        *error = "cannot write " + path_ + ": out of memory";
        return false;
    }
    queued_ += take;
    return true;
}

bool AudioTrack::Silence(int64_t samples, std::string* error)
{
    if (samples <= 0) return true;
    uint8_t** planes = nullptr;
    const int channels = encoder_->ch_layout.nb_channels;
    // At most 65536 samples are allocated and written repeatedly: 100000 go in as 65536 and 34464.
    // A long gap thus needs no silent buffer of its full length.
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
    // All planes share one allocation that starts at planes[0]; the array of pointers is a second
    // one, freed after it.
    av_freep(&planes[0]);
    av_freep(&planes);
    if (!ok) {
        *error = "cannot write " + path_ + ": out of memory";
        return false;
    }
    queued_ += samples;
    return true;
}

// Takes chunks of frame_size_ from the FIFO. With 2500 samples and a size of 1024, two go out and
// 452 stay until `last`, because only the final frame may be shorter.
bool AudioTrack::Encode(bool last, std::string* error)
{
    while (av_audio_fifo_size(fifo_) >= frame_size_ ||
           (last && av_audio_fifo_size(fifo_) > 0)) {
        // A fresh buffer for every chunk, since the encoder may still hold a reference to the one
        // before.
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
        // Counted in samples, which is the encoder's time base of 1 / sample rate.
        chunk_->pts = encoded_;
        encoded_ += chunk_->nb_samples;
        ret = avcodec_send_frame(encoder_, chunk_);
        if (ret < 0 || !Drain(error)) {
            // Drain puts its own reason in `error`, so a message is written here only when the
            // send was refused.
            if (ret < 0) *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
    }
    if (last) {
        // A null frame tells the encoder that nothing follows, so it releases the packets it holds
        // back. It accepts no frames after that, which makes `last` a one-time call.
        int ret = avcodec_send_frame(encoder_, nullptr);
        if (ret < 0) {
            *error = "cannot write " + path_ + ": " + AvError(ret);
            return false;
        }
        return Drain(error);
    }
    return true;
}

bool AudioTrack::Drain(std::string* error)
{
    return DrainEncoder(encoder_, packet_, stream_, muxer_, path_, error);
}

}  // namespace quorvel
