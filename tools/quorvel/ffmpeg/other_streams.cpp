/*
 * Separates a container's picture and timecode track from its other streams, which it describes by
 * index, kind and codec name.
 */
#include "tools/quorvel/ffmpeg/other_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvel {

int PictureStream(AVFormatContext* ctx)
{
    // No stream is preferred (-1, -1), and the null decoder argument lets a video stream count
    // even when this FFmpeg cannot decode it.
    return av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

bool IsTimecodeTrack(const AVStream* st)
{
    return st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           st->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

OtherStream DescribeStream(const AVStream* st)
{
    OtherStream s;
    s.index = st->index;
    switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO: s.kind = "audio"; break;
        case AVMEDIA_TYPE_VIDEO: s.kind = "video"; break;
        case AVMEDIA_TYPE_SUBTITLE: s.kind = "subtitle"; break;
        case AVMEDIA_TYPE_ATTACHMENT: s.kind = "attachment"; break;
        default: s.kind = "data"; break;
    }
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    return s;
}

std::vector<OtherStream> OtherStreams(AVFormatContext* ctx)
{
    const int picture = PictureStream(ctx);
    std::vector<OtherStream> streams;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        // Without a picture the index is negative and matches nothing. Entries keep the
        // container's own numbering: with picture 0 and timecode 2 of four streams, the list holds
        // 1 and 3.
        if (static_cast<int>(i) == picture || IsTimecodeTrack(st)) continue;
        streams.push_back(DescribeStream(st));
    }
    return streams;
}

}  // namespace quorvel
