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
constexpr uint64_t kDeflate = 1032;     // 258-byte matches in two bits each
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

// The `bytes`-byte number at `at`, most significant byte first when `big`.
uint64_t Number(const std::string& b, size_t at, int bytes, bool big)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= uint64_t{static_cast<uint8_t>(b[at + i])} << (8 * (big ? bytes - 1 - i : i));
    }
    return v;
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
    const uint64_t width = Number(h, 16, 4, true), height = Number(h, 20, 4, true);
    const uint64_t bits = Number(h, 24, 1, true), colour = Number(h, 25, 1, true);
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
    const uint64_t samples =
        photometric == 3 || photometric == 6 ? 1 : static_cast<uint64_t>(spec.nchannels);
    const uint64_t bits = static_cast<uint64_t>(
        spec.get_int_attribute("oiio:BitsPerSample", static_cast<int>(spec.format.size() * 8)));
    claim->pixel_bytes = StoredBytes(static_cast<uint64_t>(spec.width),
                                     static_cast<uint64_t>(spec.height), samples, bits);
    switch (spec.get_int_attribute("tiff:Compression", 1)) {
        case 1: claim->ratio = 1; break;  // none
        case 8:
        case 32946: claim->ratio = kDeflate; break;
        case 5: claim->ratio = 4096; break;    // LZW: a 12-bit code for a string of under 4096
        case 32773: claim->ratio = 64; break;  // PackBits: 128 bytes from 2
        default: claim->ratio = kUnbounded;
    }
    return true;
}

// OpenEXR: the data window's channels, under the file's compression.
bool ExrClaim(const OIIO::ImageSpec& spec, Claim* claim)
{
    uint64_t pixel = 0;
    for (int c = 0; c < spec.nchannels; ++c) pixel += spec.channelformat(c).size();
    claim->pixel_bytes =
        static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height) * pixel;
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
    const bool big = h.compare(0, 4, "SDPX") == 0;
    if (h.size() < 808 || (!big && h.compare(0, 4, "XPDS") != 0)) return false;
    const uint64_t bits = Number(h, 803, 1, big), encoding = Number(h, 806, 2, big);
    claim->offset = Number(h, 4, 4, big);
    claim->file_size = Number(h, 16, 4, big);
    claim->pixel_bytes =
        StoredBytes(static_cast<uint64_t>(spec.width), static_cast<uint64_t>(spec.height),
                    static_cast<uint64_t>(spec.nchannels), bits ? bits : 8);
    claim->ratio = encoding == 0 ? 1 : kUnbounded;
    return true;
}

}  // namespace

bool CheckDeclaredSize(const std::string& file, const OIIO::ImageSpec& spec, std::string* error)
{
    const std::string ext = ExtensionOf(file);
    Claim claim;
    const bool known = ext == ".png"                     ? PngClaim(file, &claim)
                       : ext == ".tif" || ext == ".tiff" ? TiffClaim(spec, &claim)
                       : ext == ".exr"                   ? ExrClaim(spec, &claim)
                       : ext == ".dpx"                   ? DpxClaim(file, spec, &claim)
                                                         : false;
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (!known || ec) return true;
    if (claim.file_size > size) {
        *error = "cannot read " + ShownName(file) + ": the file is cut short (" +
                 std::to_string(size) + " of the " + std::to_string(claim.file_size) +
                 " bytes its header gives)";
        return false;
    }
    const uint64_t stored = size > claim.offset ? size - claim.offset : 0;
    if (claim.pixel_bytes / claim.ratio > stored) {
        *error = "cannot read " + ShownName(file) + ": its header claims " +
                 std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                 " pixels, more than its " + std::to_string(size) + " bytes can hold";
        return false;
    }
    return true;
}

}  // namespace quorvel
