// .raw image sequences: each frame's pixels exactly as the host holds them,
// for byte-for-byte comparison and for builds without image libraries.
// Layout: `height` rows of `width` pixels, no padding, no header; each pixel
// alpha, red, green, blue at the render depth (8-bit: 4 bytes; 16-bit: 4
// unsigned 16-bit values, white 32768; float: 4 32-bit floats, white 1.0),
// in the machine's native byte order (little-endian on x86-64 and arm64).
#include "tools/quorvel/write/raw_writer.h"

#include "tools/quorvel/files/output_file.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/write/sequence_writer.h"

namespace quorvel {

namespace {

class RawWriter : public SequenceWriter {
public:
    RawWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : SequenceWriter(pattern, path, info), depth_(info.depth)
    {
    }

    bool Write(A_long k, const ohost::World& frame, std::string* error) override
    {
        OutputFile file;
        if (file.Create(files_.Temporary(k))) files_.Written(k);  // so a failure removes it too
        const size_t row_bytes = static_cast<size_t>(frame.width()) *
                                 static_cast<size_t>(ohost::PixelBytes(frame.depth()));
        if (static_cast<size_t>(frame.rowbytes()) == row_bytes) {
            // Rows without padding: the whole frame in one write.
            file.Write(frame.row(0), row_bytes * static_cast<size_t>(frame.height()));
        } else {
            for (A_long y = 0; y < frame.height(); ++y) file.Write(frame.row(y), row_bytes);
        }
        if (!file.Close()) {
            *error = "cannot write " + ShownName(files_.Final(k)) + ": " + file.ErrorText();
            return false;
        }
        return true;
    }

    std::string Format() const override
    {
        return std::string(depth_ == ohost::Depth::k8    ? "8-bit"
                           : depth_ == ohost::Depth::k16 ? "16-bit"
                                                         : "float") +
               " raw";
    }

private:
    ohost::Depth depth_;
};

}  // namespace

std::unique_ptr<FrameWriter> OpenRawWriter(const Pattern& pattern, const std::string& path,
                                           const OutputInfo& info, std::string* error)
{
    auto writer = std::make_unique<RawWriter>(pattern, path, info);
    if (!writer->Reserve(error)) return nullptr;
    return writer;
}

}  // namespace quorvel
