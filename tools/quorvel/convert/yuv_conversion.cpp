#include "tools/quorvel/convert/yuv_conversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// The codes of black, white and neutral chroma, and the spans of luma and
// chroma, at `bits` and the range.
struct Levels {
    double y_black, y_span, c_zero, c_span;
    int top;  // the largest code
};

Levels LevelsOf(int bits, bool full)
{
    const double scale = static_cast<double>(1 << (bits - 8));
    Levels l;
    l.top = (1 << bits) - 1;
    if (full) {
        l.y_black = 0;
        l.y_span = l.top;
        l.c_zero = static_cast<double>(1 << (bits - 1));
        l.c_span = l.top;
    } else {
        l.y_black = 16 * scale;
        l.y_span = 219 * scale;
        l.c_zero = 128 * scale;
        l.c_span = 224 * scale;
    }
    return l;
}

// The matrix's terms: R = Y + cr_r Cr, G = Y - cb_g Cb - cr_g Cr, B = Y + cb_b Cb.
struct Terms {
    double kr, kg, kb, cr_r, cb_g, cr_g, cb_b;
};

Terms TermsOf(const YuvCoding& c)
{
    Terms t;
    t.kr = c.kr;
    t.kb = c.kb;
    t.kg = 1.0 - c.kr - c.kb;
    t.cr_r = 2.0 * (1.0 - c.kr);
    t.cb_b = 2.0 * (1.0 - c.kb);
    t.cb_g = 2.0 * c.kb * (1.0 - c.kb) / t.kg;
    t.cr_g = 2.0 * c.kr * (1.0 - c.kr) / t.kg;
    return t;
}

int Load(const uint8_t* row, bool wide, A_long x)
{
    if (!wide) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * static_cast<ptrdiff_t>(x), 2);
    return v;
}

void Put(uint8_t* row, bool wide, A_long x, int v)
{
    if (!wide) {
        row[x] = static_cast<uint8_t>(v);
        return;
    }
    const auto s = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * static_cast<ptrdiff_t>(x), &s, 2);
}

// Clamped to 0..1 (NaN gives 0), times `white`, rounded to nearest.
uint32_t Unit(double v, uint32_t white)
{
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return white;
    return static_cast<uint32_t>(v * white + 0.5);
}

// A code `v` from a level and a span, clamped to the codes.
int Code(double black, double span, double v, int top)
{
    const double c = black + span * v + 0.5;
    if (!(c > 0.0)) return 0;
    if (c >= top) return top;
    return static_cast<int>(c);
}

// The two neighbours and their weights (in quarters) of luma sample `i`
// among `n` chroma samples: chroma sample j sits at luma position
// 2j + siting / 2, so luma sample i is at chroma position (2i - siting) / 4.
struct Taps {
    A_long a, b;
    int wa, wb;
};

Taps UpTaps(A_long i, A_long n, bool halved, int siting)
{
    if (!halved) return {i, i, 4, 0};
    const A_long p = 2 * i - siting;  // quarters of a chroma sample
    const A_long j = p >= 0 ? p / 4 : -((3 - p) / 4);
    const int frac = static_cast<int>(p - 4 * j);
    const auto clamp = [n](A_long k) { return std::min(std::max<A_long>(k, 0), n - 1); };
    return {clamp(j), clamp(j + 1), 4 - frac, frac};
}

// The luma samples chroma sample `j` averages and their weights (sum 4):
// [1 2 1] around the one it sits on, [2 2] between the two it sits between.
struct DownTaps {
    A_long at[3];
    int w[3];
    int n;
};

DownTaps Down(A_long j, A_long n, bool halved, int siting)
{
    const auto clamp = [n](A_long k) { return std::min(std::max<A_long>(k, 0), n - 1); };
    if (!halved) return {{j, j, j}, {4, 0, 0}, 1};
    if (siting % 2 == 1) return {{clamp(2 * j), clamp(2 * j + 1), 0}, {2, 2, 0}, 2};
    const A_long m = 2 * j + siting / 2;
    return {{clamp(m - 1), clamp(m), clamp(m + 1)}, {1, 2, 1}, 3};
}

