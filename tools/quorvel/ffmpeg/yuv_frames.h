// FFmpeg's pictures and colour tags as the hand-made Y'CbCr conversion
// (convert/yuv_conversion.h) takes them.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

#include "tools/quorvel/convert/yuv_conversion.h"

namespace quorvel {

// The planes `data` of a `width` x `height` picture of `format`, when it is
// one the conversion takes: planar Y'CbCr (with or without alpha) of 8 to 16
// bits in native byte order, chroma at full size or halved. False for
// anything else (packed or semi-planar layouts, 4:1:1, big-endian...), which
// libswscale converts.
bool YuvPictureOf(AVPixelFormat format, int width, int height, uint8_t* const data[4],
                  const int linesize[4], YuvPicture* picture);

// The coding of a picture tagged with `colorspace`, `range` and
// `chroma_location`. A matrix left unspecified is BT.709 above 576 lines and
// BT.601 up to them; false for matrices that are not a weighting of R'G'B'
// (YCgCo, constant luminance, ICtCp...).
bool YuvCodingOf(AVPixelFormat format, int colorspace, int range, int chroma_location,
                 int height, YuvCoding* coding);

// A planar RGB(A) layout of 9 to 15 bits in native byte order (DNxHR 444
// and FFV1 at 10 or 12 bits): each sample is scaled between its range and
// the host's to nearest by hand, where libswscale writes 10-bit 1023 for
// 65472 (1022.02).
bool IsDeepPlanarRgb(AVPixelFormat format);
void DeepRgbToHost(AVPixelFormat format, const uint8_t* const data[4], const int linesize[4],
                   ohost::World* out);
void HostToDeepRgb(const ohost::World& in, AVPixelFormat format, uint8_t* const data[4],
                   const int linesize[4]);

}  // namespace quorvel
