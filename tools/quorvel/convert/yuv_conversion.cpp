#include "tools/quorvel/convert/yuv_conversion.h"

#include <algorithm>
#include <cmath>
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

template <typename T>
T Sample(const uint8_t* row, A_long x)
{
    T v;
    std::memcpy(&v, row + sizeof(T) * static_cast<size_t>(x), sizeof(T));
    return v;
}

template <typename T>
void Put(uint8_t* row, A_long x, int v)
{
    const auto s = static_cast<T>(v);
    std::memcpy(row + sizeof(T) * static_cast<size_t>(x), &s, sizeof(T));
}

// Clamped to 0..1 (NaN gives 0), times `white`, rounded to nearest;
// without branches, which footage near black or white would mispredict.
uint32_t Unit(double v, uint32_t white)
{
    const double clamped = std::min(1.0, std::max(0.0, v));
    return static_cast<uint32_t>(clamped * white + 0.5);
}

float UnitFloat(double v)
{
    return static_cast<float>(std::min(1.0, std::max(0.0, v)));
}

// A code from a level and a span, clamped to the codes.
int Code(double black, double span, double v, int top)
{
    const double c = std::min(static_cast<double>(top), std::max(0.0, black + span * v + 0.5));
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

// ---- Y'CbCr -> host ----

// Integer hosts are computed in fixed point, 2^-40 of a host step: each
// term is a code's distance from black (or neutral) times a factor rounded
// to that precision, so a sum is off the same sum in real numbers by less
// than 2^-24 of a step, and rounds to the host's step the same unless that
// lies so near a half, which no grey's value does (the nearest is 1/131070
// of a step off: full-range 16-bit into 32768). The products stay below
// 2^56.
constexpr int kFraction = 40;

int64_t Fixed(double v) { return static_cast<int64_t>(std::floor(std::ldexp(v, kFraction) + 0.5)); }

struct ReadTerms {
    ReadTerms(const Levels& l, const Terms& t, uint32_t white)
        : levels(l),
          terms(t),
          black(static_cast<int>(l.y_black)),
          zero16(16 * static_cast<int>(l.c_zero)),
          lum(Fixed(white / l.y_span)),
          alpha(Fixed(static_cast<double>(white) / l.top)),
          rv(Fixed(white * t.cr_r / (16.0 * l.c_span))),
          gu(Fixed(white * t.cb_g / (16.0 * l.c_span))),
          gv(Fixed(white * t.cr_g / (16.0 * l.c_span))),
          bu(Fixed(white * t.cb_b / (16.0 * l.c_span))),
          opaque(int64_t{white} << kFraction)
    {
    }
    double Lum(int c) const { return (c - levels.y_black) / levels.y_span; }
    double Chroma(int s) const { return (s - 16.0 * levels.c_zero) / (16.0 * levels.c_span); }
    double Alpha(int c) const { return c / static_cast<double>(levels.top); }

    Levels levels;
    Terms terms;
    int black, zero16;                       // luma black; neutral chroma, sixteen times
    int64_t lum, alpha, rv, gu, gv, bu, opaque;  // per code, per chroma sum; full alpha
};

// A fixed-point value as a host value 0..white.
inline int64_t Step(int64_t v, int64_t white)
{
    const int64_t half = int64_t{1} << (kFraction - 1);
    return std::min(white, std::max<int64_t>(0, v + half) >> kFraction);
}

template <typename Out>
void StoreSteps(uint8_t* row, A_long x, int64_t a, int64_t r, int64_t g, int64_t b)
{
    const Out v[4] = {static_cast<Out>(a), static_cast<Out>(r), static_cast<Out>(g),
                      static_cast<Out>(b)};
    std::memcpy(row + 4 * sizeof(Out) * static_cast<size_t>(x), v, sizeof v);
}

// Each row's chroma weighted down into `mixed` (Cb, Cr of each chroma
// sample), so that a pixel weighs only its two neighbours across.
template <typename In>
void MixDown(const YuvPicture& in, A_long y, int siting_y, std::vector<int>* mixed)
{
    const A_long cw = (in.width + in.chroma_shift_x) >> in.chroma_shift_x;
    const A_long ch = (in.height + in.chroma_shift_y) >> in.chroma_shift_y;
    const Taps down = UpTaps(y, ch, in.chroma_shift_y != 0, siting_y);
    const uint8_t* cb0 = in.planes[1] + down.a * in.strides[1];
    const uint8_t* cb1 = in.planes[1] + down.b * in.strides[1];
    const uint8_t* cr0 = in.planes[2] + down.a * in.strides[2];
    const uint8_t* cr1 = in.planes[2] + down.b * in.strides[2];
    int* m = mixed->data();
    for (A_long j = 0; j < cw; ++j) {
        m[2 * j] = down.wa * Sample<In>(cb0, j) + down.wb * Sample<In>(cb1, j);
        m[2 * j + 1] = down.wa * Sample<In>(cr0, j) + down.wb * Sample<In>(cr1, j);
    }
}

// The weighted rows' chroma at each pixel (Cb, Cr), sixteen times the
// interpolated code.
void MixAcross(const std::vector<int>& mixed, const std::vector<Taps>& across, std::vector<int>* chroma)
{
    const int* m = mixed.data();
    int* c = chroma->data();
    const size_t n = across.size();
    for (size_t x = 0; x < n; ++x) {
        const Taps& a = across[x];
        c[2 * x] = a.wa * m[2 * a.a] + a.wb * m[2 * a.b];
        c[2 * x + 1] = a.wa * m[2 * a.a + 1] + a.wb * m[2 * a.b + 1];
    }
}

// Integer hosts, in fixed point.
template <typename In, typename Out>
void ToIntegerHost(const YuvPicture& in, const ReadTerms& t, const std::vector<Taps>& across,
                   int siting_y, int64_t white, ohost::World* out)
{
    const A_long cw = (in.width + in.chroma_shift_x) >> in.chroma_shift_x;
    std::vector<int> mixed(2 * static_cast<size_t>(cw)), chroma(2 * static_cast<size_t>(in.width));
    for (A_long y = 0; y < in.height; ++y) {
        MixDown<In>(in, y, siting_y, &mixed);
        MixAcross(mixed, across, &chroma);
        const uint8_t* luma = in.planes[0] + y * in.strides[0];
        const uint8_t* alpha = in.alpha ? in.planes[3] + y * in.strides[3] : nullptr;
        uint8_t* dst = out->row(y);
        for (A_long x = 0; x < in.width; ++x) {
            const int64_t u = chroma[2 * x] - t.zero16;
            const int64_t v = chroma[2 * x + 1] - t.zero16;
            const int64_t lum = (Sample<In>(luma, x) - t.black) * t.lum;
            const int64_t al = alpha ? Sample<In>(alpha, x) * t.alpha : t.opaque;
            StoreSteps<Out>(dst, x, Step(al, white), Step(lum + v * t.rv, white),
                            Step(lum - u * t.gu - v * t.gv, white), Step(lum + u * t.bu, white));
        }
    }
}

// Float hosts, in double precision.
template <typename In>
void ToHostInDoubles(const YuvPicture& in, const ReadTerms& t, const std::vector<Taps>& across,
                     int siting_y, ohost::World* out)
{
    const A_long cw = (in.width + in.chroma_shift_x) >> in.chroma_shift_x;
    std::vector<int> mixed(2 * static_cast<size_t>(cw));
    const Terms& k = t.terms;
    for (A_long y = 0; y < in.height; ++y) {
        MixDown<In>(in, y, siting_y, &mixed);
        const uint8_t* luma = in.planes[0] + y * in.strides[0];
        const uint8_t* alpha = in.alpha ? in.planes[3] + y * in.strides[3] : nullptr;
        uint8_t* dst = out->row(y);
        for (A_long x = 0; x < in.width; ++x) {
            const Taps& a = across[x];
            const double u = t.Chroma(a.wa * mixed[2 * a.a] + a.wb * mixed[2 * a.b]);
            const double v = t.Chroma(a.wa * mixed[2 * a.a + 1] + a.wb * mixed[2 * a.b + 1]);
            const double lum = t.Lum(Sample<In>(luma, x));
            const double argb[4] = {alpha ? t.Alpha(Sample<In>(alpha, x)) : 1.0,
                                    lum + k.cr_r * v, lum - k.cb_g * u - k.cr_g * v,
                                    lum + k.cb_b * u};
            switch (out->depth()) {
                case ohost::Depth::k8:
                    StoreSteps<uint8_t>(dst, x, Unit(argb[0], 255), Unit(argb[1], 255),
                                        Unit(argb[2], 255), Unit(argb[3], 255));
                    break;
                case ohost::Depth::k16:
                    StoreSteps<uint16_t>(dst, x, Unit(argb[0], 32768), Unit(argb[1], 32768),
                                         Unit(argb[2], 32768), Unit(argb[3], 32768));
                    break;
                case ohost::Depth::kFloat: {
                    const float f[4] = {UnitFloat(argb[0]), UnitFloat(argb[1]), UnitFloat(argb[2]),
                                        UnitFloat(argb[3])};
                    std::memcpy(dst + 16 * static_cast<size_t>(x), f, sizeof f);
                    break;
                }
            }
        }
    }
}

template <typename In>
void ToHost(const YuvPicture& in, const Levels& l, const Terms& k, const std::vector<Taps>& across,
            int siting_y, ohost::World* out)
{
    const ohost::Depth depth = out->depth();
    const uint32_t white = depth == ohost::Depth::k8 ? 255 : 32768;
    const ReadTerms t(l, k, white);
    if (depth == ohost::Depth::kFloat) {
        ToHostInDoubles<In>(in, t, across, siting_y, out);
    } else if (depth == ohost::Depth::k8) {
        ToIntegerHost<In, uint8_t>(in, t, across, siting_y, white, out);
    } else {
        ToIntegerHost<In, uint16_t>(in, t, across, siting_y, white, out);
    }
}

// ---- host -> Y'CbCr ----

// A host row's R, G, B, A as 0..1.
template <typename T>
struct HostRow;

template <>
struct HostRow<uint8_t> {
    static void Read(const uint8_t* row, A_long x, const double* unit, double rgba[4])
    {
        const uint8_t* p = row + 4 * static_cast<size_t>(x);
        rgba[0] = unit[p[1]];
        rgba[1] = unit[p[2]];
        rgba[2] = unit[p[3]];
        rgba[3] = unit[p[0]];
    }
};

template <>
struct HostRow<uint16_t> {
    static void Read(const uint8_t* row, A_long x, const double*, double rgba[4])
    {
        uint16_t p[4];
        std::memcpy(p, row + 8 * static_cast<size_t>(x), sizeof p);
        // White is 2^15: the division is exact.
        rgba[0] = std::min<uint16_t>(p[1], 32768) / 32768.0;
        rgba[1] = std::min<uint16_t>(p[2], 32768) / 32768.0;
        rgba[2] = std::min<uint16_t>(p[3], 32768) / 32768.0;
        rgba[3] = std::min<uint16_t>(p[0], 32768) / 32768.0;
    }
};

template <>
struct HostRow<float> {
    static void Read(const uint8_t* row, A_long x, const double*, double rgba[4])
    {
        float p[4];
        std::memcpy(p, row + 16 * static_cast<size_t>(x), sizeof p);
        const auto unit = [](float f) { return static_cast<double>(std::min(1.0f, std::max(0.0f, f))); };
        rgba[0] = unit(p[1]);
        rgba[1] = unit(p[2]);
        rgba[2] = unit(p[3]);
        rgba[3] = unit(p[0]);
    }
};

// Luma and alpha of every row, and each row's chroma differences filtered
// across into a ring of four rows; a chroma row is weighted down from the
// ring once the last row it covers is in.
template <typename Host, typename Out>
void ToYuv(const ohost::World& in, const YuvCoding& coding, YuvPicture* out)
{
    const Levels l = LevelsOf(out->bits, coding.full_range);
    const Terms t = TermsOf(coding);
    const A_long w = out->width, h = out->height;
    const A_long cw = (w + out->chroma_shift_x) >> out->chroma_shift_x;
    const A_long ch = (h + out->chroma_shift_y) >> out->chroma_shift_y;
    const bool hx = out->chroma_shift_x != 0, hy = out->chroma_shift_y != 0;
    double unit[256];
    for (int v = 0; v < 256; ++v) unit[v] = v / 255.0;
    const double to_u = 1.0 / t.cb_b, to_v = 1.0 / t.cr_r;
    std::vector<DownTaps> across(static_cast<size_t>(cw));
    for (A_long j = 0; j < cw; ++j) across[j] = Down(j, w, hx, coding.siting_x);
    std::vector<double> u_row(static_cast<size_t>(w)), v_row(static_cast<size_t>(w));
    constexpr int kRing = 4;
    std::vector<double> ring(static_cast<size_t>(kRing) * 2 * cw);  // U, V of each row
    A_long next = 0;  // the next chroma row to write
    for (A_long y = 0; y < h; ++y) {
        const uint8_t* src = in.row(y);
        uint8_t* luma = out->planes[0] + y * out->strides[0];
        uint8_t* alpha = out->alpha ? out->planes[3] + y * out->strides[3] : nullptr;
        for (A_long x = 0; x < w; ++x) {
            double p[4];
            HostRow<Host>::Read(src, x, unit, p);
            const double lum = t.kr * p[0] + t.kg * p[1] + t.kb * p[2];
            Put<Out>(luma, x, Code(l.y_black, l.y_span, lum, l.top));
            if (alpha) Put<Out>(alpha, x, Code(0, l.top, p[3], l.top));
            u_row[x] = (p[2] - lum) * to_u;
            v_row[x] = (p[0] - lum) * to_v;
        }
        double* filtered = &ring[static_cast<size_t>(y % kRing) * 2 * cw];
        for (A_long i = 0; i < cw; ++i) {
            const DownTaps& a = across[i];
            double u = 0, v = 0;
            for (int m = 0; m < a.n; ++m) {
                u += a.w[m] * u_row[a.at[m]];
                v += a.w[m] * v_row[a.at[m]];
            }
            filtered[2 * i] = u;
            filtered[2 * i + 1] = v;
        }
        for (; next < ch; ++next) {
            const DownTaps rows = Down(next, h, hy, coding.siting_y);
            const A_long last = *std::max_element(rows.at, rows.at + rows.n);
            if (last > y) break;
            uint8_t* cb = out->planes[1] + next * out->strides[1];
            uint8_t* cr = out->planes[2] + next * out->strides[2];
            for (A_long i = 0; i < cw; ++i) {
                double u = 0, v = 0;
                for (int k = 0; k < rows.n; ++k) {
                    const double* r = &ring[static_cast<size_t>(rows.at[k] % kRing) * 2 * cw];
                    u += rows.w[k] * r[2 * i];
                    v += rows.w[k] * r[2 * i + 1];
                }
                Put<Out>(cb, i, Code(l.c_zero, l.c_span, u / 16.0, l.top));
                Put<Out>(cr, i, Code(l.c_zero, l.c_span, v / 16.0, l.top));
            }
        }
    }
}

template <typename Host>
void ToYuvOf(const ohost::World& in, const YuvCoding& coding, YuvPicture* out)
{
    if (out->bits > 8) {
        ToYuv<Host, uint16_t>(in, coding, out);
    } else {
        ToYuv<Host, uint8_t>(in, coding, out);
    }
}

}  // namespace

