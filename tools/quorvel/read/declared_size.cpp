#include "tools/quorvel/read/declared_size.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/shown_names.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// At most how many bytes of pixels one stored byte can stand for.
constexpr uint64_t kDeflate = 1032;    // 258-byte matches in two bits each
constexpr uint64_t kUnbounded = 65536;  // methods without a simple bound (PIZ, DWA, CCITT...)

// What a header says: the least number of bytes its pixels take before
// compression, and the most a stored byte can stand for under the file's
// compression. `offset`: bytes before the pixels (DPX).
struct Claim {
    uint64_t pixel_bytes = 0;
    uint64_t ratio = 1;
    uint64_t offset = 0;
    uint64_t file_size = 0;  // the size the header gives the file (DPX), or 0
};

std::string Head(const std::string& file, size_t size)
{
    std::string bytes(size, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

uint32_t Be32(const std::string& b, size_t at)
{
    return uint32_t{static_cast<uint8_t>(b[at])} << 24 | uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

uint64_t StoredBytes(uint64_t width, uint64_t height, uint64_t samples, uint64_t bits)
{
    return (width * height * samples * bits + 7) / 8;
}

// PNG: rows of filter byte and samples, all through deflate.
bool PngClaim(const std::string& file, Claim* claim)
{
    const std::string h = Head(file, 29);
    if (h.size() < 29 || h.compare(12, 4, "IHDR") != 0) return false;
    const uint64_t width = Be32(h, 16), height = Be32(h, 20);
    const uint64_t bits = static_cast<uint8_t>(h[24]), colour = static_cast<uint8_t>(h[25]);
    const uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    claim->pixel_bytes = height * (1 + (width * samples * bits + 7) / 8);
    claim->ratio = kDeflate;
    return true;
}

// TIFF: the samples as stored (an index per pixel for a palette, at least
// the luma of YCbCr), under the file's compression.
bool TiffClaim(const OIIO::ImageSpec& spec, Claim* claim)
{
    const int photometric = spec.get_int_attribute("tiff:PhotometricInterpretation", 2);
    const uint64_t samples = photometric == 3 || photometric == 6 ? 1 : static_cast<uint64_t>(spec.nchannels);
    const uint64_t bits = static_cast<uint64_t>(
        spec.get_int_attribute("oiio:BitsPerSample", static_cast<int>(spec.format.size() * 8)));
    claim->pixel_bytes = StoredBytes(static_cast<uint64_t>(spec.width), static_cast<uint64_t>(spec.height), samples, bits);
    switch (spec.get_int_attribute("tiff:Compression", 1)) {
        case 1: claim->ratio = 1; break;                  // none
        case 8: case 32946: claim->ratio = kDeflate; break;
        case 5: claim->ratio = 4096; break;               // LZW: a 12-bit code for a string of under 4096
        case 32773: claim->ratio = 64; break;             // PackBits: 128 bytes from 2
        default: claim->ratio = kUnbounded;
    }
    return true;
}

// OpenEXR: the data window's channels, under the file's compression.
bool ExrClaim(const OIIO::ImageSpec& spec, Claim* claim)
{
    uint64_t pixel = 0;
    for (int c = 0; c < spec.nchannels; ++c) pixel += spec.channelformat(c).size();
    claim->pixel_bytes = static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height) * pixel;
    const std::string compression = spec.get_string_attribute("compression", "none");
    if (compression == "none") {
        claim->ratio = 1;
    } else if (compression == "rle") {
        claim->ratio = 64;  // 128 bytes from 2
    } else if (compression == "zip" || compression == "zips") {
        claim->ratio = kDeflate;
    } else if (compression == "pxr24") {
        claim->ratio = kDeflate * 4 / 3;  // floats cut to 24 bits, then deflate
    } else if (compression == "b44" || compression == "b44a") {
        claim->ratio = 11;  // a flat block of 16 halves in 3 bytes
    } else {
        claim->ratio = kUnbounded;
    }
    return true;
}

// DPX: the header's own byte counts (pixels are stored whole unless run
// length coded).
bool DpxClaim(const std::string& file, const OIIO::ImageSpec& spec, Claim* claim)
{
    const std::string h = Head(file, 808);
    if (h.size() < 808 || (h.compare(0, 4, "SDPX") != 0 && h.compare(0, 4, "XPDS") != 0)) return false;
    const bool big = h[0] == 'S';
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(h[at + i])} << (8 * (big ? 3 - i : i));
        return v;
    };
    const uint16_t encoding = static_cast<uint16_t>(big ? static_cast<uint8_t>(h[806]) << 8 | static_cast<uint8_t>(h[807])
                                                        : static_cast<uint8_t>(h[807]) << 8 | static_cast<uint8_t>(h[806]));
    const uint64_t bits = static_cast<uint8_t>(h[803]);
    claim->offset = u32(4);
    claim->file_size = u32(16);
    claim->pixel_bytes = StoredBytes(static_cast<uint64_t>(spec.width), static_cast<uint64_t>(spec.height),
                               static_cast<uint64_t>(spec.nchannels), bits ? bits : 8);
    claim->ratio = encoding == 0 ? 1 : kUnbounded;
    return true;
}

}  // namespace

bool CheckDeclaredSize(const std::string& file, const OIIO::ImageSpec& spec, std::string* error)
{
    const std::string ext = ExtensionOf(file);
    Claim claim;
    const bool known = ext == ".png"                   ? PngClaim(file, &claim)
                       : ext == ".tif" || ext == ".tiff" ? TiffClaim(spec, &claim)
                       : ext == ".exr"                 ? ExrClaim(spec, &claim)
                       : ext == ".dpx"                 ? DpxClaim(file, spec, &claim)
                                                       : false;
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (!known || ec) return true;
    if (claim.file_size > size) {
        *error = "cannot read " + ShownName(file) + ": the file is cut short (" + std::to_string(size) +
                 " of the " + std::to_string(claim.file_size) + " bytes its header gives)";
        return false;
    }
    const uint64_t stored = size > claim.offset ? size - claim.offset : 0;
    if (claim.pixel_bytes / claim.ratio > stored) {
        *error = "cannot read " + ShownName(file) + ": its header claims " + std::to_string(spec.width) +
                 "x" + std::to_string(spec.height) + " pixels, more than its " + std::to_string(size) +
                 " bytes can hold";
        return false;
    }
    return true;
}

}  // namespace quorvel