// Host channel c (1 R, 2 G, 3 B, 0 A) of pixel x, as 0..1.
double HostValue(const uint8_t* row, ohost::Depth depth, A_long x, int c)
{
    switch (depth) {
        case ohost::Depth::k8: return row[4 * static_cast<ptrdiff_t>(x) + c] / 255.0;
        case ohost::Depth::k16: {
            uint16_t v;
            std::memcpy(&v, row + 8 * static_cast<ptrdiff_t>(x) + 2 * c, 2);
            return std::min<uint16_t>(v, 32768) / 32768.0;
        }
        case ohost::Depth::kFloat: {
            float v;
            std::memcpy(&v, row + 16 * static_cast<ptrdiff_t>(x) + 4 * c, 4);
            if (!(v > 0.0f)) return 0.0;
            return v >= 1.0f ? 1.0 : static_cast<double>(v);
        }
    }
    return 0.0;
}

void StoreHost(uint8_t* row, ohost::Depth depth, A_long x, const double argb[4])
{
    for (int c = 0; c < 4; ++c) {
        switch (depth) {
            case ohost::Depth::k8:
                row[4 * static_cast<ptrdiff_t>(x) + c] = static_cast<uint8_t>(Unit(argb[c], 255));
                break;
            case ohost::Depth::k16: {
                const auto v = static_cast<uint16_t>(Unit(argb[c], 32768));
                std::memcpy(row + 8 * static_cast<ptrdiff_t>(x) + 2 * c, &v, 2);
                break;
            }
            case ohost::Depth::kFloat: {
                const double d = argb[c];
                const float v = !(d > 0.0) ? 0.0f : d >= 1.0 ? 1.0f : static_cast<float>(d);
                std::memcpy(row + 16 * static_cast<ptrdiff_t>(x) + 4 * c, &v, 4);
                break;
            }
        }
    }
}

}  // namespace

void YuvToHost(const YuvPicture& in, const YuvCoding& coding, ohost::World* out)
{
    const Levels l = LevelsOf(in.bits, coding.full_range);
    const Terms t = TermsOf(coding);
    const bool wide = in.bits > 8;
    const A_long w = in.width, h = in.height;
    const A_long cw = (w + in.chroma_shift_x) >> in.chroma_shift_x;
    const A_long ch = (h + in.chroma_shift_y) >> in.chroma_shift_y;
    const bool hx = in.chroma_shift_x != 0, hy = in.chroma_shift_y != 0;
    // Chroma is interpolated in integers (weights in sixteenths), so a flat
    // chroma plane stays exactly its value.
    const double c_zero16 = 16.0 * l.c_zero, c_span16 = 16.0 * l.c_span;
    std::vector<Taps> across(static_cast<size_t>(w));
    for (A_long x = 0; x < w; ++x) across[x] = UpTaps(x, cw, hx, coding.siting_x);
    for (A_long y = 0; y < h; ++y) {
        const Taps down = UpTaps(y, ch, hy, coding.siting_y);
        const uint8_t* luma = in.planes[0] + y * in.strides[0];
        const uint8_t* alpha = in.alpha ? in.planes[3] + y * in.strides[3] : nullptr;
        const uint8_t* cb[2] = {in.planes[1] + down.a * in.strides[1],
                                in.planes[1] + down.b * in.strides[1]};
        const uint8_t* cr[2] = {in.planes[2] + down.a * in.strides[2],
                                in.planes[2] + down.b * in.strides[2]};
        uint8_t* dst = out->row(y);
        for (A_long x = 0; x < w; ++x) {
            const Taps& a = across[x];
            const auto mix = [&](const uint8_t* const rows[2]) {
                const int top = a.wa * Load(rows[0], wide, a.a) + a.wb * Load(rows[0], wide, a.b);
                const int bottom = a.wa * Load(rows[1], wide, a.a) + a.wb * Load(rows[1], wide, a.b);
                return down.wa * top + down.wb * bottom;
            };
            const double u = (mix(cb) - c_zero16) / c_span16;
            const double v = (mix(cr) - c_zero16) / c_span16;
            const double lum = (Load(luma, wide, x) - l.y_black) / l.y_span;
            double argb[4];
            argb[0] = alpha ? Load(alpha, wide, x) / static_cast<double>(l.top) : 1.0;
            argb[1] = lum + t.cr_r * v;
            argb[2] = lum - t.cb_g * u - t.cr_g * v;
            argb[3] = lum + t.cb_b * u;
            StoreHost(dst, out->depth(), x, argb);
        }
    }
}