void YuvToHost(const YuvPicture& in, const YuvCoding& coding, ohost::World* out)
{
    const Levels l = LevelsOf(in.bits, coding.full_range);
    const Terms t = TermsOf(coding);
    const A_long cw = (in.width + in.chroma_shift_x) >> in.chroma_shift_x;
    // Chroma is interpolated in integers (weights in sixteenths), so a flat
    // chroma plane stays exactly its value.
    std::vector<Taps> across(static_cast<size_t>(in.width));
    for (A_long x = 0; x < in.width; ++x) {
        across[x] = UpTaps(x, cw, in.chroma_shift_x != 0, coding.siting_x);
    }
    if (in.bits > 8) {
        ToHost<uint16_t>(in, l, t, across, coding.siting_y, out);
    } else {
        ToHost<uint8_t>(in, l, t, across, coding.siting_y, out);
    }
}

void HostToYuv(const ohost::World& in, const YuvCoding& coding, YuvPicture* out)
{
    switch (in.depth()) {
        case ohost::Depth::k8: return ToYuvOf<uint8_t>(in, coding, out);
        case ohost::Depth::k16: return ToYuvOf<uint16_t>(in, coding, out);
        case ohost::Depth::kFloat: return ToYuvOf<float>(in, coding, out);
    }
}

}  // namespace quorvel
