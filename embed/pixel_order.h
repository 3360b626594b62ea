// Pixels as the in-process hosts hand them (bytes R, G, B, A, as frei0r's
// RGBA8888 and MLT's rgba both lay them out, or any order of four channels
// as GStreamer's formats do) and as the passes take them (alpha first).
// Byte pointers, so a host's buffer is read whatever its alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/effect_api.h"

namespace quorvel_embed {

void ToAlphaFirst(const void* rgba, size_t count, PF_Pixel* out);
void ToRgba(const PF_Pixel* in, size_t count, void* rgba);

// Where a host's four-channel pixel holds each channel, in samples from the
// pixel's start; alpha -1 for a pixel whose fourth channel is padding,
// which is read as opaque and written opaque.
struct ChannelOrder {
    int red = 0, green = 1, blue = 2, alpha = 3;
};

// 8-bit samples.
void ToAlphaFirst(const void* pixels, size_t count, ChannelOrder order, PF_Pixel* out);
void FromAlphaFirst(const PF_Pixel* in, size_t count, ChannelOrder order, void* pixels);

// 16-bit little-endian samples (white 65535) and the host's 16-bit pixels
// (white 32768), each sample as the quorvel command maps a 16-bit file's.
void ToAlphaFirst16(const void* pixels, size_t count, ChannelOrder order, PF_Pixel16* out);
void FromAlphaFirst16(const PF_Pixel16* in, size_t count, ChannelOrder order, void* pixels);

}  // namespace quorvel_embed
