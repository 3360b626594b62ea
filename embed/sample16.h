// 16-bit samples (white 65535) and the host's 16-bit range (white 32768):
// to nearest both ways, never a tie (65535 is odd), so that every host
// value 0..32768 survives the trip. The quorvel command maps 16-bit files
// with these, and the GStreamer filter its 16-bit buffers, so a frame has
// the same host values in both.
#pragma once

#include <cstdint>

namespace quorvel_embed {

inline uint16_t File16ToHost16(uint16_t v)
{
    return static_cast<uint16_t>((uint32_t{v} * 32768u + 32767u) / 65535u);
}
// Host values above white (the host never makes them) saturate at 65535.
inline uint16_t Host16ToFile16(uint16_t h)
{
    if (h >= 32768) return 65535;
    return static_cast<uint16_t>((uint32_t{h} * 65535u + 16384u) / 32768u);
}

}  // namespace quorvel_embed
