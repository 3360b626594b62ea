#include "tools/quorvel/write/open_writer.h"

#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/write/image_sequence_writer.h"
#include "tools/quorvel/write/output_options.h"
#include "tools/quorvel/write/raw_writer.h"
#include "tools/quorvel/write/video_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

std::string SupportedOutputs()
{
    std::string s = "image sequences (.raw";
#ifdef QUORVEL_HAVE_OIIO
    s += " .png .tif .tiff .exr .dpx";
#endif
    s += ")";
#ifdef QUORVEL_HAVE_FFMPEG
    s += ", video (.mp4 H.264 or HEVC; .mov ProRes, H.264, HEVC or DNxHR; .mkv FFV1, H.264 or "
         "HEVC)";
#endif
    return s;
}

std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error)
{
    const std::string ext = ExtensionOf(output);
    const bool video = IsVideoOutputExtension(ext);
    // A video name is taken as written: only image names hold patterns.
    std::string why;
    const Pattern pattern = ParsePattern(output, &why);
    if (!why.empty() && !video) {
        *error = why;
        return nullptr;
    }
    if (!video && ext != ".raw" && !IsImageExtension(ext)) {
        *error = "unknown output extension '" + ext + "' in " + output + "; this build writes " +
                 SupportedOutputs();
        return nullptr;
    }
    if (!CheckOutputOptions(output, info.options, error)) return nullptr;
    const fs::path folder = fs::path(output).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        *error = "cannot write " + output + ": the folder " + folder.string() +
                 " does not exist";
        return nullptr;
    }
    if (video) {
        if (why.empty() && pattern.valid) {
            // Most likely meant as an image sequence.
            *error = "a video output takes no frame number: " + output;
            return nullptr;
        }
#ifdef QUORVEL_HAVE_FFMPEG
        return OpenVideoWriter(output, info, error);
#else
        *error = "cannot write " + output + ": this build writes no video (built without "
                 "FFmpeg); it writes " + SupportedOutputs();
        return nullptr;
#endif
    }
    if (!pattern.valid && info.frame_count != 1) {
        *error = "writing " + std::to_string(info.frame_count) +
                 " frames needs a frame number in the output name, such as out.%04d" + ext;
        return nullptr;
    }
    if (ext == ".raw") return OpenRawWriter(pattern, output, info, error);
#ifdef QUORVEL_HAVE_OIIO
    return OpenImageWriter(pattern, output, info, error);
#else
    *error = "cannot write " + output + ": this build writes no image files (built without "
             "OpenImageIO); it writes " + SupportedOutputs();
    return nullptr;
#endif
}

}  // namespace quorvel
