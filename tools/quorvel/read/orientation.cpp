#include "tools/quorvel/read/orientation.h"

#include <cmath>
#include <cstring>

namespace quorvel {

// A point (x, y) of the stored picture is shown at
// (a x + c y + tx, b x + d y + ty), a = m[0], b = m[1], c = m[3], d = m[4];
// the translation puts the turned picture back at the origin. A quarter
// turn has either b = c = 0 (no swap: a and d say the flips) or a = d = 0
// (swapped: c flips the shown x, b the shown y).
bool OrientationOf(const int32_t matrix[9], Orientation* out, double* clockwise)
{
    const int32_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    Orientation o;
    if (b == 0 && c == 0 && a != 0 && d != 0) {
        o.flip_x = a < 0;
        o.flip_y = d < 0;
    } else if (a == 0 && d == 0 && b != 0 && c != 0) {
        o.swap = true;
        o.flip_x = c < 0;
        o.flip_y = b < 0;
    } else {
        const double pi = std::acos(-1.0);
        const double sx = std::hypot(double(a), double(c)), sy = std::hypot(double(b), double(d));
        *clockwise = sx > 0 && sy > 0 ? std::atan2(double(b) / sy, double(a) / sx) * 180 / pi : 0;
        return false;
    }
    *out = o;
    return true;
}

void ShownSize(Orientation o, A_long width, A_long height, A_long* shown_w, A_long* shown_h)
{
    *shown_w = o.swap ? height : width;
    *shown_h = o.swap ? width : height;
}

void Orient(const ohost::World& stored, Orientation o, ohost::World* shown)
{
    const size_t bytes = ohost::PixelBytes(stored.depth());
    const A_long w = stored.width(), h = stored.height();
    for (A_long y = 0; y < shown->height(); ++y) {
        uint8_t* dst = shown->row(y);
        if (!o.swap) {
            // Whole rows, each read forwards or backwards.
            const uint8_t* src = stored.row(o.flip_y ? h - 1 - y : y);
            if (!o.flip_x) {
                std::memcpy(dst, src, bytes * static_cast<size_t>(w));
                continue;
            }
            for (A_long x = 0; x < w; ++x) {
                std::memcpy(dst + bytes * static_cast<size_t>(x),
                            src + bytes * static_cast<size_t>(w - 1 - x), bytes);
            }
            continue;
        }
        // Shown row y is stored column sx, read down or up.
        const A_long sx = o.flip_y ? w - 1 - y : y;
        for (A_long x = 0; x < shown->width(); ++x) {
            const A_long sy = o.flip_x ? h - 1 - x : x;
            std::memcpy(dst + bytes * static_cast<size_t>(x),
                        stored.row(sy) + bytes * static_cast<size_t>(sx), bytes);
        }
    }
}

}  // namespace quorvel
