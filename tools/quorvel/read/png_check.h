// The check a PNG file gets before any library reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// What the checked file's chunks say about its pixels.
struct PngFile {
    std::vector<uint8_t> bytes;
    bool plain = false;  // 8 or 16-bit RGB or RGBA, no palette, no colour key
};

// libpng prints its own line on stderr before OpenImageIO sees a damaged
// file, so PNG files are checked first: every chunk complete, its CRC right,
// and the file ending in IEND. Reads the whole file into `png`; false with
// a one-line reason when it fails the check.
bool CheckPng(const std::string& file, PngFile* png, std::string* error);

}  // namespace quorvel
