// The join of a cluster render's video chunks through FFmpeg's libraries:
// packets copied as they are (no decoding, no encoding), each chunk's times
// moved on by the frames before it.
#include "tools/quorvel/cluster/join_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/files/temporary_names.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

struct Output {
    AVFormatContext* ctx = nullptr;
    std::string temporary;
    ~Output()
    {
        if (ctx) {
            if (ctx->pb) avio_closep(&ctx->pb);
            avformat_free_context(ctx);
        }
        if (!temporary.empty()) {  // gone already once moved into place
            std::error_code ec;
            fs::remove(temporary, ec);
        }
    }
};

// Opens a chunk and finds its one video stream. Names are files: only the
// file protocol is allowed, whatever the name looks like.
bool OpenChunk(const std::string& path, FormatInput* in, int* stream, std::string* error)
{
    int ret = OpenInputFile(&in->ctx, path);
    if (ret >= 0) ret = avformat_find_stream_info(in->ctx, nullptr);
    if (ret < 0) {
        *error = "cannot read the chunk " + path + ": " + AvError(ret);
        return false;
    }
    *stream = av_find_best_stream(in->ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*stream < 0) {
        *error = "cannot read the chunk " + path + ": no video in it";
        return false;
    }
    return true;
}

AVRational FrameRate(const AVStream* st)
{
    return st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
}

// Whether two chunks were written alike, so their packets make one stream.
bool Alike(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
           a->format == b->format && a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 ||
            std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) == 0);
}

// The joined file being written: at its temporary name until it is put
// into place, its one stream, and the times of the packets copied so far.
struct Joined {
    Output out;
    AVStream* st = nullptr;
    AVRational frame_base{1, 1};  // one frame at the chunks' rate
    int64_t frames_before = 0;    // frames of the chunks copied so far
    int64_t last_dts = AV_NOPTS_VALUE;
};

// The output set up like the first chunk's stream (`model`) and begun with
// its header, at a temporary name beside `target`.
bool StartJoined(const AVStream* model, AVRational rate, const std::string& target,
                 const std::string& output_path, Joined* joined, std::string* error)
{
    Output& out = joined->out;
    out.temporary = TemporaryNameFor(target, NewTemporarySerials(1));
    int ret = avformat_alloc_output_context2(&out.ctx, nullptr, nullptr, target.c_str());
    if (ret < 0 || !out.ctx) {
        *error = "cannot write " + output_path + ": " + AvError(ret);
        return false;
    }
    AVStream* st = avformat_new_stream(out.ctx, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, model->codecpar) < 0) {
        *error = "cannot write " + output_path + ": out of memory";
        return false;
    }
    // Keep the chunk's codec tag where the container knows it for this codec.
    unsigned int tag = 0;
    const AVCodecTag* const* tags = out.ctx->oformat->codec_tag;
    if (tags && av_codec_get_id(tags, model->codecpar->codec_tag) != model->codecpar->codec_id &&
        av_codec_get_tag2(tags, model->codecpar->codec_id, &tag)) {
        st->codecpar->codec_tag = 0;
    }
    st->time_base = model->time_base;
    st->avg_frame_rate = rate;
    st->r_frame_rate = rate;
    st->sample_aspect_ratio = model->sample_aspect_ratio;
    joined->st = st;
    ret = OpenOutputFile(&out.ctx->pb, out.temporary);
    if (ret >= 0) ret = avformat_write_header(out.ctx, nullptr);
    if (ret < 0) {
        *error = "cannot write " + output_path + ": " + AvError(ret);
        return false;
    }
    return true;
}

