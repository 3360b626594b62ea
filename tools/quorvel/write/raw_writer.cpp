// .raw image sequences: each frame's pixels exactly as the host holds them,
// for byte-for-byte comparison and for builds without image libraries.
// Layout: `height` rows of `width` pixels, no padding, no header; each pixel
// alpha, red, green, blue at the render depth (8-bit: 4 bytes; 16-bit: 4
// unsigned 16-bit values, white 32768; float: 4 32-bit floats, white 1.0),
// in the machine's native byte order (little-endian on x86-64 and arm64).
#include "tools/quorvel/write/raw_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
        const std::string name = files_.Temporary(k);
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) {
            *error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
        const size_t row_bytes =
            static_cast<size_t>(frame.width()) * static_cast<size_t>(ohost::PixelBytes(frame.depth()));
        bool ok = true;
        if (static_cast<size_t>(frame.rowbytes()) == row_bytes) {
            // Rows without padding: the whole frame in one write.
            const size_t bytes = row_bytes * static_cast<size_t>(frame.height());
            ok = bytes == 0 || std::fwrite(frame.row(0), 1, bytes, f) == bytes;
        } else {
            for (A_long y = 0; y < frame.height() && ok; ++y) {
                ok = std::fwrite(frame.row(y), 1, row_bytes, f) == row_bytes;
            }
        }
        const int saved = errno;
        ok = (std::fclose(f) == 0) && ok;
        files_.Written(k);  // so a failure removes it too
        if (!ok) {
            *error = "cannot write " + files_.Final(k) + ": " + std::strerror(saved ? saved : errno);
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
                                           const OutputInfo& info, std::string*)
{
    return std::make_unique<RawWriter>(pattern, path, info);
}

}  // namespace quorvel
