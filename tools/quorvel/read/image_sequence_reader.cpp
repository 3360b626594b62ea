// Image sequences through OpenImageIO: PNG, TIFF, OpenEXR and DPX.
//
// Pixel values pass unchanged: alpha is never associated or dissociated
// (OpenImageIO would premultiply unassociated PNG and TIFF data on reading
// and divide it out on writing; the "oiio:UnassociatedAlpha" hint turns both
// off), and no colour space is converted.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/sequence_files.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/read/image_sequence_reader.h"
#include "tools/quorvel/read/png_rows.h"
#include "tools/quorvel/write/image_sequence_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text.empty() ? "the file is damaged or truncated" : text;
}

// libpng prints its own line on stderr before OpenImageIO sees a damaged
// file, so PNG files are checked first: every chunk complete, its CRC right,
// and the file ending in IEND.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc)
{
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

// What the checked file's chunks say about its pixels.
struct PngFile {
    std::vector<uint8_t> bytes;
    bool plain = false;  // 8 or 16-bit RGB or RGBA, no palette, no colour key
};

bool CheckPng(const std::string& file, PngFile* png, std::string* error)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<uint8_t>& bytes = png->bytes;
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
        if (length > bytes.size() - at - 12) break;  // cut short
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
        if (std::memcmp(type, "tRNS", 4) == 0) png->plain = false;
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    *error = "cannot read " + file + ": the file is truncated";
    return false;
}

ohost::Depth NativeDepth(OIIO::TypeDesc format)
{
    if (format.basetype == OIIO::TypeDesc::UINT8 || format.basetype == OIIO::TypeDesc::INT8) {
        return ohost::Depth::k8;
    }
    if (format.is_floating_point()) return ohost::Depth::kFloat;
    return ohost::Depth::k16;
}

// The sample kind a file is read as: its own where we have one, else the
// nearest wider one (OpenImageIO converts).
Sample ReadKind(OIIO::TypeDesc format)
{
    switch (NativeDepth(format)) {
        case ohost::Depth::k8: return Sample::kU8;
        case ohost::Depth::k16: return Sample::kU16;
        case ohost::Depth::kFloat: return Sample::kF32;
    }
    return Sample::kF32;
}

