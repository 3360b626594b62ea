// Image sequences through OpenImageIO, in: PNG, TIFF, OpenEXR and DPX, and
// plain PNG through libavcodec when the build has it (read/png_rows.h).
//
// Pixel values pass unchanged: alpha is never associated (OpenImageIO would
// premultiply unassociated PNG and TIFF data; the "oiio:UnassociatedAlpha"
// hint turns that off), and no colour space is converted.
#include "tools/quorvel/read/image_sequence_reader.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/input_file.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/footage/timecode.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/oiio/oiio_common.h"
#include "tools/quorvel/read/declared_size.h"
#include "tools/quorvel/read/dpx_rows.h"
#include "tools/quorvel/read/image_layout.h"
#include "tools/quorvel/read/png_check.h"
#include "tools/quorvel/read/png_rows.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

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
        if (!ListFiles(input, pattern, options, error)) return false;
        info_.frame_count = static_cast<A_long>(info_.files.size());
        info_.rate = options.fps;
        info_.is_sequence = true;
        return DescribeFirst(error) && CheckOthers(error);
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
        ImageLayout layout;
        if (!Check(file, spec, &layout, error)) return false;
        // OpenEXR channels may differ in type; they are all read as floats.
        const Sample kind = layout.by_name ? Sample::kF32 : ReadKind(spec.format);
        if (spec.nchannels < 1) {
            *error = "cannot use " + ShownName(file) + ": it has no channels";
            return false;
        }
        if (png.plain && !layout.by_name && kind != Sample::kF32 &&
            ReadPngRows(png, spec, kind, out)) {
            return true;
        }
        // Kept by the thread from frame to frame: a fresh buffer would be
        // cleared and faulted in again for every frame.
        static thread_local std::vector<uint8_t> pixels;
        pixels.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels *
                      SampleBytes(kind));
        const bool read = in->read_image(0, 0, 0, spec.nchannels, TypeOf(kind), pixels.data());
        // A decoder that ran out of data may fill the rest with black and
        // say so only in its error text (a TIFF cut short does).
        const std::string problem = in->geterror();
        if (!read || !problem.empty()) {
            *error = "cannot read " + ShownName(file) + ": " + OneLine(problem);
            return false;
        }
        in->close();
        if (ExtensionOf(file) == ".dpx" && kind == Sample::kU16 &&
            !MendDpxRowEnds(file, spec, reinterpret_cast<uint16_t*>(pixels.data()))) {
            *error = "cannot read " + ShownName(file) + ": its rows end short of its header";
            return false;
        }
        if (layout.by_name) {
            PlaceDataWindow(pixels, spec, layout, out);
        } else {
            PlaceRows(pixels, spec, kind, out);
        }
        return true;
    }

