#include "tools/quorvel/ffmpeg/yuv_frames.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include "tools/quorvel/convert/sample_conversion.h"

namespace quorvel {

namespace {

bool Weights(int colorspace, double* kr, double* kb)
{
    switch (colorspace) {
        case AVCOL_SPC_BT709: *kr = 0.2126, *kb = 0.0722; return true;
        case AVCOL_SPC_FCC: *kr = 0.30, *kb = 0.11; return true;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: *kr = 0.299, *kb = 0.114; return true;
        case AVCOL_SPC_SMPTE240M: *kr = 0.212, *kb = 0.087; return true;
        case AVCOL_SPC_BT2020_NCL: *kr = 0.2627, *kb = 0.0593; return true;
        default: return false;
    }
}

// Where a halved chroma sample sits, in half luma samples (see YuvCoding):
// unspecified is the MPEG-2 and H.264 default, left and centred.
void Siting(int location, int* x, int* y)
{
    switch (location) {
        case AVCHROMA_LOC_CENTER: *x = 1, *y = 1; return;
        case AVCHROMA_LOC_TOPLEFT: *x = 0, *y = 0; return;
        case AVCHROMA_LOC_TOP: *x = 1, *y = 0; return;
        case AVCHROMA_LOC_BOTTOMLEFT: *x = 0, *y = 2; return;
        case AVCHROMA_LOC_BOTTOM: *x = 1, *y = 2; return;
        default: *x = 0, *y = 1; return;
    }
}

}  // namespace

bool YuvPictureOf(AVPixelFormat format, int width, int height, uint8_t* const data[4],
                  const int linesize[4], YuvPicture* picture)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                    AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)) {
        return false;
    }
    if (d->nb_components < 3 || d->log2_chroma_w > 1 || d->log2_chroma_h > 1) return false;
    const int bits = d->comp[0].depth;
    if (bits < 8 || bits > 16) return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
#else
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) == 0;
#endif
    if (bits > 8 && !native) return false;
    const int bytes = bits > 8 ? 2 : 1;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.plane != c || comp.step != bytes || comp.offset != 0 || comp.shift != 0 ||
            comp.depth != bits) {
            return false;
        }
    }
    picture->width = width;
    picture->height = height;
    picture->bits = bits;
    picture->chroma_shift_x = d->log2_chroma_w;
    picture->chroma_shift_y = d->log2_chroma_h;
    picture->alpha = d->nb_components == 4;
    for (int p = 0; p < 4; ++p) {
        picture->planes[p] = p < d->nb_components ? data[p] : nullptr;
        picture->strides[p] = p < d->nb_components ? linesize[p] : 0;
    }
    return true;
}

bool YuvCodingOf(AVPixelFormat format, int colorspace, int range, int chroma_location,
                 int height, YuvCoding* coding)
{
    if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB ||
        colorspace == AVCOL_SPC_RESERVED) {
        colorspace = height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    if (!Weights(colorspace, &coding->kr, &coding->kb)) return false;
    coding->full_range = range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                         format == AV_PIX_FMT_YUVJ440P;
    Siting(chroma_location, &coding->siting_x, &coding->siting_y);
    return true;
}

bool IsDeepPlanarRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_RGB) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    if (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT |
                    AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)) {
        return false;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
#else
    const bool native = (d->flags & AV_PIX_FMT_FLAG_BE) == 0;
#endif
    const int bits = d->comp[0].depth;
    if (!native || bits < 9 || bits > 15 || d->nb_components < 3) return false;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.step != 2 || comp.offset != 0 || comp.shift != 0 || comp.depth != bits) return false;
    }
    return true;
}

namespace {

uint16_t At(const uint8_t* row, A_long x)
{
    uint16_t v;
    std::memcpy(&v, row + 2 * static_cast<size_t>(x), 2);
    return v;
}

}  // namespace

void DeepRgbToHost(AVPixelFormat format, const uint8_t* const data[4], const int linesize[4],
                   ohost::World* out)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const uint32_t top = (1u << d->comp[0].depth) - 1;
    const bool alpha = d->nb_components == 4;
    for (A_long y = 0; y < out->height(); ++y) {
        // R, G, B, A rows; full alpha without an alpha plane.
        const uint8_t* rows[4];
        for (int c = 0; c < 4; ++c) {
            rows[c] = c < d->nb_components
                          ? data[d->comp[c].plane] + static_cast<ptrdiff_t>(y) * linesize[d->comp[c].plane]
                          : nullptr;
        }
        uint8_t* dst = out->row(y);
        for (A_long x = 0; x < out->width(); ++x) {
            const uint32_t v[4] = {alpha ? At(rows[3], x) : top, At(rows[0], x), At(rows[1], x),
                                   At(rows[2], x)};
            for (int c = 0; c < 4; ++c) {
                switch (out->depth()) {
                    case ohost::Depth::k8:
                        dst[4 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(Rescale(v[c], top, 255));
                        break;
                    case ohost::Depth::k16: {
                        const auto h = static_cast<uint16_t>(Rescale(v[c], top, 32768));
                        std::memcpy(dst + 8 * static_cast<size_t>(x) + 2 * c, &h, 2);
                        break;
                    }
                    case ohost::Depth::kFloat: {
                        const float f = static_cast<float>(v[c]) / static_cast<float>(top);
                        std::memcpy(dst + 16 * static_cast<size_t>(x) + 4 * c, &f, 4);
                        break;
                    }
                }
            }
        }
    }
}

void HostToDeepRgb(const ohost::World& in, AVPixelFormat format, uint8_t* const data[4],
                   const int linesize[4])
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const uint32_t top = (1u << d->comp[0].depth) - 1;
    for (A_long y = 0; y < in.height(); ++y) {
        const uint8_t* src = in.row(y);
        for (int c = 0; c < d->nb_components; ++c) {
            const int host = c == 3 ? 0 : c + 1;  // A, R, G, B
            uint8_t* row = data[d->comp[c].plane] + static_cast<ptrdiff_t>(y) * linesize[d->comp[c].plane];
            for (A_long x = 0; x < in.width(); ++x) {
                uint32_t v = 0;
                switch (in.depth()) {
                    case ohost::Depth::k8: v = Rescale(src[4 * static_cast<size_t>(x) + host], 255, top); break;
                    case ohost::Depth::k16: {
                        uint16_t h;
                        std::memcpy(&h, src + 8 * static_cast<size_t>(x) + 2 * host, 2);
                        v = Rescale(std::min<uint16_t>(h, 32768), 32768, top);
                        break;
                    }
                    case ohost::Depth::kFloat: {
                        float f;
                        std::memcpy(&f, src + 16 * static_cast<size_t>(x) + 4 * host, 4);
                        v = FloatToUnit(f, top);
                        break;
                    }
                }
                const auto s = static_cast<uint16_t>(v);
                std::memcpy(row + 2 * static_cast<size_t>(x), &s, 2);
            }
        }
    }
}

}  // namespace quorvel
