// Image sequences through OpenImageIO, out: PNG, TIFF, OpenEXR and DPX.
//
// Pixel values pass unchanged: alpha is never dissociated (OpenImageIO would
// divide unassociated PNG and TIFF data by it; the "oiio:UnassociatedAlpha"
// hint turns that off), and no colour space is converted.
#include "tools/quorvel/write/image_sequence_writer.h"

#include <OpenImageIO/imageio.h>

#include <vector>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/oiio/oiio_common.h"
#include "tools/quorvel/write/sequence_writer.h"

namespace quorvel {

namespace {

// The file sample kind for a render depth, by format.
Sample WriteKind(const std::string& ext, ohost::Depth depth)
{
    if (ext == ".exr") return Sample::kF32;
    if (depth == ohost::Depth::k8) return Sample::kU8;
    if (depth == ohost::Depth::kFloat && (ext == ".tif" || ext == ".tiff")) return Sample::kF32;
    return Sample::kU16;  // PNG and DPX hold no float
}

class ImageSequenceWriter : public SequenceWriter {
public:
    ImageSequenceWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : SequenceWriter(pattern, path, info),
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
    std::string ext_;
    Sample kind_;
    int origin_x_, origin_y_;
};

}  // namespace

std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string*)
{
    return std::make_unique<ImageSequenceWriter>(pattern, path, info);
}

}  // namespace quorvel
