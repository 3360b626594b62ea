// Channel conversions between the values files store and the host's pixel
// depths. Every rounding rule of the command lives here, once.
//
// Files hold 8-bit (0..255), 16-bit (0..65535) or float samples; the host
// holds 8-bit (white 255), 16-bit (white 32768) or float (white 1.0). A file
// sample of the render depth's own kind passes unchanged, except 16-bit, whose
// two ranges differ: 65535 <-> 32768 with rounding to nearest both ways, so
// that every host value 0..32768 survives a trip through a 16-bit file.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "embed/sample16.h"
#include "offline/host.h"

namespace quorvel {

// The kinds of sample a file or a codec hands us.
enum class Sample { kU8, kU16, kF32 };

inline int SampleBytes(Sample s) { return s == Sample::kU8 ? 1 : s == Sample::kU16 ? 2 : 4; }

// A render depth as messages name it: "8-bit", "16-bit", "float".
std::string DepthName(ohost::Depth depth);

// ---- 16-bit file <-> 16-bit host: shared with the GStreamer filter ----
using quorvel_embed::File16ToHost16;
using quorvel_embed::Host16ToFile16;

// ---- 8-bit <-> 16-bit, to nearest ----
inline uint16_t File8ToHost16(uint8_t v) { return static_cast<uint16_t>((v * 32768u + 127u) / 255u); }
inline uint8_t Host16ToFile8(uint16_t h)
{
    if (h >= 32768) return 255;
    return static_cast<uint8_t>((uint32_t{h} * 255u + 16384u) / 32768u);
}
inline uint16_t File8ToFile16(uint8_t v) { return static_cast<uint16_t>(v * 257u); }

// ---- Any integer range to another, to nearest (a half up): the samples of
// 9 to 15 bits (white 2^n - 1) to and from the host's ----
inline uint32_t Rescale(uint32_t v, uint32_t from_white, uint32_t to_white)
{
    return static_cast<uint32_t>((uint64_t{v} * to_white * 2 + from_white) /
                                 (uint64_t{from_white} * 2));
}

// ---- 16-bit -> 10-bit file, to nearest ----
// A 10-bit file (DPX) is written from 16-bit samples whose top ten bits the
// library keeps: the 10-bit value nearest v, with its ten bits repeated
// below them as a 10-bit sample is widened.
inline uint16_t File16ToFile10(uint16_t v)
{
    const uint32_t ten = (uint32_t{v} * 1023u + 32767u) / 65535u;
    return static_cast<uint16_t>(ten << 6 | ten >> 4);
}
inline uint8_t File16ToFile8(uint16_t v)
{
    return static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u);
}

// ---- Integers -> float: value / white, one single-precision division ----
inline float File8ToFloat(uint8_t v) { return static_cast<float>(v) / 255.0f; }
inline float File16ToFloat(uint16_t v) { return static_cast<float>(v) / 65535.0f; }
inline float Host16ToFloat(uint16_t h) { return static_cast<float>(h) / 32768.0f; }

// ---- Float -> integers: clamped to 0..1 (NaN gives 0), value * white + 1/2
// truncated, in double precision so that float -> integer -> float returns
// the integer's own float exactly.
inline uint32_t FloatToUnit(float f, uint32_t white)
{
    if (!(f > 0.0f)) return 0;  // also NaN
    if (f >= 1.0f) return white;
    return static_cast<uint32_t>(static_cast<double>(f) * white + 0.5);
}
inline uint8_t FloatToFile8(float f) { return static_cast<uint8_t>(FloatToUnit(f, 255)); }
inline uint16_t FloatToFile16(float f) { return static_cast<uint16_t>(FloatToUnit(f, 65535)); }
inline uint16_t FloatToHost16(float f) { return static_cast<uint16_t>(FloatToUnit(f, 32768)); }

// Where red, green, blue and alpha sit among a file pixel's channels; alpha
// -1 means the file has none and the host gets full alpha.
struct ChannelMap {
    int channels = 4;
    int r = 0, g = 1, b = 2, a = 3;
};
// The map for `channels` interleaved channels with alpha at `alpha` (or -1):
// one channel is grey, two are grey and alpha, three or more start with RGB.
ChannelMap MapChannels(int channels, int alpha);

// One row of `width` file pixels (interleaved `map.channels` samples of kind
// `sample`, native byte order) into one row of host pixels (A, R, G, B) at
// `depth`.
void FileRowToHost(const void* src, Sample sample, const ChannelMap& map, A_long width,
                   ohost::Depth depth, void* dst);
// One row of host pixels at `depth` into interleaved R, G, B[, A] samples
// of kind `sample`; alpha is written when `with_alpha`.
void HostRowToFile(const void* src, ohost::Depth depth, A_long width, Sample sample,
                   bool with_alpha, void* dst);

}  // namespace quorvel
