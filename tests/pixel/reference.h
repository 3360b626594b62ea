// The plain versions of the four passes, the oracle for the optimised ones:
// each is written straight from the pass's definition, pixel by pixel,
// with the public single-pixel kernels (ApplyBlendMode, ApplyScanline and
// their 16 and Float forms, which kernels_test checks against hand-worked
// values) and nothing shared with the passes' own row loops.
//
// They take well-formed images only (sources at least as large as the
// output, rowbytes at least width x pixel size), which is all the oracle
// tests give them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/effect_api.h"
#include "pixel/pixel.h"

namespace pxref {

template <class Pixel>
Pixel Get(const PF_EffectWorld& image, A_long x, A_long y)
{
    Pixel p;
    std::memcpy(&p,
                static_cast<const unsigned char*>(image.data) + int64_t{y} * image.rowbytes +
                    int64_t{x} * int64_t{sizeof(Pixel)},
                sizeof p);
    return p;
}

template <class Pixel>
void Set(const PF_EffectWorld& image, A_long x, A_long y, const Pixel& p)
{
    std::memcpy(static_cast<unsigned char*>(image.data) + int64_t{y} * image.rowbytes +
                    int64_t{x} * int64_t{sizeof(Pixel)},
                &p, sizeof p);
}

inline void Blend(const PF_Pixel* a, const PF_Pixel* b, A_long m, PF_Pixel* r)
{
    ApplyBlendMode(a, b, m, r);
}
inline void Blend(const PF_Pixel16* a, const PF_Pixel16* b, A_long m, PF_Pixel16* r)
{
    ApplyBlendMode16(a, b, m, r);
}
inline void Blend(const PF_PixelFloat* a, const PF_PixelFloat* b, A_long m, PF_PixelFloat* r)
{
    ApplyBlendModeFloat(a, b, m, r);
}
inline void Scanline(PF_Pixel* p, A_long y, double o)
{
    ApplyScanline(p, y, o);
}
inline void Scanline(PF_Pixel16* p, A_long y, double o)
{
    ApplyScanline16(p, y, o);
}
inline void Scanline(PF_PixelFloat* p, A_long y, double o)
{
    ApplyScanlineFloat(p, y, o);
}

// Interlaced composite: even rows take the current frame as the base, odd
// rows the delayed one; blend, then the scanline of the output row.
template <class Pixel>
void Compose(const PF_EffectWorld& current, const PF_EffectWorld& delayed,
             const PF_EffectWorld& output, A_long mode, double opacity)
{
    for (A_long y = 0; y < output.height; ++y) {
        const PF_EffectWorld& base = y % 2 == 0 ? current : delayed;
        const PF_EffectWorld& blend = y % 2 == 0 ? delayed : current;
        for (A_long x = 0; x < output.width; ++x) {
            const Pixel b = Get<Pixel>(base, x, y), l = Get<Pixel>(blend, x, y);
            Pixel result;
            Blend(&b, &l, mode, &result);
            Scanline(&result, y, opacity);
            Set(output, x, y, result);
        }
    }
}

// Whole pixels from a parameter: plus one half, truncated (small values).
inline A_long Whole(double v)
{
    return static_cast<A_long>(v + 0.5);
}

// RGB shift by n = Whole(rgb_shift), for rgb_shift > 0.01 and n >= 1: red
// from x - n, blue from x + n where those columns exist, read from a copy.
template <class Pixel>
void RGBShift(const PF_EffectWorld& image, double rgb_shift)
{
    if (!(rgb_shift > 0.01) || Whole(rgb_shift) <= 0) return;
    const A_long n = Whole(rgb_shift);
    const size_t bytes = static_cast<size_t>(image.height) * static_cast<size_t>(image.rowbytes);
    std::vector<unsigned char> copy_bytes(bytes);
    std::memcpy(copy_bytes.data(), image.data, bytes);
    PF_EffectWorld copy = image;
    copy.data = copy_bytes.data();
    for (A_long y = 0; y < image.height; ++y) {
        for (A_long x = 0; x < image.width; ++x) {
            Pixel p = Get<Pixel>(image, x, y);
            if (x - n >= 0 && x - n < image.width) p.red = Get<Pixel>(copy, x - n, y).red;
            p.green = Get<Pixel>(copy, x, y).green;
            if (x + n >= 0 && x + n < image.width) p.blue = Get<Pixel>(copy, x + n, y).blue;
            p.alpha = Get<Pixel>(copy, x, y).alpha;
            Set(image, x, y, p);
        }
    }
}

// Pixelate with blocks of n = Whole(pixel_size), for pixel_size > 1.01:
// each block takes the pixel at (bx + n/2, by + n/2), moved onto the last
// column or row when that lies outside the image.
template <class Pixel>
void Pixelate(const PF_EffectWorld& image, double pixel_size)
{
    if (!(pixel_size > 1.01)) return;
    const A_long n = Whole(pixel_size);
    for (A_long by = 0; by < image.height; by += n) {
        for (A_long bx = 0; bx < image.width; bx += n) {
            A_long sx = bx + n / 2, sy = by + n / 2;
            if (sx >= image.width) sx = image.width - 1;
            if (sy >= image.height) sy = image.height - 1;
            const Pixel sample = Get<Pixel>(image, sx, sy);
            for (A_long y = by; y < by + n && y < image.height; ++y) {
                for (A_long x = bx; x < bx + n && x < image.width; ++x) Set(image, x, y, sample);
            }
        }
    }
}

// Vertical jitter with d = Whole(vertical_jitter), for vertical_jitter >=
// 0.01: one generator step per row, offset (r mod (2d + 1)) - d, source row
// clamped to the image, rows copied from a copy of the image.
template <class Pixel>
void Jitter(const PF_EffectWorld& image, A_u_long* state, double vertical_jitter)
{
    if (!(vertical_jitter >= 0.01)) return;
    const int64_t d = Whole(vertical_jitter);
    const size_t bytes = static_cast<size_t>(image.height) * static_cast<size_t>(image.rowbytes);
    std::vector<unsigned char> copy_bytes(bytes);
    std::memcpy(copy_bytes.data(), image.data, bytes);
    PF_EffectWorld copy = image;
    copy.data = copy_bytes.data();
    for (A_long y = 0; y < image.height; ++y) {
        *state = (*state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        int64_t source = y + static_cast<int64_t>(*state) % (2 * d + 1) - d;
        if (source < 0) source = 0;
        if (source >= image.height) source = image.height - 1;
        for (A_long x = 0; x < image.width; ++x) {
            Set(image, x, y, Get<Pixel>(copy, x, static_cast<A_long>(source)));
        }
    }
}

}  // namespace pxref