// Copies the packets of `stream` of chunk `in` (named `chunk`) into the
// joined file.
bool CopyChunk(FormatInput* in, int stream, const std::string& chunk,
               const std::string& output_path, AVPacket* packet, Joined* joined,
               std::string* error)
{
    const AVRational base = in->ctx->streams[stream]->time_base;
    const AVRational frame_base = joined->frame_base;
    const AVStream* st = joined->st;
    int64_t frames = 0;
    int ret = 0;
    while ((ret = av_read_frame(in->ctx, packet)) >= 0) {
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        // Times in whole frames, moved on by the chunks before, back
        // into the output's units: exactly those of a render in one go.
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts =
                av_rescale_q(av_rescale_q(packet->pts, base, frame_base) + joined->frames_before,
                             frame_base, st->time_base);
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts =
                av_rescale_q(av_rescale_q(packet->dts, base, frame_base) + joined->frames_before,
                             frame_base, st->time_base);
        }
        // A chunk that reorders fewer frames than the one before it
        // (a short last chunk of H.264) can start at a decoding time
        // the previous chunk used: move it on by one unit.
        if (packet->dts != AV_NOPTS_VALUE) {
            if (joined->last_dts != AV_NOPTS_VALUE && packet->dts <= joined->last_dts) {
                packet->dts = joined->last_dts + 1;
            }
            joined->last_dts = packet->dts;
        }
        packet->duration = av_rescale_q(1, frame_base, st->time_base);
        packet->stream_index = 0;
        packet->pos = -1;
        ++frames;
        ret = av_interleaved_write_frame(joined->out.ctx, packet);
        if (ret < 0) {
            *error = "cannot write " + output_path + ": " + AvError(ret);
            return false;
        }
    }
    if (ret != AVERROR_EOF) {
        *error = "cannot read the chunk " + chunk + ": " + AvError(ret);
        return false;
    }
    joined->frames_before += frames;
    return true;
}

// The joined file finished at its temporary name, then put into place:
// replacing `target` only with `overwrite`.
bool PlaceJoined(Joined* joined, const std::string& target, const std::string& output_path,
                 bool overwrite, std::string* error)
{
    Output& out = joined->out;
    int ret = av_write_trailer(out.ctx);
    if (ret >= 0) ret = avio_closep(&out.ctx->pb);
    if (ret < 0) {
        *error = "cannot write " + output_path + ": " + AvError(ret);
        return false;
    }
    if (overwrite) {
        std::error_code ec;
        fs::rename(out.temporary, target, ec);
        if (ec) {
            *error = "cannot rename the output into place as " + output_path + ": " + ec.message();
            return false;
        }
    } else if (::link(out.temporary.c_str(), target.c_str()) != 0) {
        // link never replaces a file that appeared meanwhile.
        *error = errno == EEXIST ? output_path + " already exists (add --overwrite to replace it)"
                                 : "cannot move the output into place as " + output_path + ": " +
                                       std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool JoinVideoChunks(const std::vector<std::string>& chunks, const std::string& output_path,
                     bool overwrite, std::string* error)
{
    av_log_set_level(AV_LOG_QUIET);
    if (chunks.empty()) {
        *error = "no chunks to join into " + output_path;
        return false;
    }
    const std::string target = fs::absolute(output_path).string();
    if (!overwrite && fs::exists(fs::symlink_status(target))) {
        *error = output_path + " already exists (add --overwrite to replace it)";
        return false;
    }

    FormatInput first;
    int first_stream = -1;
    if (!OpenChunk(chunks[0], &first, &first_stream, error)) return false;
    const AVStream* model = first.ctx->streams[first_stream];
    const AVRational rate = FrameRate(model);
    if (rate.num <= 0 || rate.den <= 0) {
        *error = "cannot join " + chunks[0] + ": it has no frame rate";
        return false;
    }
    Joined joined;
    joined.frame_base = av_inv_q(rate);
    if (!StartJoined(model, rate, target, output_path, &joined, error)) return false;

    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        *error = "out of memory";
        return false;
    }
    struct PacketFree {
        AVPacket*& p;
        ~PacketFree() { av_packet_free(&p); }
    } free_packet{packet};

    for (size_t c = 0; c < chunks.size(); ++c) {
        FormatInput other;
        FormatInput* in = &first;
        int stream = first_stream;
        if (c > 0) {
            if (!OpenChunk(chunks[c], &other, &stream, error)) return false;
            in = &other;
            const AVStream* s = in->ctx->streams[stream];
            if (!Alike(s->codecpar, model->codecpar) || av_cmp_q(FrameRate(s), rate) != 0) {
                *error = "cannot join " + chunks[c] + ": it was not written like " + chunks[0] +
                         " (codec, size, rate or codec settings differ), so the chunks cannot be "
                         "joined without encoding again";
                return false;
            }
        }
        if (!CopyChunk(in, stream, chunks[c], output_path, packet, &joined, error)) return false;
    }
    return PlaceJoined(&joined, target, output_path, overwrite, error);
}

}  // namespace quorvel
