/*
 * Picks the writer for an output by its extension and opens it. OpenWriter splits the name into
 * extension, kind and frame pattern, checks the options against the extension, tests the folder,
 * then hands over to the video, raw or image opener. A step that fails puts its message in error
 * and ends the call with null, so the first problem met is the one reported. The build macros
 * decide both which openers are called and what the list of supported outputs says.
 */
#include "tools/quorvel/write/open_writer.h"

#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/shown_names.h"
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

bool ReadOutputName(const std::string& output, OutputName* name, std::string* error)
{
    name->extension = ExtensionOf(output);
    name->video = IsVideoOutputExtension(name->extension);
    // A video name is taken as written: only image names hold patterns.
    std::string why;
    name->pattern = ParsePattern(output, &why);
    // The name is parsed for videos too, but a parse error counts only for image names: a video
    // name with a malformed number passes, a well-formed one is refused.
    if (name->video) {
        if (why.empty() && name->pattern.valid) {
            // Most likely meant as an image sequence.
            *error = "a video output takes no frame number: " + output;
            return false;
        }
        // Whatever the parse left behind, a video goes on with an empty pattern.
        name->pattern = Pattern();
        return true;
    }
    if (!why.empty()) {
        *error = why;
        return false;
    }
    if (name->extension != ".raw" && !IsImageExtension(name->extension)) {
        *error = "unknown output extension '" + name->extension + "' in " + output +
                 "; this build writes " + SupportedOutputs();
        return false;
    }
    return true;
}

std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error)
{
    OutputName name;
    if (!ReadOutputName(output, &name, error)) return nullptr;
    if (!CheckOutputOptions(output, info.options, error)) return nullptr;
    const fs::path folder = fs::path(output).parent_path();
    std::error_code ec;
    // A bare name such as out.mp4 has no parent folder and skips the test. The error_code overload
    // keeps is_directory from throwing; a path it cannot query counts as missing.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        *error = "cannot write " + ShownName(output) + ": the folder " + folder.string() + " does not exist";
        return nullptr;
    }
    if (name.video) {
#ifdef QUORVEL_HAVE_FFMPEG
        return OpenVideoWriter(output, info, error);
#else
        *error = "cannot write " + ShownName(output) +
                 ": this build writes no video (built without "
                 "FFmpeg); it writes " +
                 SupportedOutputs();
        return nullptr;
#endif
    }
    const Pattern& pattern = name.pattern;
    // Without a pattern there is one path for all frames, so one is the only count allowed; zero
    // is refused just as two is.
    if (!pattern.valid && info.frame_count != 1) {
        *error = "writing " + std::to_string(info.frame_count) +
                 " frames needs a frame number in the output name, such as out.%04d" +
                 name.extension;
        return nullptr;
    }
    if (name.extension == ".raw") return OpenRawWriter(pattern, output, info, error);
#ifdef QUORVEL_HAVE_OIIO
    return OpenImageWriter(pattern, output, info, error);
#else
    *error = "cannot write " + ShownName(output) +
             ": this build writes no image files (built without "
             "OpenImageIO); it writes " +
             SupportedOutputs();
    return nullptr;
#endif
}

}  // namespace quorvel
