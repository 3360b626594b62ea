/*
 * Moves the alpha byte between last and first place, each function undoing the other; count is in
 * pixels, four bytes each, and 0 touches neither buffer.
 */
#include "embed/pixel_order.h"

namespace quorvel_embed {

void ToAlphaFirst(const void* rgba, size_t count, PF_Pixel* out)
{
    const unsigned char* p = static_cast<const unsigned char*>(rgba);
    for (size_t i = 0; i < count; ++i, p += 4) out[i] = PF_Pixel{p[3], p[0], p[1], p[2]};
}

void ToRgba(const PF_Pixel* in, size_t count, void* rgba)
{
    unsigned char* p = static_cast<unsigned char*>(rgba);
    for (size_t i = 0; i < count; ++i, p += 4) {
        p[0] = in[i].red;
        p[1] = in[i].green;
        p[2] = in[i].blue;
        p[3] = in[i].alpha;
    }
}

}  // namespace quorvel_embed
