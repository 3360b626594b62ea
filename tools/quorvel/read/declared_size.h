// Whether an image file's bytes can hold the pixels its header declares.
//
// A damaged or hostile header can claim any picture size, and a frame of
// that size is allocated before the first pixel is decoded: 179 bytes of
// PNG claiming 16000 x 16000 would cost gigabytes and half a minute before
// the decoder ran out of data. No compression makes data out of nothing,
// though: deflate (PNG, zip TIFF and OpenEXR) stands for at most 1032
// bytes per byte it stores, uncompressed TIFF and DPX store every byte,
// and every other method has a bound of its own. A file whose declared
// pixels could not come out of its bytes is refused before anything is
// allocated for it; a large frame that really is that small (a flat
// 16384 x 16384 PNG) is not. A DPX file shorter than the size its header
// gives is cut short, and refused as such.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

namespace quorvel {

// For a PNG, TIFF, OpenEXR or DPX `file` opened as `spec`; true for any
// other. False with a one-line reason naming the file.
bool CheckDeclaredSize(const std::string& file, const OIIO::ImageSpec& spec, std::string* error);

}  // namespace quorvel
