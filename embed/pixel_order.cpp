#include "embed/pixel_order.h"

#include "embed/sample16.h"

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

void ToAlphaFirst(const void* pixels, size_t count, ChannelOrder order, PF_Pixel* out)
{
    const unsigned char* p = static_cast<const unsigned char*>(pixels);
    for (size_t i = 0; i < count; ++i, p += 4) {
        const A_u_char alpha = order.alpha < 0 ? A_u_char{255} : p[order.alpha];
        out[i] = PF_Pixel{alpha, p[order.red], p[order.green], p[order.blue]};
    }
}

void FromAlphaFirst(const PF_Pixel* in, size_t count, ChannelOrder order, void* pixels)
{
    unsigned char* p = static_cast<unsigned char*>(pixels);
    // Padding is written opaque, where the alpha of the others would go.
    const int fourth = 6 - order.red - order.green - order.blue;
    for (size_t i = 0; i < count; ++i, p += 4) {
        p[order.red] = in[i].red;
        p[order.green] = in[i].green;
        p[order.blue] = in[i].blue;
        p[fourth] = order.alpha < 0 ? A_u_char{255} : in[i].alpha;
    }
}

namespace {

uint16_t Sample16(const unsigned char* p, int index)
{
    return static_cast<uint16_t>(p[2 * index] | p[2 * index + 1] << 8);
}

void PutSample16(unsigned char* p, int index, uint16_t v)
{
    p[2 * index] = static_cast<unsigned char>(v & 0xff);
    p[2 * index + 1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

void ToAlphaFirst16(const void* pixels, size_t count, ChannelOrder order, PF_Pixel16* out)
{
    const unsigned char* p = static_cast<const unsigned char*>(pixels);
    for (size_t i = 0; i < count; ++i, p += 8) {
        const uint16_t alpha = order.alpha < 0 ? uint16_t{65535} : Sample16(p, order.alpha);
        out[i] = PF_Pixel16{File16ToHost16(alpha), File16ToHost16(Sample16(p, order.red)),
                            File16ToHost16(Sample16(p, order.green)),
                            File16ToHost16(Sample16(p, order.blue))};
    }
}

void FromAlphaFirst16(const PF_Pixel16* in, size_t count, ChannelOrder order, void* pixels)
{
    unsigned char* p = static_cast<unsigned char*>(pixels);
    const int fourth = 6 - order.red - order.green - order.blue;
    for (size_t i = 0; i < count; ++i, p += 8) {
        PutSample16(p, order.red, Host16ToFile16(in[i].red));
        PutSample16(p, order.green, Host16ToFile16(in[i].green));
        PutSample16(p, order.blue, Host16ToFile16(in[i].blue));
        PutSample16(p, fourth, order.alpha < 0 ? uint16_t{65535} : Host16ToFile16(in[i].alpha));
    }
}

}  // namespace quorvel_embed
