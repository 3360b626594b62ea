// The quick way to a plain PNG file's rows: libavcodec's decoder (builds
// with FFmpeg only).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel {

// Decodes a whole PNG file held in memory and hands its rows over in order,
// top first, as `channels` (3 or 4) interleaved samples of `sample_bytes`
// (1 or 2) each in native byte order; each row is valid only during its
// call. False, with nothing to say and no row handed over, when the file is
// not exactly that or the decoder finds fault with it: the caller then
// reads it another way.
bool DecodePngRows(const std::vector<uint8_t>& file, int width, int height, int channels,
                   int sample_bytes, const std::function<void(int y, const void* row)>& take);

}  // namespace quorvel
