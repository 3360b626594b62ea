#include "tools/quorvel/read/dpx_rows.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace quorvel {

namespace {

// The `bytes`-byte number at `at`, most significant byte first when `big`.
uint32_t Number(const uint8_t* b, int bytes, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{b[i]} << (8 * (big ? bytes - 1 - i : i));
    return v;
}

}  // namespace

bool MendDpxRowEnds(const std::string& file, const OIIO::ImageSpec& spec, uint16_t* pixels)
{
    const int64_t datums = int64_t{spec.width} * spec.nchannels;
    // One channel: OpenImageIO reorders the samples of each word of its own
    // accord; three or four with no sample over: nothing is left out.
    if (spec.nchannels < 2 || datums % 3 != 1) return true;
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    uint8_t h[820] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    const bool big = h[0] == 'S' && h[1] == 'D' && h[2] == 'P' && h[3] == 'X';
    if (!big && !(h[0] == 'X' && h[1] == 'P' && h[2] == 'D' && h[3] == 'S')) return false;
    // The first image element: bit size, packing, encoding, data offset,
    // end-of-line padding.
    const uint32_t bits = h[803], packing = Number(h + 804, 2, big),
                   encoding = Number(h + 806, 2, big);
    if (bits != 10 || (packing != 1 && packing != 2) || encoding != 0) return true;
    uint32_t offset = Number(h + 808, 4, big);
    if (offset == 0 || offset == 0xffffffffu) offset = Number(h + 4, 4, big);
    uint32_t pad = Number(h + 812, 4, big);
    if (pad == 0xffffffffu) pad = 0;
    // Method A puts a word's first sample in bits 31-22, method B in 29-20.
    const int shift = packing == 1 ? 22 : 20;
    const int64_t words = (datums + 2) / 3, row_bytes = words * 4 + pad;
    for (int64_t y = 0; y < spec.height; ++y) {
        uint8_t word[4];
        in.seekg(static_cast<std::streamoff>(offset + y * row_bytes + (words - 1) * 4));
        if (!in.read(reinterpret_cast<char*>(word), 4)) return false;
        const uint32_t v = (Number(word, 4, big) >> shift) & 0x3ff;
        // Widened as OpenImageIO widens the others: the ten bits repeated.
        pixels[(y + 1) * datums - 1] = static_cast<uint16_t>(v << 6 | v >> 4);
    }
    return true;
}

}  // namespace quorvel
