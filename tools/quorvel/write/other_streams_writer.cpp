/*
 * Carries the streams of an input file other than its picture into a muxer. Open lists the input's
 * streams, and AddTrack gives each one it keeps an output stream and a track that copies, encodes
 * or converts it. As the output advances, WriteUntil reads packets, ReadPacket hands each to its
 * track by input index, and the tracks are flushed; Finish reads on past the output's end and
 * finishes them. Open comes before the muxer's header, Finish after the last WriteUntil. All
 * tracks share one packet and one read position.
 */
#include "tools/quorvel/write/other_streams_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <initializer_list>

#include "tools/quorvel/ffmpeg/container_stores.h"
#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/ffmpeg/other_streams.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/write/audio_track.h"
#include "tools/quorvel/write/copied_track.h"
#include "tools/quorvel/write/subtitle_track.h"

namespace quorvel {

namespace {

// How far a container may store a packet from the others of its time (the
// interleaving of QuickTime and Matroska is under a second): once the
// input's packets are this far past the output's end, the rest of the file
// holds nothing for it.
constexpr int64_t kInterleaveUs = 5 * AV_TIME_BASE;

// Language, title and disposition: what a player shows of a stream.
// Attachments take all their metadata: their file name and type.
bool CopyIdentity(const AVStream* in, AVStream* out)
{
    out->disposition = in->disposition;
    if (in->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
        return av_dict_copy(&out->metadata, in->metadata, 0) >= 0;
    }
    for (const char* key : {"language", "title"}) {
        // A missing tag is simply skipped; only a failed allocation makes the copy fail.
        const AVDictionaryEntry* e = av_dict_get(in->metadata, key, nullptr, 0);
        if (e && av_dict_set(&out->metadata, key, e->value, 0) < 0) return false;
    }
    return true;
}

bool IsText(AVCodecID id)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

}  // namespace

OtherStreamsWriter::~OtherStreamsWriter()
{
    // Freeing null is allowed, so this also serves an Open that failed before the packet was
    // allocated.
    av_packet_free(&packet_);
}

bool OtherStreamsWriter::Open(const OutputInfo& info, AVFormatContext* muxer,
                              const std::string& path, std::string* error)
{
    path_ = path;
    span_.start_us = info.streams_start_us;
    // The output's length in microseconds is frames * 1000000 * den / num: 300 frames at
    // 30000/1001 give 10010000. The int64_t keeps the product with den out of 32-bit arithmetic.
    span_.length_us = av_rescale(info.frame_count, int64_t{AV_TIME_BASE} * info.rate.den,
                                 info.rate.num);
    int ret = OpenInputFile(&input_.ctx, info.streams_from);
    if (ret >= 0) ret = avformat_find_stream_info(input_.ctx, nullptr);
    if (ret < 0) {
        *error = "cannot read the streams of " + info.streams_from + ": " + Reason(ret);
        return false;
    }
    packet_ = av_packet_alloc();
    if (!packet_) {
        *error = "cannot write " + path + ": out of memory";
        return false;
    }
    // Each input stream starts with a null slot, which AddTrack fills for those it carries. A slot
    // still null tells ReadPacket to drop that stream's packets.
    by_input_.assign(input_.ctx->nb_streams, nullptr);
    const int picture = PictureStream(input_.ctx);
    for (unsigned i = 0; i < input_.ctx->nb_streams; ++i) {
        const AVStream* in = input_.ctx->streams[i];
        // Streams skipped here, and audio when it is switched off, are not listed in left_out_:
        // that list is for streams the container could not take.
        if (static_cast<int>(i) == picture || IsTimecodeTrack(in)) continue;
        if (in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !info.with_audio) continue;
        if (!AddTrack(in, info, muxer, error)) return false;
    }
    return true;
}

bool OtherStreamsWriter::AddTrack(const AVStream* in, const OutputInfo& info,
                                  AVFormatContext* muxer, std::string* error)
{
    const AVMediaType type = in->codecpar->codec_type;
    const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
    // At most one of copy, encode and text holds. Audio the container stores is still encoded when
    // only part of the input is used, since packets cannot be cut at a sample. Text subtitles are
    // converted only when they cannot be copied, and a data stream that is not stored has no other
    // way in.
    const bool stores = ContainerStores(muxer->oformat, in->codecpar, in->metadata);
    // Audio is copied only whole: a part is cut sample for sample.
    const bool copy = stores && (type != AVMEDIA_TYPE_AUDIO || info.streams_whole);
    const bool encode = !copy && type == AVMEDIA_TYPE_AUDIO && decoder;
    const AVCodec* text = !stores && type == AVMEDIA_TYPE_SUBTITLE && decoder &&
                                  IsText(in->codecpar->codec_id)
                              ? SubtitleEncoderFor(muxer->oformat)
                              : nullptr;
    if (!copy && !encode && !text) {
        left_out_.push_back(DescribeStream(in));
        return true;
    }
    // Made only once a way to carry the stream is known, so one left out adds no empty stream to
    // the output.
    AVStream* out = avformat_new_stream(muxer, nullptr);
    if (!out || !CopyIdentity(in, out)) {
        *error = "cannot write " + path_ + ": out of memory";
        return false;
    }
    std::unique_ptr<StreamTrack> track;
    if (copy) {
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
            *error = "cannot write " + path_ + ": out of memory";
            return false;
        }
        // Tags differ between containers, and the input's may be refused by this one; zero lets
        // the muxer pick its own.
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        track = std::make_unique<CopiedTrack>(in, out, span_, muxer, path_);
    } else if (encode) {
        auto audio = std::make_unique<AudioTrack>();
        if (!audio->Open(in, decoder, out, span_, muxer, path_, error)) return false;
        track = std::move(audio);
    } else {
        auto subtitles = std::make_unique<SubtitleTrack>();
        if (!subtitles->Open(in, decoder, text, out, span_, muxer, path_, error)) return false;
        track = std::move(subtitles);
    }
    // tracks_ owns the track and by_input_ only points at it. Moving the unique_ptr does not move
    // the track, so the pointer holds when the vector grows.
    by_input_[static_cast<size_t>(in->index)] = track.get();
    tracks_.push_back(std::move(track));
    return true;
}

