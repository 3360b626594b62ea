// Pixels as the in-process hosts hand them (bytes R, G, B, A, as frei0r's
// RGBA8888 and MLT's rgba both lay them out) and as the passes take them
// (alpha first). Byte pointers, so a host's buffer is read whatever its
// alignment.
#pragma once

#include <cstddef>

#include "api/effect_api.h"

namespace quorvel_embed {

void ToAlphaFirst(const void* rgba, size_t count, PF_Pixel* out);
void ToRgba(const PF_Pixel* in, size_t count, void* rgba);

}  // namespace quorvel_embed
