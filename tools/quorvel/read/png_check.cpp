/*
 * Loads a whole PNG file into memory and walks its chunks from the signature to IEND, comparing
 * stored and computed CRCs. Along the way it notes whether the pixels are plain RGB or RGBA.
 * Success means IEND was reached; bytes after it are kept but not examined.
 */
#include "tools/quorvel/read/png_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace quorvel {

namespace {

// The CRC of a PNG chunk.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    // Built once, on first use. Entry 128, for example, shifts down to 1 in seven steps, and the
    // eighth makes it 0xEDB88320.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace

bool CheckPng(const std::string& file, PngFile* png, std::string* error)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<uint8_t>& bytes = png->bytes;
    // The file is opened at its end, so tellg gives its size. A failed open gives -1, clamped to
    // 0, and the empty buffer then fails the signature test.
    bytes.assign(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        *error = "cannot read " + file + ": not a PNG file";
        return false;
    }
    auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | uint32_t{bytes[at + 3]};
    };
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const size_t length = be32(at);
        // The loop condition keeps this subtraction from wrapping, so a huge declared length
        // cannot pass.
        if (length > bytes.size() - at - 12) break;  // cut short
        // The CRC covers type and data but not the length field. With IHDR at 8 and length 13, it
        // covers 17 bytes from 12, is stored at 29, and the next chunk starts at 33.
        const uint32_t crc = Crc32(bytes.data() + at + 4, length + 4, 0);
        if (crc != be32(at + 8 + length)) {
            *error = "cannot read " + file + ": the file is damaged (a chunk fails its CRC)";
            return false;
        }
        const uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            const uint8_t depth = type[4 + 8], colour = type[4 + 9];
            png->plain = (depth == 8 || depth == 16) && (colour == 2 || colour == 6);
        }
        // Transparency given by a tRNS chunk rules out plain, even when IHDR allowed it.
        if (std::memcmp(type, "tRNS", 4) == 0) png->plain = false;
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    *error = "cannot read " + file + ": the file is truncated";
    return false;
}

}  // namespace quorvel