OIIO::TypeDesc TypeOf(Sample s)
{
    switch (s) {
        case Sample::kU8: return OIIO::TypeDesc::UINT8;
        case Sample::kU16: return OIIO::TypeDesc::UINT16;
        case Sample::kF32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

// Does `name` hold a frame number written by `pattern` (the name part)?
bool MatchNumber(const std::string& name, const std::string& prefix, const std::string& suffix,
                 int width, int64_t* number)
{
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // printf pads to `width` and never writes more leading zeros than that.
    if (digits.size() < static_cast<size_t>(std::max(width, 1))) return false;
    if (digits.size() > static_cast<size_t>(std::max(width, 1)) && digits[0] == '0') return false;
    *number = std::stoll(digits);
    return true;
}

// Where a frame's picture comes from in its file: which channels are red,
// green, blue and alpha, and where the stored pixels (the data window) sit
// in the picture (the display window).
struct Layout {
    int width = 0, height = 0;  // the display window
    int origin_x = 0, origin_y = 0;
    bool by_name = false;  // OpenEXR: channels found by name; otherwise by position
    int r = 0, g = 1, b = 2, a = -1;
};

// OpenEXR files name their channels and may hold several layers ("A, Z,
// diffuse.R, diffuse.G, diffuse.B"): the picture is the R, G, B and A of
// the chosen layer, never channels taken by position. The display window is
// the picture; the data window may cover only part of it.
bool Describe(const std::string& file, const OIIO::ImageSpec& spec, const std::string& layer,
              Layout* out, std::string* error)
{
    Layout l;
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
    if (l.r < 0 && l.g < 0 && l.b < 0 && y >= 0) l.r = l.g = l.b = y;
    if (l.r < 0 || l.g < 0 || l.b < 0) {
        std::string names, layers;
        for (int c = 0; c < spec.nchannels; ++c) {
            const std::string name = spec.channel_name(c);
            names += (c ? ", " : "") + name;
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

class ImageSequenceReader : public FrameReader {
public:
    bool Open(const std::string& input, const ReadOptions& options, std::string* error)
    {
        layer_ = options.exr_layer;
        std::string why;
        const Pattern pattern = ParsePattern(input, &why);
        if (!why.empty()) {
            *error = why;
            return false;
        }
        if (pattern.valid) {
            if (!List(pattern, input, error)) return false;
        } else {
            // A single image: its name with %% read as %.
            std::error_code ec;
            if (!fs::exists(pattern.prefix, ec)) {
                *error = "cannot read " + input + ": no such file";
                return false;
            }
            info_.files.push_back(pattern.prefix);
        }
        info_.frame_count = static_cast<A_long>(info_.files.size());
        info_.rate = options.fps;
        info_.is_sequence = true;

        // The first frame decides size, channels and native depth.
        auto in = OpenFrame(0, error);
        if (!in) return false;
        const OIIO::ImageSpec& spec = in->spec();
        if (spec.width < 1 || spec.height < 1 || spec.depth > 1) {
            *error = "cannot read " + info_.files[0] + ": not a flat 2D image";
            return false;
        }
        Layout layout;
        if (!Describe(info_.files[0], spec, layer_, &layout, error)) return false;
        if (layout.width < 1 || layout.height < 1) {
            *error = "cannot read " + info_.files[0] + ": its display window is empty";
            return false;
        }
        info_.width = layout.width;
        info_.height = layout.height;
        info_.origin_x = layout.origin_x;
        info_.origin_y = layout.origin_y;
        info_.native_depth = NativeDepth(spec.format);
        in.reset();
        // Every frame's header now, so a sequence is refused or accepted the
        // same whichever frames the controls happen to read.
        for (A_long k = 1; k < info_.frame_count; ++k) {
            const std::string& file = info_.files[k];
            OIIO::ImageSpec config;
            config.attribute("oiio:UnassociatedAlpha", 1);
            auto other = OIIO::ImageInput::open(file, &config);
            if (!other) {
                *error = "cannot read " + file + ": " + OneLine(OIIO::geterror());
                return false;
            }
            if (!Check(file, other->spec(), &layout, error)) return false;
        }
        return true;
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return true; }

    bool Read(A_long index, ohost::World* out, std::string* error) override
    {
        PngFile png;
        auto in = OpenFrame(index, error, &png);
        if (!in) return false;
        const std::string& file = info_.files[index];
        const OIIO::ImageSpec& spec = in->spec();
        Layout layout;
        if (!Check(file, spec, &layout, error)) return false;
        // OpenEXR channels may differ in type; they are all read as floats.
        const Sample kind = layout.by_name ? Sample::kF32 : ReadKind(spec.format);
        const int channels = spec.nchannels;
        if (channels < 1) {
            *error = "cannot use " + file + ": it has no channels";
            return false;
        }
        const ChannelMap map = MapChannels(channels, spec.alpha_channel);
#ifdef QUORVEL_HAVE_FFMPEG
        // Plain RGB(A) PNG files through libavcodec, row by row into the
        // host's frame: the same values, five times quicker than
        // OpenImageIO's reader, which decodes into a buffer of its own for
        // every file. Anything else, or a file libavcodec finds fault with,
        // goes to OpenImageIO.
        if (png.plain && !layout.by_name && kind != Sample::kF32 &&
            DecodePngRows(png.bytes, spec.width, spec.height, channels, SampleBytes(kind),
                          [&](int y, const void* row) {
                              if (y < info_.height) {
                                  FileRowToHost(row, kind, map, info_.width, out->depth(),
                                                out->row(y));
                              }
                          })) {
            return true;
        }
#endif
        // Kept by the thread from frame to frame: a fresh buffer would be
        // cleared and faulted in again for every frame.
        static thread_local std::vector<uint8_t> pixels;
        pixels.resize(static_cast<size_t>(spec.width) * spec.height * channels * SampleBytes(kind));
        if (!in->read_image(0, 0, 0, channels, TypeOf(kind), pixels.data())) {
            *error = "cannot read " + file + ": " + OneLine(in->geterror());
            return false;
        }
        in->close();
        const size_t row_bytes = static_cast<size_t>(spec.width) * channels * SampleBytes(kind);
        if (!layout.by_name) {
            for (A_long y = 0; y < info_.height; ++y) {
                FileRowToHost(pixels.data() + row_bytes * y, kind, map, info_.width, out->depth(),
                              out->row(y));
            }
            return true;
        }
        // The data window placed on the display window: red, green, blue
        // and alpha by name, transparent black where no pixel is stored.
        const size_t bytes = SampleBytes(kind);
        std::vector<uint8_t> row(static_cast<size_t>(info_.width) * 4 * bytes);
        const float one = 1.0f;  // EXR samples are read as floats
        const int from[4] = {layout.r, layout.g, layout.b, layout.a};
        for (A_long y = 0; y < info_.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            const int64_t sy = int64_t{y} + layout.origin_y - spec.y;
            if (sy >= 0 && sy < spec.height) {
                const uint8_t* src = pixels.data() + row_bytes * static_cast<size_t>(sy);
                for (A_long x = 0; x < info_.width; ++x) {
                    const int64_t sx = int64_t{x} + layout.origin_x - spec.x;
                    if (sx < 0 || sx >= spec.width) continue;
                    uint8_t* dst = &row[static_cast<size_t>(x) * 4 * bytes];
                    for (int c = 0; c < 4; ++c) {
                        if (from[c] < 0) {
                            std::memcpy(dst + c * bytes, &one, bytes);
                        } else {
                            std::memcpy(
                                dst + c * bytes,
                                src + (static_cast<size_t>(sx) * channels + from[c]) * bytes,
                                bytes);
                        }
                    }
                }
            }
            FileRowToHost(row.data(), kind, MapChannels(4, 3), info_.width, out->depth(),
                          out->row(y));
        }
        return true;
    }

private:
    // `png`, when given, keeps a PNG file's bytes as checked.
    std::unique_ptr<OIIO::ImageInput> OpenFrame(A_long index, std::string* error,
                                                PngFile* png = nullptr) const
    {
        const std::string& file = info_.files[index];
        std::error_code ec;
        PngFile checked;
        if (!png) png = &checked;
        if (ExtensionOf(file) == ".png" && fs::is_regular_file(file, ec) &&
            !CheckPng(file, png, error)) {
            return nullptr;
        }
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(file, &config);
        if (!in) {
            if (!fs::exists(file, ec)) {
                *error = "cannot read " + file + ": no such file";
            } else {
                *error = "cannot read " + file + ": " + OneLine(OIIO::geterror());
            }
        }
        return in;
    }

    bool List(const Pattern& pattern, const std::string& input, std::string* error)
    {
        const fs::path prefix_path(pattern.prefix);
        const fs::path folder = prefix_path.has_filename() ? prefix_path.parent_path() : prefix_path;
        const std::string name_prefix = prefix_path.has_filename() ? prefix_path.filename().string() : "";
        if (pattern.suffix.find_first_of("/\\") != std::string::npos) {
            *error = "the frame number in " + input + " must be in the file name";
            return false;
        }
        std::map<int64_t, std::string> found;
        std::error_code ec;
        fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
        if (ec) {
            *error = "cannot read " + input + ": " + ec.message();
            return false;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            int64_t number = 0;
            const std::string name = it->path().filename().string();
            if (MatchNumber(name, name_prefix, pattern.suffix, pattern.width, &number)) {
                found[number] = (folder / name).string();
            }
        }
        if (found.empty()) {
            *error = "cannot read " + input + ": no files match it";
            return false;
        }
        const int64_t first = found.begin()->first, last = found.rbegin()->first;
        if (last - first + 1 != static_cast<int64_t>(found.size())) {
            int64_t missing = first;
            while (found.count(missing)) ++missing;
            *error = "cannot read " + input + ": frame " + pattern.Format(missing) +
                     " is missing from the sequence " + std::to_string(first) + "-" +
                     std::to_string(last);
            return false;
        }
        if (last > INT32_MAX || first < 0) {
            *error = "cannot read " + input + ": frame numbers outside 0-2147483647";
            return false;
        }
        info_.first_number = static_cast<A_long>(first);
        for (auto& entry : found) info_.files.push_back(entry.second);
        return true;
    }

    // Frame `file` against the first: the same picture size and the channels
    // the picture needs.
    bool Check(const std::string& file, const OIIO::ImageSpec& spec, Layout* layout,
               std::string* error) const
    {
        if (!Describe(file, spec, layer_, layout, error)) return false;
        if (layout->width != info_.width || layout->height != info_.height) {
            *error = "cannot use " + file + ": it is " + std::to_string(layout->width) + "x" +
                     std::to_string(layout->height) + ", the sequence starts at " +
                     std::to_string(info_.width) + "x" + std::to_string(info_.height);
            return false;
        }
        return true;
    }

    ClipInfo info_;
    std::string layer_;
};

// The file sample kind for a render depth, by format.
Sample WriteKind(const std::string& ext, ohost::Depth depth)
{
    if (ext == ".exr") return Sample::kF32;
    if (depth == ohost::Depth::k8) return Sample::kU8;
    if (depth == ohost::Depth::kFloat && (ext == ".tif" || ext == ".tiff")) return Sample::kF32;
    return Sample::kU16;  // PNG and DPX hold no float
}

class ImageSequenceWriter : public FrameWriter {
public:
    ImageSequenceWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : files_(pattern, path, info),
          ext_(ExtensionOf(path)),
          kind_(WriteKind(ext_, info.depth)),
          origin_x_(info.origin_x),
          origin_y_(info.origin_y)
    {
    }

    bool Write(A_long k, const ohost::World& frame, std::string* error) override
    {
        const std::string final_name = files_.Final(k), temporary = files_.Temporary(k);
        auto out = OIIO::ImageOutput::create(final_name);
        if (!out) {
            *error = "cannot write " + final_name + ": " + OneLine(OIIO::geterror());
            return false;
        }
        OIIO::ImageSpec spec(frame.width(), frame.height(), 4, TypeOf(kind_));
        spec.alpha_channel = 3;
        if (ext_ == ".exr") {
            // The picture keeps its place.
            spec.x = spec.full_x = origin_x_;
            spec.y = spec.full_y = origin_y_;
        }
        spec.attribute("oiio:UnassociatedAlpha", 1);
        if (ext_ == ".exr") spec.attribute("compression", "zip");
        if (ext_ == ".tif" || ext_ == ".tiff") spec.attribute("compression", "zip");

        const size_t row_bytes = static_cast<size_t>(frame.width()) * 4 * SampleBytes(kind_);
        std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(frame.height()));
        for (A_long y = 0; y < frame.height(); ++y) {
            HostRowToFile(frame.row(y), frame.depth(), frame.width(), kind_, true,
                          pixels.data() + row_bytes * y);
        }
        bool ok = out->open(temporary, spec);
        files_.Written(k);  // from here on a failure must remove it
        ok = ok && out->write_image(TypeOf(kind_), pixels.data());
        ok = out->close() && ok;
        if (!ok) {
            *error = "cannot write " + final_name + ": " + OneLine(out->geterror());
            return false;
        }
        return true;
    }

    bool Ordered() const override { return false; }
    bool Commit(std::string* error) override { return files_.Commit(error); }
    std::vector<FinishedFile> Finished() const override { return files_.Finished(); }
    std::vector<std::string> Targets() const override { return files_.Targets(); }
    std::string Format() const override
    {
        std::string name = ext_ == ".png"   ? "PNG"
                           : ext_ == ".exr" ? "OpenEXR"
                           : ext_ == ".dpx" ? "DPX"
                                            : "TIFF";
        const char* bits = kind_ == Sample::kU8    ? "8-bit"
                           : kind_ == Sample::kU16 ? "16-bit"
                                                   : "float";
        return std::string(bits) + " RGBA " + name;
    }

private:
    SequenceFiles files_;
    std::string ext_;
    Sample kind_;
    int origin_x_, origin_y_;
};

}  // namespace

std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, const ReadOptions& options,
                                               std::string* error)
{
    auto reader = std::make_unique<ImageSequenceReader>();
    if (!reader->Open(input, options, error)) return nullptr;
    return reader;
}

std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string*)
{
    return std::make_unique<ImageSequenceWriter>(pattern, path, info);
}

}  // namespace quorvel
