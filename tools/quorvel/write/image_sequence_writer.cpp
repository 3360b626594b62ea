// Image sequences through OpenImageIO, out: PNG, TIFF, OpenEXR and DPX,
// with the pixel aspect ratio in every format, the timecode, frame by
// frame, in the OpenEXR and DPX headers, and the field order in DPX's.
//
// Pixel values pass unchanged: alpha is never dissociated (OpenImageIO would
// divide unassociated PNG and TIFF data by it; the "oiio:UnassociatedAlpha"
// hint turns that off), and no colour space is converted.
#include "tools/quorvel/write/image_sequence_writer.h"

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <string>
#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/footage/timecode.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/oiio/oiio_common.h"
#include "tools/quorvel/write/image_file.h"
#include "tools/quorvel/write/sequence_writer.h"

namespace quorvel {

namespace {

// The file sample kind for a render depth, by format.
Sample WriteKind(const std::string& ext, ohost::Depth depth, const OutputOptions& options)
{
    if (ext == ".exr") return Sample::kF32;  // --half: OpenImageIO rounds them to half floats
    if (ext == ".dpx" && options.dpx_bits) return Sample::kU16;  // 10 bits: rounded from 16
    if (depth == ohost::Depth::k8) return Sample::kU8;
    if (depth == ohost::Depth::kFloat && (ext == ".tif" || ext == ".tiff")) return Sample::kF32;
    return Sample::kU16;  // PNG and DPX hold no float
}

class ImageSequenceWriter : public SequenceWriter {
public:
    ImageSequenceWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : SequenceWriter(pattern, path, info),
          ext_(ExtensionOf(path)),
          kind_(WriteKind(ext_, info.depth, info.options)),
          origin_x_(info.origin_x),
          origin_y_(info.origin_y),
          tags_(info.tags),
          compression_(info.options.compression),
          half_(ext_ == ".exr" && info.options.half),
          ten_bits_(ext_ == ".dpx" && info.options.dpx_bits == 10)
    {
        timecode_ = (ext_ == ".exr" || ext_ == ".dpx") && !info.timecode.empty() &&
                    Timecode::Parse(info.timecode, info.rate, &start_);
    }

    bool HoldsTimecode() const override { return timecode_; }
    // DPX's television header says a frame is interlaced and which field
    // comes first; OpenEXR, PNG and TIFF have no field for it.
    bool HoldsFieldOrder() const override { return ext_ == ".dpx"; }

    bool Write(A_long k, const ohost::World& frame, std::string* error) override
    {
        const std::string final_name = files_.Final(k);
        OIIO::ImageSpec spec(frame.width(), frame.height(), 4,
                             half_ ? OIIO::TypeDesc::HALF : TypeOf(kind_));
        spec.alpha_channel = 3;
        if (ext_ == ".exr") {
            // The picture keeps its place.
            spec.x = spec.full_x = origin_x_;
            spec.y = spec.full_y = origin_y_;
        }
        spec.attribute("oiio:UnassociatedAlpha", 1);
        SetCompression(&spec);
        if (ten_bits_) spec.attribute("oiio:BitsPerSample", 10);
        Describe(k, &spec);

        const size_t row_bytes = static_cast<size_t>(frame.width()) * 4 * SampleBytes(kind_);
        std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(frame.height()));
        for (A_long y = 0; y < frame.height(); ++y) {
            HostRowToFile(frame.row(y), frame.depth(), frame.width(), kind_, true,
                          pixels.data() + row_bytes * y);
        }
        if (ten_bits_) {
            // OpenImageIO keeps the top ten bits of each sample: rounded here.
            auto* samples = reinterpret_cast<uint16_t*>(pixels.data());
            for (size_t i = 0; i < pixels.size() / 2; ++i) samples[i] = File16ToFile10(samples[i]);
        }
        if (!WriteImageFile(final_name, files_.Temporary(k), spec, TypeOf(kind_), pixels.data(),
                            ShownName(final_name), error)) {
            return false;
        }
        files_.Written(k);
        return true;
    }

    std::string Format() const override
    {
        std::string name = ext_ == ".png"   ? "PNG"
                           : ext_ == ".exr" ? "OpenEXR"
                           : ext_ == ".dpx" ? "DPX"
                                            : "TIFF";
        const char* bits = kind_ == Sample::kU8    ? "8-bit"
                           : ten_bits_             ? "10-bit"
                           : kind_ == Sample::kU16 ? "16-bit"
                           : half_                 ? "half-float"
                                                   : "float";
        std::string format = std::string(bits) + " RGBA " + name;
        if (compression_.empty()) return format;
        if (ext_ == ".png") return format + " (level " + compression_ + ")";
        if (compression_ == "none") return format + " (uncompressed)";
        std::string upper = compression_;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return format + " (" + upper + ")";
    }

private:
    // The pixels' shape, the frame's timecode and, in DPX, the field
    // order. OpenEXR and DPX have a field for the shape; PNG and TIFF say it
    // as their resolution across and down, with no unit (pixels of 10:11
    // are 11 a unit across, 10 down), written only when the pixels are not
    // square. An interlaced DPX frame is marked 2:1 interlaced, with field
    // number 1 when the top field comes first and 2 when the bottom one
    // does.
    void Describe(A_long k, OIIO::ImageSpec* spec) const
    {
        if (ext_ == ".dpx" && Interlaced(tags_)) {
            spec->attribute("dpx:Interlace", 1);
            spec->attribute("dpx:FieldNumber", TopFieldFirst(tags_) ? 1 : 2);
        }
        const int num = tags_.aspect_num, den = tags_.aspect_den;
        if (num != den) {
            spec->attribute("PixelAspectRatio", static_cast<float>(num) / static_cast<float>(den));
        }
        if (num != den && ext_ != ".exr" && ext_ != ".dpx") {
            spec->attribute("XResolution", static_cast<float>(den));
            spec->attribute("YResolution", static_cast<float>(num));
            spec->attribute("ResolutionUnit", "none");
        }
        if (timecode_) {
            const unsigned int smpte[2] = {start_.Plus(k).Smpte(), 0};
            spec->attribute("smpte:TimeCode", OIIO::TypeTimeCode, smpte);
        }
    }

    // The user's compression, or the format's usual one (ZIP for TIFF and
    // OpenEXR, the library's level for PNG).
    void SetCompression(OIIO::ImageSpec* spec) const
    {
        if (ext_ == ".png") {
            if (!compression_.empty()) spec->attribute("png:compressionLevel", std::stoi(compression_));
        } else if (ext_ == ".exr" || ext_ == ".tif" || ext_ == ".tiff") {
            spec->attribute("compression", compression_.empty() ? "zip" : compression_);
        }
    }

    std::string ext_;
    Sample kind_;
    int origin_x_, origin_y_;
    VideoTags tags_;
    bool timecode_ = false;  // written in each frame's header, from start_
    Timecode start_;
    std::string compression_;  // as --compression gave it; "" for the format's usual
    bool half_;                // OpenEXR channels as half floats
    bool ten_bits_;            // DPX samples of 10 bits
};

}  // namespace

std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string* error)
{
    auto writer = std::make_unique<ImageSequenceWriter>(pattern, path, info);
    if (!writer->Reserve(error)) return nullptr;
    return writer;
}

}  // namespace quorvel
