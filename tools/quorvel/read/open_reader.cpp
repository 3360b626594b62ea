/*
 * Picks a reader from the form of the input string and returns it ready to use, or returns null
 * with a reason in error. The tests run in a fixed order: built-in prefix, image extension, video
 * extension, then the path on disk. Both public overloads end in the same routine, which adds a
 * frame size limit on top of what the chosen opener accepts. Formats whose library is not compiled
 * in are still recognised, so the message can say what this build lacks.
 */
#include "tools/quorvel/read/open_reader.h"

#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/read/builtin_demo.h"
#include "tools/quorvel/read/image_sequence_reader.h"
#include "tools/quorvel/read/video_reader.h"

namespace fs = std::filesystem;

namespace quorvel {

std::string SupportedInputs()
{
    std::string s = "builtin:demo[@WxH]";
#ifdef QUORVEL_HAVE_OIIO
    s += ", image sequences (.png .tif .tiff .exr .dpx)";
#endif
#ifdef QUORVEL_HAVE_FFMPEG
    s += ", video (.mp4 .mov .mkv and other containers FFmpeg reads)";
#endif
    return s;
}

namespace {

std::unique_ptr<FrameReader> OpenAnyReader(const std::string& input, const ReadOptions& options,
                                           std::string* error)
{
    if (input.rfind("builtin:", 0) == 0) return OpenBuiltinDemo(input, options.fps, error);
    const std::string ext = ExtensionOf(input);
    // Images branch off before the disk tests below, because a sequence input is a pattern and
    // need not name an existing file.
    if (IsImageExtension(ext)) {
#ifdef QUORVEL_HAVE_OIIO
        return OpenImageSequence(input, options, error);
#else
        *error = "cannot read " + input + ": this build reads no image files (built without "
                 "OpenImageIO); it reads " + SupportedInputs();
        return nullptr;
#endif
    }
    if (!IsVideoInputExtension(ext)) {
        *error = "unknown input extension '" + ext + "' in " + input + "; this build reads " +
                 SupportedInputs();
        return nullptr;
    }
    std::error_code ec;
    if (!fs::exists(input, ec)) {
        *error = "cannot read " + input + ": no such file";
        return nullptr;
    }
    // A folder named like a video passes both the extension and the existence test, so it is
    // turned away here.
    if (fs::is_directory(input, ec)) {
        *error = "cannot read " + input + ": it is a folder";
        return nullptr;
    }
#ifdef QUORVEL_HAVE_FFMPEG
    return OpenVideo(input, error, options);
#else
    *error = "cannot read " + input + ": this build reads no video (built without FFmpeg); it reads " +
             SupportedInputs();
    return nullptr;
#endif
}

}  // namespace

// Only fps is filled in. The video reader replaces a file's own rate only when fps_given is set,
// and that keeps its default here.
std::unique_ptr<FrameReader> OpenReader(const std::string& input, Rate fps, std::string* error)
{
    ReadOptions options;
    options.fps = fps;
    return OpenReader(input, options, error);
}

std::unique_ptr<FrameReader> OpenReader(const std::string& input, const ReadOptions& options,
                                        std::string* error)
{
    // A null reader skips the size test, leaving the opener's message in place. A side of exactly
    // kMaxFrameSide is accepted.
    std::unique_ptr<FrameReader> reader = OpenAnyReader(input, options, error);
    // A damaged header can claim any size; a frame this host cannot hold a
    // window of is refused before anything is allocated for it.
    if (reader && (reader->info().width > kMaxFrameSide || reader->info().height > kMaxFrameSide)) {
        *error = "cannot read " + input + ": its frames are " +
                 std::to_string(reader->info().width) + "x" +
                 std::to_string(reader->info().height) + ", more than the " +
                 std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide) +
                 " quorvel renders";
        return nullptr;
    }
    return reader;
}

}  // namespace quorvel
