#include "tools/quorvel/ffmpeg/yuv_frames.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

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

}  // namespace quorvel
