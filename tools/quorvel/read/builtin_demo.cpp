// builtin:demo, the generated clip behind `quorvel demo` and the tests: four
// seconds of colour bars, a grey ramp and a checker band scrolling under two
// moving shapes, with a fine grain so that neighbouring pixels differ, and an
// alpha that fades to transparent towards the left and right edges.
//
// Integer arithmetic only, on 16-bit file values (0..65535), converted to
// the render depth by the command's usual rules: every build on every
// platform makes the same frames at every depth.
#include "tools/quorvel/read/builtin_demo.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"

namespace quorvel {

namespace {

constexpr A_long kDesignWidth = 1280, kDesignHeight = 720;
constexpr A_long kFrames = 96;  // 4 seconds at 24 fps

uint32_t Hash(uint32_t x, uint32_t y, uint32_t t)
{
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ t * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// 0 -> amplitude -> 0 over one period.
int64_t Triangle(int64_t phase, int64_t period, int64_t amplitude)
{
    const int64_t p = phase % period;
    return (p < period / 2 ? p : period - p) * 2 * amplitude / period;
}

struct Rgb {
    int32_t r, g, b;
};

// Where the moving things are in frame t.
struct Scene {
    int64_t t;
    int64_t disc_x, disc_y;      // centre of the disc
    int64_t square_x, square_y;  // top left of the square
};

Scene SceneAt(int64_t t)
{
    return Scene{t, 160 + Triangle(t * 23, 1920, 960), 200 + Triangle(t * 11, 1000, 320),
                 900 - Triangle(t * 7, 1000, 300), 120 + Triangle(t * 15, 720, 360)};
}

// The picture at design coordinates (X, Y), without grain.
Rgb Picture(const Scene& s, int64_t X, int64_t Y)
{
    constexpr int32_t k75 = 49151;  // 75 % bars
    static const Rgb kBars[7] = {{k75, k75, k75}, {k75, k75, 0}, {0, k75, k75}, {0, k75, 0},
                                 {k75, 0, k75},   {k75, 0, 0},   {0, 0, k75}};
    Rgb c;
    if (Y < 480) {
        c = kBars[((X + s.t * 8) % kDesignWidth) * 7 / kDesignWidth];
    } else if (Y < 600) {
        const auto v =
            static_cast<int32_t>(((X + s.t * 4) % kDesignWidth) * 65535 / (kDesignWidth - 1));
        c = {v, v, v};
    } else {
        const bool white = (((X + s.t * 6) / 40) + (Y / 40)) % 2 == 0;
        c = white ? Rgb{60000, 60000, 60000} : Rgb{3000, 3000, 6000};
    }
    // A light orange disc wandering across the frame.
    const int64_t dx = X - s.disc_x, dy = Y - s.disc_y;
    if (dx * dx + dy * dy <= 90 * 90) c = {65535, 44000, 16000};
    // A deep blue square with a white rim, bobbing up and down.
    const int64_t sx = s.square_x, sy = s.square_y;
    if (X >= sx && X < sx + 120 && Y >= sy && Y < sy + 120) {
        const bool rim = X < sx + 8 || X >= sx + 112 || Y < sy + 8 || Y >= sy + 112;
        c = rim ? Rgb{65535, 65535, 65535} : Rgb{4000, 8000, 40000};
    }
    return c;
}

int32_t Clamp16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535)); }

class BuiltinDemo : public FrameReader {
public:
    BuiltinDemo(A_long width, A_long height, Rate fps)
    {
        info_.width = width;
        info_.height = height;
        info_.frame_count = kFrames;
        info_.rate = fps;
        info_.rate_known = false;
        info_.native_depth = ohost::Depth::k8;
        info_.has_alpha = true;  // it fades to transparent at the sides
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return true; }

    bool Read(A_long index, ohost::World* out, std::string*) override
    {
        const A_long w = info_.width, h = info_.height;
        const Scene scene = SceneAt(index);
        std::vector<uint16_t> row(static_cast<size_t>(w) * 4);
        std::vector<int64_t> design_x(static_cast<size_t>(w));
        std::vector<uint16_t> alpha(static_cast<size_t>(w));
        constexpr int64_t kEdge = 160;  // alpha ramp width, design pixels
        for (A_long x = 0; x < w; ++x) {
            const int64_t X = int64_t{x} * kDesignWidth / w;
            design_x[x] = X;
            alpha[x] = static_cast<uint16_t>(std::min({X, kDesignWidth - 1 - X, kEdge}) * 65535 / kEdge);
        }
        const ChannelMap rgba = MapChannels(4, 3);
        for (A_long y = 0; y < h; ++y) {
            const int64_t Y = int64_t{y} * kDesignHeight / h;
            for (A_long x = 0; x < w; ++x) {
                const Rgb c = Picture(scene, design_x[x], Y);
                // Grain of -600..600 per channel from one hash.
                const uint32_t g = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                        static_cast<uint32_t>(index));
                uint16_t* p = &row[static_cast<size_t>(x) * 4];
                p[0] = static_cast<uint16_t>(Clamp16(c.r + int64_t{g & 1023} * 1201 / 1024 - 600));
                p[1] = static_cast<uint16_t>(Clamp16(c.g + int64_t{(g >> 10) & 1023} * 1201 / 1024 - 600));
                p[2] = static_cast<uint16_t>(Clamp16(c.b + int64_t{(g >> 20) & 1023} * 1201 / 1024 - 600));
                p[3] = alpha[x];
            }
            FileRowToHost(row.data(), Sample::kU16, rgba, w, out->depth(), out->row(y));
        }
        return true;
    }

private:
    ClipInfo info_;
};

}  // namespace

std::unique_ptr<FrameReader> OpenBuiltinDemo(const std::string& spec, Rate fps, std::string* error)
{
    A_long width = kDesignWidth, height = kDesignHeight;
    if (spec != "builtin:demo") {
        // "builtin:demo@WxH", W and H in decimal digits alone.
        const std::string head = "builtin:demo@";
        const size_t x = spec.find('x', head.size());
        const std::string w = spec.compare(0, head.size(), head) == 0 && x != std::string::npos
                                  ? spec.substr(head.size(), x - head.size())
                                  : "";
        const std::string h = x == std::string::npos ? "" : spec.substr(x + 1);
        const auto digits = [](const std::string& s) {
            return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!digits(w) || !digits(h)) {
            *error = "unknown built-in input '" + spec +
                     "' (there is builtin:demo, or builtin:demo@WxH for another size)";
            return nullptr;
        }
        const auto side = [](const std::string& s) {
            const size_t first = std::min(s.find_first_not_of('0'), s.size() - 1);
            return s.size() - first > 9 ? int64_t{kMaxFrameSide} + 1 : std::stoll(s.substr(first));
        };
        const int64_t sw = side(w), sh = side(h);
        if (sw < 1 || sh < 1 || sw > kMaxFrameSide || sh > kMaxFrameSide) {
            *error = "the built-in clip is 1 to " + std::to_string(kMaxFrameSide) +
                     " pixels a side, not " + w + "x" + h;
            return nullptr;
        }
        width = static_cast<A_long>(sw);
        height = static_cast<A_long>(sh);
    }
    return std::make_unique<BuiltinDemo>(width, height, fps);
}

}  // namespace quorvel
