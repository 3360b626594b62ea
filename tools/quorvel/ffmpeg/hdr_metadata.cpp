#include "tools/quorvel/ffmpeg/hdr_metadata.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
}

#include <cstring>

namespace quorvel {

namespace {

constexpr int kChromaUnits = 50000;     // per unit of x or y
constexpr int kLuminanceUnits = 10000;  // per cd/m^2

// A rational in fixed units, to nearest; 0 for one that says nothing.
int64_t InUnits(AVRational r, int units)
{
    return r.den > 0 ? av_rescale(r.num, units, r.den) : 0;
}

void FromMastering(const AVMasteringDisplayMetadata& m, MasteringDisplay* out)
{
    if (m.has_primaries) {
        out->has_primaries = true;
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 2; ++i) {
                out->primaries[c][i] =
                    static_cast<int>(InUnits(m.display_primaries[c][i], kChromaUnits));
            }
        }
        for (int i = 0; i < 2; ++i) {
            out->white[i] = static_cast<int>(InUnits(m.white_point[i], kChromaUnits));
        }
    }
    if (m.has_luminance) {
        out->has_luminance = true;
        out->max_luminance = InUnits(m.max_luminance, kLuminanceUnits);
        out->min_luminance = InUnits(m.min_luminance, kLuminanceUnits);
    }
}

void FromLight(const AVContentLightMetadata& l, LightLevel* out)
{
    out->said = true;
    out->max_cll = static_cast<int>(l.MaxCLL);
    out->max_fall = static_cast<int>(l.MaxFALL);
}

AVRational Chroma(int v) { return AVRational{v, kChromaUnits}; }

AVRational Luminance(int64_t v)
{
    AVRational r;
    av_reduce(&r.num, &r.den, v, kLuminanceUnits, INT32_MAX);
    return r;
}

// G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min): the order of HEVC's SEI message,
// which both libraries take.
std::string DisplayParam(const MasteringDisplay& m)
{
    auto xy = [](const int* p) { return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ")"; };
    return "G" + xy(m.primaries[1]) + "B" + xy(m.primaries[2]) + "R" + xy(m.primaries[0]) + "WP" +
           xy(m.white) + "L(" + std::to_string(m.max_luminance) + "," +
           std::to_string(m.min_luminance) + ")";
}

std::string HdrParams(const VideoTags& tags, const char* display_name, const char* light_name)
{
    std::string params;
    const MasteringDisplay& m = tags.mastering;
    if (m.has_primaries && m.has_luminance) {
        params += std::string(":") + display_name + "=" + DisplayParam(m);
    }
    if (tags.light.said) {
        params += std::string(":") + light_name + "=" + std::to_string(tags.light.max_cll) + "," +
                  std::to_string(tags.light.max_fall);
    }
    return params;
}

}  // namespace

bool ReadStreamHdr(const AVStream* stream, VideoTags* tags)
{
    size_t size = 0;
    const uint8_t* data =
        av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    if (data && size >= sizeof(AVMasteringDisplayMetadata)) {
        AVMasteringDisplayMetadata m;
        std::memcpy(&m, data, sizeof m);
        FromMastering(m, &tags->mastering);
    }
    data = av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    if (data && size >= sizeof(AVContentLightMetadata)) {
        AVContentLightMetadata l;
        std::memcpy(&l, data, sizeof l);
        FromLight(l, &tags->light);
    }
    return tags->mastering.Said() || tags->light.said;
}

void ReadFrameHdr(const AVFrame* frame, VideoTags* tags)
{
    const AVFrameSideData* d =
        av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    if (d && d->size >= sizeof(AVMasteringDisplayMetadata) && !tags->mastering.Said()) {
        FromMastering(*reinterpret_cast<const AVMasteringDisplayMetadata*>(d->data),
                      &tags->mastering);
    }
    d = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (d && d->size >= sizeof(AVContentLightMetadata) && !tags->light.said) {
        FromLight(*reinterpret_cast<const AVContentLightMetadata*>(d->data), &tags->light);
    }
}

bool AddStreamHdr(const VideoTags& tags, AVStream* stream)
{
    const MasteringDisplay& m = tags.mastering;
    if (m.Said()) {
        auto* out = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
            stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
        if (!out) return false;
        std::memset(out, 0, sizeof *out);
        if (m.has_primaries) {
            out->has_primaries = 1;
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < 2; ++i) out->display_primaries[c][i] = Chroma(m.primaries[c][i]);
            }
            for (int i = 0; i < 2; ++i) out->white_point[i] = Chroma(m.white[i]);
        }
        if (m.has_luminance) {
            out->has_luminance = 1;
            out->max_luminance = Luminance(m.max_luminance);
            out->min_luminance = Luminance(m.min_luminance);
        }
    }
    if (tags.light.said) {
        auto* out = reinterpret_cast<AVContentLightMetadata*>(av_stream_new_side_data(
            stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
        if (!out) return false;
        out->MaxCLL = static_cast<unsigned>(tags.light.max_cll);
        out->MaxFALL = static_cast<unsigned>(tags.light.max_fall);
    }
    return true;
}

std::string X265HdrParams(const VideoTags& tags)
{
    return HdrParams(tags, "master-display", "max-cll");
}

std::string X264HdrParams(const VideoTags& tags)
{
    return HdrParams(tags, "mastering-display", "cll");
}

}  // namespace quorvel