bool OtherStreamsWriter::ReadPacket(std::string* error)
{
    const int ret = av_read_frame(input_.ctx, packet_);
    if (ret == AVERROR_EOF) {
        done_ = true;
        return true;
    }
    if (ret < 0) {
        *error = "cannot read the streams for " + path_ + ": " + AvError(ret);
        return false;
    }
    const AVStream* st = input_.ctx->streams[packet_->stream_index];
    // Decoding time follows the order of the file, while presentation time can jump back and forth
    // with reordered frames, so it is only the fallback.
    const int64_t t = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    if (t != AV_NOPTS_VALUE) {
        // Streams interleave, so a packet may be earlier than the one before; the maximum keeps
        // the position from going back. A packet with no time leaves it unchanged.
        read_us_ = std::max(read_us_, av_rescale_q(t, st->time_base, AVRational{1, AV_TIME_BASE}));
    }
    StreamTrack* track = by_input_[static_cast<size_t>(packet_->stream_index)];
    const bool ok = !track || track->Take(packet_, error);
    // Released whether or not the track took it, as the next read reuses the same packet.
    av_packet_unref(packet_);
    return ok;
}

bool OtherStreamsWriter::ReadUntil(int64_t read_to, int64_t tracks_to, std::string* error)
{
    const auto track_wants = [&](const std::unique_ptr<StreamTrack>& t) {
        return t->Wants(tracks_to);
    };
    // Both conditions matter: the file position moves past sparse streams that may have no packet
    // for minutes, and the tracks can ask for more after that position is reached.
    const auto wanted = [&] {
        return read_us_ < read_to || std::any_of(tracks_.begin(), tracks_.end(), track_wants);
    };
    while (!done_ && wanted()) {
        if (Interrupted()) {
            *error = InterruptText();
            return false;
        }
        if (!ReadPacket(error)) return false;
    }
    return true;
}

bool OtherStreamsWriter::WriteUntil(int64_t us, std::string* error)
{
    // With nothing to carry, the input is not read at all.
    if (tracks_.empty()) return true;
    // The input read up to there: sparse streams (subtitles, data) are
    // written as their time comes, audio has its samples.
    const int64_t until = span_.start_us + us;
    if (!ReadUntil(until, until, error)) return false;
    for (const auto& t : tracks_) {
        if (!t->Flush(error)) return false;
    }
    return true;
}

bool OtherStreamsWriter::Finish(std::string* error)
{
    if (tracks_.empty()) return true;
    const int64_t end = span_.end_us();
    // With an output ending at file time 12000000, reading goes on to 17000000 for packets stored
    // late, but the tracks are asked to cover only 12000000.
    if (!ReadUntil(end + kInterleaveUs, end, error)) return false;
    for (const auto& t : tracks_) {
        if (!t->Finish(error)) return false;
    }
    return true;
}

}  // namespace quorvel
