/*
 * Turns an opened file's spec into picture size, origin and channel indices, searching by name for
 * OpenEXR only. The layout is built in a local and copied to `out` on success, so a failure sets
 * `error` and leaves `out` as it was.
 */
#include "tools/quorvel/read/image_layout.h"

#include "tools/quorvel/files/extensions.h"

namespace quorvel {

bool DescribeLayout(const std::string& file, const OIIO::ImageSpec& spec,
                    const std::string& layer, ImageLayout* out, std::string* error)
{
    ImageLayout l;
    // The channel indices keep their defaults here whatever the channel count; ImageSequenceReader
    // maps channels by position when by_name is false.
    if (ExtensionOf(file) != ".exr") {
        l.width = spec.width;
        l.height = spec.height;
        *out = l;
        return true;
    }
    l.by_name = true;
    l.width = spec.full_width;
    l.height = spec.full_height;
    l.origin_x = spec.full_x;
    l.origin_y = spec.full_y;
    const std::string prefix = layer.empty() ? "" : layer + ".";
    // Exact, case-sensitive match: the first channel's index, or -1.
    auto find = [&](const std::string& name) {
        for (int c = 0; c < spec.nchannels; ++c) {
            if (spec.channel_name(c) == name) return c;
        }
        return -1;
    };
    l.r = find(prefix + "R");
    l.g = find(prefix + "G");
    l.b = find(prefix + "B");
    l.a = find(prefix + "A");
    // A layer without its own alpha takes the file's (renderers write one
    // coverage for every layer).
    if (l.a < 0) l.a = find("A");
    // A luminance image is grey.
    const int y = find(prefix + "Y");
    // Y stands in only when all three colours are absent; R and Y without G still fails below. A
    // missing alpha is no error: l.a stays -1.
    if (l.r < 0 && l.g < 0 && l.b < 0 && y >= 0) l.r = l.g = l.b = y;
    if (l.r < 0 || l.g < 0 || l.b < 0) {
        std::string names, layers;
        for (int c = 0; c < spec.nchannels; ++c) {
            const std::string name = spec.channel_name(c);
            names += (c ? ", " : "") + name;
            // The last dot splits the name, so "a.b.R" offers layer "a.b", while a bare "R" offers
            // none.
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && name.compare(dot, std::string::npos, ".R") == 0) {
                layers += (layers.empty() ? "" : ", ") + name.substr(0, dot);
            }
        }
        *error = "cannot use " + file + ": it has no " +
                 (layer.empty() ? std::string("R, G and B channels")
                                : prefix + "R, " + prefix + "G and " + prefix + "B") +
                 " (its channels: " + names + ")";
        if (!layers.empty()) *error += "; choose a layer with --exr-layer: " + layers;
        return false;
    }
    *out = l;
    return true;
}

}  // namespace quorvel
