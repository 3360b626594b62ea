// Image files made byte by byte, for the tests of files that lie about
// themselves: headers that claim more pixels than the file holds, and
// large frames that really are that small once compressed.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool_tests {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// ---- PNG ----

// One chunk: length, type, data, CRC.
inline void PngChunk(Bytes* png, const char* type, const Bytes& data)
{
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const size_t typed_at = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    PutBe32(png, static_cast<uint32_t>(crc32(0, png->data() + typed_at, static_cast<uInt>(data.size() + 4))));
}

// A PNG whose header says `width` x `height` at `bits` per sample of
// colour type `colour` (2 RGB, 6 RGBA), with `idat` as its compressed data.
inline Bytes PngWith(uint32_t width, uint32_t height, uint8_t bits, uint8_t colour, const Bytes& idat)
{
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes header;
    PutBe32(&header, width);
    PutBe32(&header, height);
    header.insert(header.end(), {bits, colour, 0, 0, 0});
    PngChunk(&png, "IHDR", header);
    PngChunk(&png, "IDAT", idat);
    PngChunk(&png, "IEND", {});
    return png;
}

inline Bytes Deflated(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A real PNG of one flat colour, as small as deflate can make it: every row
// the same, filtered against the row above to zeros. Made a row at a time,
// so even 16384 x 16384 needs no frame in memory.
inline void WriteFlatPng(const std::string& path, uint32_t width, uint32_t height)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    Bytes idat;
    Bytes first(1 + static_cast<size_t>(width) * 3), rest(first.size(), 0);
    first[0] = 0;  // filter none: the colour itself
    for (uint32_t x = 0; x < width; ++x) {
        first[1 + 3 * x] = 200;
        first[2 + 3 * x] = 120;
        first[3 + 3 * x] = 40;
    }
    rest[0] = 2;  // filter up: zeros below the first row
    Bytes buffer(1 << 16);
    for (uint32_t y = 0; y < height; ++y) {
        const Bytes& row = y == 0 ? first : rest;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const Bytes png = PngWith(width, height, 8, 2, idat);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
}

// ---- TIFF ----

// A little-endian TIFF of one strip, `width` x `height`, 8-bit RGB, with
// `compression` (1 none, 8 deflate) and `strip` as the strip's bytes;
// `declared_strip_bytes` is what its StripByteCounts says (the strip's own
// size when 0).
inline Bytes TiffWith(uint32_t width, uint32_t height, uint16_t compression, const Bytes& strip,
                      uint32_t declared_strip_bytes = 0)
{
    struct Entry {
        uint16_t tag, type;  // 3 SHORT, 4 LONG
        std::vector<uint32_t> values;
    };
    const uint32_t strip_bytes = declared_strip_bytes ? declared_strip_bytes
                                                      : static_cast<uint32_t>(strip.size());
    std::vector<Entry> entries = {
        {256, 4, {width}},       {257, 4, {height}}, {258, 3, {8, 8, 8}},
        {259, 3, {compression}}, {262, 3, {2}},      {273, 4, {0}},  // strip offset: below
        {277, 3, {3}},           {278, 4, {height}}, {279, 4, {strip_bytes}},
        {284, 3, {1}},
    };
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto le = [](Bytes* out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The directory, then the values too long for an entry, then the strip.
    const uint32_t directory_end = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    Bytes extra;
    std::vector<uint32_t> extra_at(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int size = entries[i].type == 3 ? 2 : 4;
        if (entries[i].values.size() * size > 4) {
            extra_at[i] = directory_end + static_cast<uint32_t>(extra.size());
            for (uint32_t v : entries[i].values) le(&extra, v, size);
        }
    }
    entries[5].values[0] = directory_end + static_cast<uint32_t>(extra.size());
    le(&tiff, static_cast<uint32_t>(entries.size()), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const int size = e.type == 3 ? 2 : 4;
        le(&tiff, e.tag, 2);
        le(&tiff, e.type, 2);
        le(&tiff, static_cast<uint32_t>(e.values.size()), 4);
        if (extra_at[i]) {
            le(&tiff, extra_at[i], 4);
        } else {
            Bytes inline_value;
            for (uint32_t v : e.values) le(&inline_value, v, size);
            inline_value.resize(4, 0);
            tiff.insert(tiff.end(), inline_value.begin(), inline_value.end());
        }
    }
    le(&tiff, 0, 4);  // no next directory
    tiff.insert(tiff.end(), extra.begin(), extra.end());
    tiff.insert(tiff.end(), strip.begin(), strip.end());
    return tiff;
}

// ---- DPX ----

// `dpx` (a DPX file) with its picture size changed to `width` x `height`
// and nothing else: the header then claims pixels the file does not hold.
inline Bytes DpxClaiming(Bytes dpx, uint32_t width, uint32_t height)
{
    const bool big_endian = dpx.size() > 4 && dpx[0] == 'S';
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            dpx[at + (big_endian ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(772, width);   // pixels per line
    put(776, height);  // lines per image element
    return dpx;
}

// ---- OpenEXR ----

// `exr` (an OpenEXR file whose windows start at 0, 0) with both windows
// changed to `width` x `height` and nothing else.
inline Bytes ExrClaiming(Bytes exr, uint32_t width, uint32_t height)
{
    for (const std::string name : {"dataWindow", "displayWindow"}) {
        const std::string key = name + std::string(1, '\0') + "box2i" + std::string(1, '\0');
        for (size_t at = 0; at + key.size() + 20 <= exr.size(); ++at) {
            if (std::equal(key.begin(), key.end(), exr.begin() + static_cast<long>(at))) {
                // After the name, the type and the size: xMin, yMin, xMax, yMax.
                const size_t box = at + key.size() + 4;
                for (int i = 0; i < 4; ++i) {
                    exr[box + 8 + i] = static_cast<uint8_t>((width - 1) >> (8 * i));
                    exr[box + 12 + i] = static_cast<uint8_t>((height - 1) >> (8 * i));
                }
                break;
            }
        }
    }
    return exr;
}

}  // namespace tool_tests
