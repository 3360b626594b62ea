// The join of a cluster render's video chunks through FFmpeg's libraries:
// packets copied as they are (no decoding, no encoding), each chunk's times
// moved on by the frames before it.
#include "tools/quorvel/cluster/join_video.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <functional>

#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/ffmpeg/plain_files.h"

namespace quorvel {

namespace {

AVRational FrameRate(const AVStream* st)
{
    return st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
}

// H.264 or HEVC as an encoder writes it, from a chunk in an MP4 or QuickTime file,
// which keeps the parameter sets in a record of its own and each unit with
// its length: its bitstream filter gives back the start codes, in the
// headers and in each packet, as the writer's own encoder gives them.
class StartCodes {
public:
    StartCodes() = default;
    ~StartCodes() { av_bsf_free(&bsf_); }
    StartCodes(const StartCodes&) = delete;
    StartCodes& operator=(const StartCodes&) = delete;

    // Whether `p` needs it (H.264 or HEVC in MP4's record), and it is ready.
    bool Open(const AVCodecParameters* p)
    {
        const bool h264 = p->codec_id == AV_CODEC_ID_H264, hevc = p->codec_id == AV_CODEC_ID_HEVC;
        if (!(h264 || hevc) || p->extradata_size == 0 || p->extradata[0] != 1) return false;
        const AVBitStreamFilter* filter =
            av_bsf_get_by_name(h264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
        return filter && av_bsf_alloc(filter, &bsf_) == 0 &&
               avcodec_parameters_copy(bsf_->par_in, p) >= 0 && av_bsf_init(bsf_) == 0;
    }
    std::string Headers() const
    {
        return std::string(reinterpret_cast<const char*>(bsf_->par_out->extradata),
                           static_cast<size_t>(bsf_->par_out->extradata_size));
    }
    // One packet in, the same packet with start codes out.
    bool Convert(AVPacket* packet)
    {
        return av_bsf_send_packet(bsf_, packet) == 0 && av_bsf_receive_packet(bsf_, packet) == 0;
    }

private:
    AVBSFContext* bsf_ = nullptr;
};

// The parameter sets among start-coded units (H.264's SPS and PPS, HEVC's
// VPS, SPS and PPS), each as its bytes; what else a header holds (x265's
// SEI, the start codes' length) varies with the container that kept it.
std::string ParameterSets(const std::string& units, bool hevc)
{
    std::string sets;
    size_t at = units.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const size_t start = at + 3;
        size_t next = units.find(std::string("\0\0\1", 3), start);
        size_t end = next == std::string::npos ? units.size() : next;
        while (end > start && units[end - 1] == '\0') --end;  // a four-byte start code's zero
        if (end > start) {
            const unsigned char head = static_cast<unsigned char>(units[start]);
            const int type = hevc ? (head >> 1) & 0x3F : head & 0x1F;
            const bool set = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (set) sets += std::to_string(end - start) + ":" + units.substr(start, end - start);
        }
        at = next;
    }
    return sets;
}

// A stream's codec headers as an encoder gives them.
std::string CodecHeaders(const AVCodecParameters* p)
{
    StartCodes start_codes;
    const std::string headers =
        start_codes.Open(p) ? start_codes.Headers()
                            : std::string(reinterpret_cast<const char*>(p->extradata),
                                          static_cast<size_t>(p->extradata_size));
    if (p->codec_id != AV_CODEC_ID_H264 && p->codec_id != AV_CODEC_ID_HEVC) return headers;
    return ParameterSets(headers, p->codec_id == AV_CODEC_ID_HEVC);
}

// Whether a chunk's stream was coded as the writer codes, so its packets
// belong in the writer's stream: codec, picture size and codec headers
// (which say the coded pixel format where the codec has any). The pixel
// format a demuxer reports is its decoder's choice, not the encoder's
// (ProRes 4444 decodes to 12 bits), so that is compared between chunks.
bool Alike(const AVCodecParameters* chunk, const AVCodecParameters* writer)
{
    if (chunk->codec_id != writer->codec_id || chunk->width != writer->width ||
        chunk->height != writer->height) {
        return false;
    }
    // The long-GOP codecs' parameter sets must be the writer's, which its
    // stream declares for every packet. An intra codec's file header is the
    // container's copy of its settings (Matroska keeps FFV1's padded), so
    // there the coded depth stands for them (ProRes and DNxHR say theirs in
    // every frame); the job's record has already held every option and
    // version to the job's.
    if (chunk->codec_id == AV_CODEC_ID_H264 || chunk->codec_id == AV_CODEC_ID_HEVC) {
        return CodecHeaders(chunk) == CodecHeaders(writer);
    }
    if (chunk->codec_id != AV_CODEC_ID_FFV1) return true;  // ProRes, DNxHR: in each frame
    return chunk->bits_per_raw_sample == writer->bits_per_raw_sample ||
           chunk->bits_per_raw_sample == 0 || writer->bits_per_raw_sample == 0;
}

struct PacketOwner {
    AVPacket* p = av_packet_alloc();
    ~PacketOwner() { av_packet_free(&p); }
};

// One frame's packet of a chunk, its times counted in the chunk's frames.
using TakePacket = std::function<bool(AVPacket* packet, int64_t pts, int64_t dts)>;

// Reads chunk `path` through, checking it is `frames` frames at the times
// of frames 0 to frames - 1 (coded as `like` when given, with the pixel
// format `*format` unless that is AV_PIX_FMT_NONE; it comes back as the
// chunk's when the chunk is coded alike), and hands each packet to `take` while it is sound so far. Why
// it is not, or "".
std::string ReadChunk(const std::string& path, int64_t frames, CodedVideoInput* like,
                      const TakePacket& take, bool* take_failed, int* format)
{
    FormatInput in;
    int ret = OpenInputFile(&in.ctx, path);
    if (ret >= 0) ret = avformat_find_stream_info(in.ctx, nullptr);
    if (ret < 0) return "cannot be read (" + AvError(ret) + ")";
    const int stream = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return "holds no video";
    const AVStream* st = in.ctx->streams[stream];
    const AVRational rate = FrameRate(st);
    if (rate.num <= 0 || rate.den <= 0) return "has no frame rate";
    const bool other_format = *format != AV_PIX_FMT_NONE && st->codecpar->format != *format;
    if (other_format || (like && (!Alike(st->codecpar, like->Parameters()) ||
                                  av_cmp_q(av_inv_q(rate), like->FrameDuration()) != 0))) {
        return "was not written like the output (codec, size, rate or codec settings differ), so "
               "it cannot be joined without encoding again";
    }
    // Only a chunk written like the output sets the format the others must
    // have: one odd chunk is missing, not every chunk after it.
    *format = st->codecpar->format;
    // The writer's encoder writes start codes (and so expects them) where
    // the chunk's file kept lengths.
    StartCodes start_codes;
    const bool convert = like && like->Parameters()->extradata_size > 0 &&
                         like->Parameters()->extradata[0] != 1 && start_codes.Open(st->codecpar);
    const AVRational frame_base = av_inv_q(rate);
    std::vector<bool> seen(static_cast<size_t>(frames), false);
    int64_t count = 0, last_dts = INT64_MIN;
    bool times_ok = true;
    PacketOwner packet;
    if (!packet.p) return "cannot be read (out of memory)";
    while ((ret = av_read_frame(in.ctx, packet.p)) >= 0) {
        if (packet.p->stream_index != stream) {
            av_packet_unref(packet.p);
            continue;
        }
        const int64_t pts = packet.p->pts == AV_NOPTS_VALUE
                                ? -1
                                : av_rescale_q(packet.p->pts, st->time_base, frame_base);
        const int64_t dts = packet.p->dts == AV_NOPTS_VALUE
                                ? pts
                                : av_rescale_q(packet.p->dts, st->time_base, frame_base);
        // Each frame's time once, in range; decoding times never going back.
        if (pts < 0 || pts >= frames || seen[static_cast<size_t>(pts)] || dts < last_dts) {
            times_ok = false;
        } else {
            seen[static_cast<size_t>(pts)] = true;
        }
        last_dts = dts;
        ++count;
        if (times_ok && count <= frames && take) {
            if (convert && !start_codes.Convert(packet.p))
                return "cannot be read (its H.264 units)";
            if (!take(packet.p, pts, dts)) {
                *take_failed = true;
                return "";
            }
        }
        av_packet_unref(packet.p);
    }
    if (ret != AVERROR_EOF) return "cannot be read (" + AvError(ret) + ")";
    if (count != frames) {
        return count < frames
                   ? "holds " + std::to_string(count) + " of " + std::to_string(frames) + " frames"
                   : "holds " + std::to_string(count) + " frames, not " + std::to_string(frames);
    }
    if (!times_ok) {
        return "its frames' times are not those of frames 0-" + std::to_string(frames - 1);
    }
    return "";
}

}  // namespace

std::string CheckVideoChunk(const std::string& path, int64_t frames, CodedVideoInput* like)
{
    QuietLibraries();
    bool unused = false;
    int format = AV_PIX_FMT_NONE;
    return ReadChunk(path, frames, like, nullptr, &unused, &format);
}

bool CopyVideoChunks(const std::vector<VideoChunk>& chunks, CodedVideoInput* out,
                     std::vector<std::pair<size_t, std::string>>* bad, std::string* error)
{
    QuietLibraries();
    const AVRational frame_base = out->FrameDuration(), base = out->TimeBase();
    int64_t frames_before = 0;
    int64_t last_dts = AV_NOPTS_VALUE;  // in the output's units
    bool copying = true;
    int format = AV_PIX_FMT_NONE;  // the first alike chunk's, which every other must have
    for (size_t c = 0; c < chunks.size(); ++c) {
        bool write_failed = false;
        const TakePacket take = [&](AVPacket* packet, int64_t pts, int64_t dts) {
            // Times in whole frames, moved on by the chunks before, in the
            // output's units: exactly those of a render in one go.
            packet->pts = av_rescale_q(pts + frames_before, frame_base, base);
            packet->dts = av_rescale_q(dts + frames_before, frame_base, base);
            // A chunk that reorders fewer frames than the one before it (a
            // short last chunk of H.264) can start at a decoding time the
            // chunk before used: moved on by one unit.
            if (last_dts != AV_NOPTS_VALUE && packet->dts <= last_dts) packet->dts = last_dts + 1;
            last_dts = packet->dts;
            packet->duration = av_rescale_q(1, frame_base, base);
            return out->WriteCoded(packet, static_cast<A_long>(frames_before + pts), error);
        };
        const std::string why = ReadChunk(chunks[c].path, chunks[c].frames, out,
                                          copying ? take : TakePacket(), &write_failed, &format);
        if (write_failed) return false;
        if (!why.empty()) {
            bad->emplace_back(c, why);
            copying = false;
        }
        frames_before += chunks[c].frames;
    }
    return true;
}

}  // namespace quorvel
