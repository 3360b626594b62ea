/*
 * Tries the container out instead of trusting tables alone: after a quick codec query, a throwaway
 * muxer gets one stream with the caller's parameters and metadata and writes its header into a
 * sink that drops the bytes. Whether that header succeeds is the answer.
 */
#include "tools/quorvel/ffmpeg/container_stores.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvel {

namespace {

// A muxer's header, written nowhere.
int DiscardBytes(void*, uint8_t*, int size)
{
    return size;
}

int64_t AnyPosition(void*, int64_t offset, int whence)
{
    // A size query gets -1 (unknown); other seeks report the requested offset as reached, so a
    // muxer that seeks does not fail here.
    return whence == AVSEEK_SIZE ? -1 : offset;
}

}  // namespace

bool ContainerStores(const AVOutputFormat* format, const AVCodecParameters* par,
                     const AVDictionary* metadata)
{
    // Attachments have no codec tags to look up; the header says all.
    if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT &&
        avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        // Only a definite 0 refuses; a negative result means FFmpeg cannot tell, and the trial
        // header decides.
        return false;
    }
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0 || !trial) {
        return false;
    }
    trial->strict_std_compliance = FF_COMPLIANCE_NORMAL;
    trial->flags |= AVFMT_FLAG_BITEXACT;
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (buffer) {
        trial->pb =
            avio_alloc_context(buffer, kBuffer, 1, nullptr, nullptr, DiscardBytes, AnyPosition);
        if (!trial->pb) av_free(buffer);
    }
    AVStream* st = avformat_new_stream(trial, nullptr);
    bool ok = st && trial->pb && avcodec_parameters_copy(st->codecpar, par) >= 0 &&
              av_dict_copy(&st->metadata, metadata, 0) >= 0;
    if (ok) {
        // The source container's tag may be foreign to this one; 0 lets the muxer choose its own.
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, 1000};
        ok = avformat_write_header(trial, nullptr) >= 0;
    }
    if (trial->pb) {
        // The buffer is freed through pb because avio may have replaced the one allocated above,
        // and avio_context_free does not free it.
        av_freep(&trial->pb->buffer);
        avio_context_free(&trial->pb);
    }
    avformat_free_context(trial);
    return ok;
}

}  // namespace quorvel