void HostToYuv(const ohost::World& in, const YuvCoding& coding, YuvPicture* out)
{
    const Levels l = LevelsOf(out->bits, coding.full_range);
    const Terms t = TermsOf(coding);
    const bool wide = out->bits > 8;
    const A_long w = out->width, h = out->height;
    const A_long cw = (w + out->chroma_shift_x) >> out->chroma_shift_x;
    const A_long ch = (h + out->chroma_shift_y) >> out->chroma_shift_y;
    const bool hx = out->chroma_shift_x != 0, hy = out->chroma_shift_y != 0;
    const ohost::Depth depth = in.depth();
    for (A_long y = 0; y < h; ++y) {
        const uint8_t* src = in.row(y);
        uint8_t* luma = out->planes[0] + y * out->strides[0];
        uint8_t* alpha = out->alpha ? out->planes[3] + y * out->strides[3] : nullptr;
        for (A_long x = 0; x < w; ++x) {
            const double r = HostValue(src, depth, x, 1), g = HostValue(src, depth, x, 2),
                         b = HostValue(src, depth, x, 3);
            Put(luma, wide, x, Code(l.y_black, l.y_span, t.kr * r + t.kg * g + t.kb * b, l.top));
            if (alpha) Put(alpha, wide, x, Code(0, l.top, HostValue(src, depth, x, 0), l.top));
        }
    }
    // Chroma, a row of it at a time: each luma row's differences filtered
    // across, then the rows it covers weighted down.
    std::vector<double> u_row(static_cast<size_t>(w)), v_row(static_cast<size_t>(w));
    std::vector<double> u_sum(static_cast<size_t>(cw)), v_sum(static_cast<size_t>(cw));
    std::vector<DownTaps> across(static_cast<size_t>(cw));
    for (A_long j = 0; j < cw; ++j) across[j] = Down(j, w, hx, coding.siting_x);
    for (A_long j = 0; j < ch; ++j) {
        std::fill(u_sum.begin(), u_sum.end(), 0.0);
        std::fill(v_sum.begin(), v_sum.end(), 0.0);
        const DownTaps rows = Down(j, h, hy, coding.siting_y);
        for (int k = 0; k < rows.n; ++k) {
            const uint8_t* src = in.row(rows.at[k]);
            for (A_long x = 0; x < w; ++x) {
                const double r = HostValue(src, depth, x, 1), g = HostValue(src, depth, x, 2),
                             b = HostValue(src, depth, x, 3);
                const double lum = t.kr * r + t.kg * g + t.kb * b;
                u_row[x] = (b - lum) / t.cb_b;
                v_row[x] = (r - lum) / t.cr_r;
            }
            for (A_long i = 0; i < cw; ++i) {
                const DownTaps& a = across[i];
                double u = 0, v = 0;
                for (int m = 0; m < a.n; ++m) {
                    u += a.w[m] * u_row[a.at[m]];
                    v += a.w[m] * v_row[a.at[m]];
                }
                u_sum[i] += rows.w[k] * u;
                v_sum[i] += rows.w[k] * v;
            }
        }
        uint8_t* cb = out->planes[1] + j * out->strides[1];
        uint8_t* cr = out->planes[2] + j * out->strides[2];
        for (A_long i = 0; i < cw; ++i) {
            Put(cb, wide, i, Code(l.c_zero, l.c_span, u_sum[i] / 16.0, l.top));
            Put(cr, wide, i, Code(l.c_zero, l.c_span, v_sum[i] / 16.0, l.top));
        }
    }
}

}  // namespace quorvel
