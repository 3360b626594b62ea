// Y'CbCr pictures <-> host pixels, by hand: the matrix, the range and the
// chroma resampling done in double precision and rounded once, to nearest.
//
// libswscale's integer paths are not exact enough for footage that goes
// through a render unchanged: they decode limited-range white (Y 235) to
// RGB 253 or 254 and 10-bit limited white (Y 940) to 65283 of 65535, and each
// generation of a re-encode loses more. Here a flat grey maps to the exact
// value of the other range, rounded, both ways, so a neutral render returns
// the codes it was given. Every step is integer arithmetic or IEEE double
// arithmetic without contraction, so the results are the same on every
// processor and compiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "offline/host.h"

namespace quorvel {

// A planar Y'CbCr picture: Y, Cb, Cr and optionally alpha, each in a plane
// of its own, 8 to 16 bits a sample (one byte up to 8 bits, else two in
// native order, value in the low bits). Chroma is at full size or halved
// horizontally, vertically or both.
struct YuvPicture {
    A_long width = 0, height = 0;
    int bits = 8;
    int chroma_shift_x = 0, chroma_shift_y = 0;  // 0 or 1
    bool alpha = false;
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};  // Y, Cb, Cr, A
    ptrdiff_t strides[4] = {0, 0, 0, 0};                        // bytes
};

// How the samples code colour: the luma weights of red and blue (green's is
// the rest), the range, and where a halved chroma sample sits relative to
// the luma samples it covers, in half luma samples: 0 with the first (the
// MPEG-2 and H.264 default horizontally), 1 between them (4:2:0 vertically,
// JPEG), 2 with the last.
struct YuvCoding {
    double kr = 0.2126, kb = 0.0722;
    bool full_range = false;
    int siting_x = 0, siting_y = 1;
};

// The picture into `out` (its size), at the host's depth: each channel
// clamped to black..white and rounded to nearest (float: the value itself,
// clamped). Without an alpha plane the host gets full alpha.
void YuvToHost(const YuvPicture& in, const YuvCoding& coding, ohost::World* out);

// Host pixels into the picture (its size): Y from the weighted R'G'B', and
// chroma averaged over the luma samples it covers (with a [1 2 1] filter
// where it sits on one), each rounded to nearest once.
void HostToYuv(const ohost::World& in, const YuvCoding& coding, YuvPicture* out);

}  // namespace quorvel
