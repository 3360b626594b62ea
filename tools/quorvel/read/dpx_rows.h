// The row ends OpenImageIO leaves out of some 10-bit DPX files.
//
// DPX stores 10-bit samples three to a 32-bit word, each row starting on a
// word of its own ("filled", methods A and B), so a row whose samples leave
// one over ends with a word holding that one sample: RGBA at a width one
// more than a multiple of three (100, 640, 1024, 4096), grey and alpha at
// one two more. OpenImageIO 2.4 reads each such row a word short, and the
// row's last sample comes back as 0 (an RGBA file's last column turns
// transparent), whoever wrote the file; FFmpeg and the standard read the
// word. Those samples are put in here from the file's own words.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>

namespace quorvel {

// `pixels` as OpenImageIO read `file` (`spec`) into 16-bit samples, with the
// last sample of each row read from the file when the file is such a 10-bit
// DPX. False when the file could not be read for it (the samples are then
// as OpenImageIO left them).
bool MendDpxRowEnds(const std::string& file, const OIIO::ImageSpec& spec, uint16_t* pixels);

}  // namespace quorvel
