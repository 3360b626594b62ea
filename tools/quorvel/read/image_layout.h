// Where a frame's picture lies in an image file, as OpenImageIO describes
// the file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

namespace quorvel {

// Where a frame's picture comes from in its file: which channels are red,
// green, blue and alpha, and where the stored pixels (the data window) sit
// in the picture (the display window).
struct ImageLayout {
    int width = 0, height = 0;  // the display window
    int origin_x = 0, origin_y = 0;
    bool by_name = false;  // OpenEXR: channels found by name; otherwise by position
    int r = 0, g = 1, b = 2, a = -1;
};

// OpenEXR files name their channels and may hold several layers ("A, Z,
// diffuse.R, diffuse.G, diffuse.B"): the picture is the R, G, B and A of
// the chosen layer, never channels taken by position. The display window is
// the picture; the data window may cover only part of it.
bool DescribeLayout(const std::string& file, const OIIO::ImageSpec& spec,
                    const std::string& layer, ImageLayout* out, std::string* error);

}  // namespace quorvel