private:
    // The files of the input: a sequence's, or the one image named (its
    // name with %% read as %). Each must be a regular file.
    bool ListFiles(const std::string& input, const Pattern& pattern, const ReadOptions& options,
                   std::string* error)
    {
        if (pattern.valid) {
            int64_t first = 0;
            const FrameRange wanted{options.has_frames, options.frames_from, options.frames_to};
            if (!FindSequenceFiles(pattern, input, wanted, &first, &info_.files, error)) {
                return false;
            }
            info_.first_number = static_cast<A_long>(first);
        } else {
            info_.files.push_back(pattern.prefix);
        }
        for (const std::string& file : info_.files) {
            if (!CheckInputFile(file, error)) return false;
        }
        return true;
    }

    // The first frame decides size, channels and native depth.
    bool DescribeFirst(std::string* error)
    {
        auto in = OpenFrame(0, error);
        if (!in) return false;
        const OIIO::ImageSpec& spec = in->spec();
        if (spec.width < 1 || spec.height < 1 || spec.depth > 1) {
            *error = "cannot read " + ShownName(info_.files[0]) + ": not a flat 2D image";
            return false;
        }
        ImageLayout layout;
        if (!DescribeLayout(info_.files[0], spec, layer_, &layout, error)) return false;
        if (layout.width < 1 || layout.height < 1) {
            *error = "cannot read " + ShownName(info_.files[0]) + ": its display window is empty";
            return false;
        }
        info_.width = layout.width;
        info_.height = layout.height;
        info_.origin_x = layout.origin_x;
        info_.origin_y = layout.origin_y;
        info_.native_depth = NativeDepth(spec.format);
        info_.has_alpha = layout.by_name ? layout.a >= 0
                                         : MapChannels(spec.nchannels, spec.alpha_channel).a >= 0;
        ReadHeader(spec);
        return CheckSize(info_.files[0], spec, error);
    }

    // Pixels the file's bytes could not hold are refused before a frame is
    // allocated for them (a larger picture than any frame is refused as
    // such by OpenReader).
    bool CheckSize(const std::string& file, const OIIO::ImageSpec& spec, std::string* error) const
    {
        if (info_.width > kMaxFrameSide || info_.height > kMaxFrameSide) return true;
        return CheckDeclaredSize(file, spec, error);
    }

    // What the first frame's header says of the whole: the pixels' shape
    // (OpenImageIO gives it for every format that stores it), a start
    // timecode (OpenEXR, DPX), counted at the sequence's rate, and a DPX
    // frame's field order (field number 2 first: the bottom; see the
    // writer). A DPX header that does not say 2:1 interlace says nothing.
    void ReadHeader(const OIIO::ImageSpec& spec)
    {
        if (spec.get_int_attribute("dpx:Interlace", 0) == 1) {
            // FFmpeg's TB and BT, the top or the bottom field first.
            info_.tags.field_order = spec.get_int_attribute("dpx:FieldNumber", 1) == 2 ? 5 : 4;
        }
        const float aspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
        SetPixelAspect(static_cast<double>(aspect), &info_.tags);
        const OIIO::ParamValue* p = spec.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
        Timecode tc;
        if (p && Timecode::FromSmpte(static_cast<const unsigned int*>(p->data())[0], info_.rate,
                                     &tc)) {
            info_.timecode = tc.Text();
            info_.timecode_rate = info_.rate;
        }
    }

    // Every other frame's header now, so a sequence is refused or accepted
    // the same whichever frames the controls happen to read.
    bool CheckOthers(std::string* error) const
    {
        ImageLayout layout;
        for (A_long k = 1; k < info_.frame_count; ++k) {
            const std::string& file = info_.files[k];
            OIIO::ImageSpec config;
            config.attribute("oiio:UnassociatedAlpha", 1);
            auto other = OIIO::ImageInput::open(file, &config);
            if (!other) {
                *error = "cannot read " + ShownName(file) + ": " + OneLine(OIIO::geterror());
                return false;
            }
            if (!Check(file, other->spec(), &layout, error) ||
                !CheckSize(file, other->spec(), error)) {
                return false;
            }
        }
        return true;
    }

    // Plain RGB(A) PNG files through libavcodec, row by row into the
    // host's frame: the same values, five times quicker than
    // OpenImageIO's reader, which decodes into a buffer of its own for
    // every file. False for anything else, or a file libavcodec finds fault
    // with: it goes to OpenImageIO.
    bool ReadPngRows(const PngFile& png, const OIIO::ImageSpec& spec, Sample kind,
                     ohost::World* out) const
    {
#ifdef QUORVEL_HAVE_FFMPEG
        const ChannelMap map = MapChannels(spec.nchannels, spec.alpha_channel);
        return DecodePngRows(png.bytes, spec.width, spec.height, spec.nchannels, SampleBytes(kind),
                             [&](int y, const void* row) {
                                 if (y < info_.height) {
                                     FileRowToHost(row, kind, map, info_.width, out->depth(),
                                                   out->row(y));
                                 }
                             });
#else
        (void)png;
        (void)spec;
        (void)kind;
        (void)out;
        return false;
#endif
    }

    // Rows of channels taken by position, the picture the file's own.
    void PlaceRows(const std::vector<uint8_t>& pixels, const OIIO::ImageSpec& spec, Sample kind,
                   ohost::World* out) const
    {
        const size_t row_bytes = static_cast<size_t>(spec.width) * spec.nchannels * SampleBytes(kind);
        const ChannelMap map = MapChannels(spec.nchannels, spec.alpha_channel);
        for (A_long y = 0; y < info_.height; ++y) {
            FileRowToHost(pixels.data() + row_bytes * y, kind, map, info_.width, out->depth(),
                          out->row(y));
        }
    }

    // The data window placed on the display window: red, green, blue and
    // alpha by name, transparent black where no pixel is stored. The
    // samples are floats.
    void PlaceDataWindow(const std::vector<uint8_t>& pixels, const OIIO::ImageSpec& spec,
                         const ImageLayout& layout, ohost::World* out) const
    {
        const Sample kind = Sample::kF32;
        const int channels = spec.nchannels;
        const size_t row_bytes = static_cast<size_t>(spec.width) * channels * SampleBytes(kind);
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
    }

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
                *error = "cannot read " + ShownName(file) + ": no such file";
            } else {
                *error = "cannot read " + ShownName(file) + ": " + OneLine(OIIO::geterror());
            }
        }
        return in;
    }

    // Frame `file` against the first: the same picture size and the channels
    // the picture needs.
    bool Check(const std::string& file, const OIIO::ImageSpec& spec, ImageLayout* layout,
               std::string* error) const
    {
        if (!DescribeLayout(file, spec, layer_, layout, error)) return false;
        if (layout->width != info_.width || layout->height != info_.height) {
            *error = "cannot use " + ShownName(file) + ": it is " + std::to_string(layout->width) +
                     "x" + std::to_string(layout->height) + ", the sequence starts at " +
                     std::to_string(info_.width) + "x" + std::to_string(info_.height);
            return false;
        }
        return true;
    }

    ClipInfo info_;
    std::string layer_;
};

}  // namespace

std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, const ReadOptions& options,
                                               std::string* error)
{
    auto reader = std::make_unique<ImageSequenceReader>();
    if (!reader->Open(input, options, error)) return nullptr;
    return reader;
}

}  // namespace quorvel
