// What a video output holds, decided before anything is opened: the codec
// and profile, the pixel format and with it the depth and chroma, from the
// extension, the user's output options, the render's depth and what the
// installed FFmpeg can encode. The writer then only carries it out.
#pragma once

#include <string>
#include <vector>

#include "tools/quorvel/write/frame_writer.h"
#include "tools/quorvel/write/output_options.h"

namespace quorvel {

// What the installed FFmpeg offers. The tests stand in for it to see the
// choices of an FFmpeg that lacks an encoder or a depth.
class EncoderSupport {
public:
    virtual ~EncoderSupport() = default;
    virtual bool Has(const std::string& encoder) const = 0;
    // The pixel formats the encoder lists, by FFmpeg's names.
    virtual std::vector<std::string> PixelFormats(const std::string& encoder) const = 0;
    // Whether the encoder opens for pictures of `pix_fmt`: x264 and x265
    // list every depth FFmpeg knows of, while the library installed may
    // have been built for 8 bits only.
    virtual bool Opens(const std::string& encoder, const std::string& pix_fmt) const = 0;
    // Whether the encoder opens for pictures of `width` x `height` at its
    // `preset` (x265's smallest picture depends on it and on its version).
    virtual bool OpensAt(const std::string& encoder, const std::string& pix_fmt,
                         const std::string& preset, int width, int height) const = 0;
};

// This FFmpeg's encoders.
const EncoderSupport& InstalledEncoders();

struct VideoFormat {
    const VideoCodec* codec = nullptr;
    const VideoProfile* profile = nullptr;  // ProRes and DNxHR
    std::string pix_fmt;                    // FFmpeg's name
    int bits = 8;                           // per sample
    bool rgb = false, alpha = false;
    // Lines to say before rendering: the input's alpha or the render's
    // depth is not kept by this choice.
    std::vector<std::string> warnings;
    // For the summary: "10-bit 4:2:2 ProRes 422 HQ", "8-bit RGBA FFV1 (lossless)".
    std::string Describe() const;
};

// Chooses what `path` is written as. False with one line naming what would
// work: a codec the container does not hold or this FFmpeg lacks, a pixel
// format the codec does not take, a picture size it cannot code, fields it
// cannot code.
bool ChooseVideoFormat(const std::string& path, const OutputInfo& info,
                       const EncoderSupport& ffmpeg, VideoFormat* format, std::string* error);

}  // namespace quorvel
