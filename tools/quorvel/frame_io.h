// The command's footage I/O: readers that turn an input into host frames and
// writers that turn host frames into files, behind one small interface so the
// render pipeline does not care which library does the work. FFmpeg (video)
// and OpenImageIO (image sequences) are optional at build time; the built-in
// demo clip and the .raw sequence are always there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embed/time_base.h"
#include "offline/host.h"

namespace quorvel {

// Frame rates and the host clock for each: embed/time_base.h, shared with
// the MLT filter so both give a frame the same host time.
using quorvel_embed::Rate;
using quorvel_embed::TimeBase;
using quorvel_embed::TimeBaseFor;
using quorvel_embed::Reduced;
std::string RateText(Rate rate);  // "24", "30000/1001"

// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative.
bool ParseRate(const std::string& text, Rate* rate);

// What a player needs beside the pixels of a video, carried from input to
// output. The numbers are FFmpeg's own enumerations (AVColorPrimaries,
// AVColorTransferCharacteristic, AVColorSpace, AVColorRange, AVFieldOrder),
// kept as plain integers so builds without FFmpeg need none of its headers;
// 0 or 2 mean "not said".
struct VideoTags {
    int primaries = 2, transfer = 2, matrix = 2, range = 0;
    int field_order = 0;
    bool rotated = false;
    int32_t display_matrix[9] = {0};  // how to turn the picture for display
};

// How to read an input: the rate of image sequences and the built-in clip,
// which is also the rate a video is conformed to when given; the layer of
// an OpenEXR file that holds the picture ("" for the plain R, G, B, A).
struct ReadOptions {
    Rate fps;
    bool fps_given = false;
    std::string exr_layer;
};

// What a reader knows about its clip once opened.
struct ClipInfo {
    A_long width = 0, height = 0;
    A_long frame_count = 0;
    Rate rate;
    bool rate_known = false;  // false for image sequences: the user's --fps
    ohost::Depth native_depth = ohost::Depth::k8;  // the depth the footage is stored at
    A_long first_number = 0;  // file number of frame 0 (image sequences)
    bool is_sequence = false;
    std::vector<std::string> files;  // every input file, to refuse writing over one
    // Video only. Frames are placed on a timeline of `rate` by their times:
    // conformed is true when that timeline differs from the frames taken one
    // after another (a variable rate, or --fps other than the file's), and
    // variable_rate when the file's own frames are unevenly spaced.
    bool conformed = false, variable_rate = false;
    A_long source_frames = 0;  // frames the file presents
    int64_t start_us = 0;      // file time of timeline frame 0, microseconds
    bool has_audio = false;
    std::string audio_codec;  // its name, for messages
    VideoTags tags;
    // The picture's place: an OpenEXR display window may start elsewhere than 0, 0.
    int origin_x = 0, origin_y = 0;
};

// A frame decoded but not yet turned into host pixels.
class DecodedFrame {
public:
    virtual ~DecodedFrame() = default;
    // Converts into `out` (the clip's size, at out's depth). May run on any
    // thread, for several frames at once, while the reader goes on decoding.
    virtual bool Convert(ohost::World* out, std::string* error) = 0;
};

// Reads frames of one clip. Not safe to call from several threads at once
// unless RandomAccess() says so.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual const ClipInfo& info() const = 0;
    // Reads frame `index` (0 <= index < frame_count) into `out`, which has the
    // clip's size, at out's depth. False with a one-line reason on failure.
    virtual bool Read(A_long index, ohost::World* out, std::string* error) = 0;
    // True when any frame costs the same to read and Read may run on several
    // threads at once. Otherwise reading forward is cheap and going back
    // means decoding again from the start.
    virtual bool RandomAccess() const = 0;
    // Readers that decode in order can split Read in two, so that the pixel
    // conversion runs on the threads that need the frame: Decode is Read's
    // in-order part, with Read's rules, and returns the rest. Only when
    // SplitsReads() is true.
    virtual bool SplitsReads() const { return false; }
    virtual std::unique_ptr<DecodedFrame> Decode(A_long index, std::string* error)
    {
        (void)index;
        *error = "this reader does not split reads";
        return nullptr;
    }
};

// What a writer needs to know before the first frame.
struct OutputInfo {
    A_long width = 0, height = 0;
    ohost::Depth depth = ohost::Depth::k8;
    Rate rate;
    // File numbers for image sequences: frame k of the output is written
    // under number first_number + k.
    A_long first_number = 0;
    A_long frame_count = 0;
    VideoTags tags;
    int origin_x = 0, origin_y = 0;  // where an OpenEXR output's windows start
    // The input's audio to put beside the frames (video outputs): output
    // frame 0 shows file time audio_start_us of audio_from. audio_whole says
    // every frame of the input is rendered, so its packets may be copied.
    std::string audio_from;
    int64_t audio_start_us = 0;
    bool audio_whole = false;
};

// A finished file at its temporary name, and the name it is to have.
struct FinishedFile {
    std::string temporary, target;
};

// Writes the rendered frames. Everything goes to temporary names beside the
// target; Commit finishes the files there, and the command puts them into
// place all at once (see placement.h). A writer removes its temporaries
// when destroyed, so whatever was not put into place leaves nothing behind.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Writes output frame k (0-based within this run). When Ordered() is
    // true, frames arrive one at a time in order; otherwise frames may arrive
    // in any order, from several threads at once.
    virtual bool Write(A_long k, const ohost::World& frame, std::string* error) = 0;
    virtual bool Ordered() const = 0;
    // Ordered writers may split Write in two, so that the pixel conversion
    // runs on the render threads: Prepare(k) converts frame k (any order,
    // several threads at once) and WritePrepared(k) then encodes it, in
    // order. Only when Prepares() is true.
    virtual bool Prepares() const { return false; }
    virtual bool Prepare(A_long k, const ohost::World& frame, std::string* error)
    {
        (void)k;
        (void)frame;
        *error = "this writer does not prepare frames";
        return false;
    }
    virtual bool WritePrepared(A_long k, std::string* error)
    {
        (void)k;
        *error = "this writer does not prepare frames";
        return false;
    }
    // Finishes the files (the encoder's last frames, the container's index)
    // at their temporary names.
    virtual bool Commit(std::string* error) = 0;
    // After Commit: every file, at its temporary and its final name.
    virtual std::vector<FinishedFile> Finished() const = 0;
    // The final paths this writer will create, to check them before rendering.
    virtual std::vector<std::string> Targets() const = 0;
    // What the files hold, for the summary: "8-bit 4:2:0 H.264", "16-bit PNG".
    virtual std::string Format() const = 0;
};

// ---- Paths ----

// How names are read. A name is a file, never a URL. A `%` is special only
// in the names of image files (.png .tif .tiff .exr .dpx .raw): there `%d`
// or `%0Nd` stands for the frame number and `%%` for a percent sign, and any
// other `%` is an error. Every other name (video) is taken as written.

// A frame-number pattern in an image file name: printf style %d or %0Nd.
struct Pattern {
    std::string prefix, suffix;  // around the number; without one, prefix is the whole name
    int width = 0;               // 0 for %d
    bool valid = false;          // true when there is a frame number
    std::string Format(int64_t number) const;
};
// Finds one %d / %0Nd in `path`; `%%` stands for a percent sign.
// valid is false when there is none (prefix is then the name with each %%
// made one %); error set when it is malformed.
Pattern ParsePattern(const std::string& path, std::string* error);

// Lower-case extension with the dot (".png"), or "" when none.
std::string ExtensionOf(const std::string& path);

// A hidden temporary name in the same folder as `path`, unique to this
// process and `serial`, and no longer than the name in `path` (or 16 bytes,
// for shorter names), so that any name that fits its folder has a
// temporary that fits too. Libraries pick formats by the target's name,
// never by the temporary's.
std::string TemporaryNameFor(const std::string& path, uint64_t serial);
// Reserves `count` serials for temporary names; returns the first.
uint64_t NewTemporarySerials(uint64_t count);

// ---- Opening ----

// The largest frame side quorvel renders (a float frame of 16384 x 16384 is
// 4 GiB).
constexpr A_long kMaxFrameSide = 16384;

// Builds a reader for INPUT: "builtin:demo[@WxH]", an image-sequence pattern
// or single image (by extension), or anything else as a video file. `fps`
// is the rate given to image sequences and the built-in clip.
std::unique_ptr<FrameReader> OpenReader(const std::string& input, const ReadOptions& options,
                                        std::string* error);
std::unique_ptr<FrameReader> OpenReader(const std::string& input, Rate fps, std::string* error);
// Builds a writer for OUTPUT, by extension.
std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error);
// The extensions this build reads and writes, for messages and help.
std::string SupportedInputs();
std::string SupportedOutputs();

// ---- Back ends (each file defines its own) ----

// builtin:demo: a generated clip (see builtin_demo.cpp).
std::unique_ptr<FrameReader> OpenBuiltinDemo(const std::string& spec, Rate fps,
                                             std::string* error);
// .raw image sequences (see raw_io.cpp).
std::unique_ptr<FrameWriter> OpenRawWriter(const Pattern& pattern, const std::string& path,
                                           const OutputInfo& info, std::string* error);
bool IsImageExtension(const std::string& ext);  // read or written through OpenImageIO
bool IsVideoOutputExtension(const std::string& ext);
#ifdef QUORVEL_HAVE_OIIO
std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, const ReadOptions& options,
                                               std::string* error);
std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string* error);
#endif
#ifdef QUORVEL_HAVE_FFMPEG
std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error,
                                       const ReadOptions& options = {});
std::unique_ptr<FrameWriter> OpenVideoWriter(const std::string& path, const OutputInfo& info,
                                             std::string* error);
// Decodes a whole PNG file held in memory and hands its rows over in order,
// top first, as `channels` (3 or 4) interleaved samples of `sample_bytes`
// (1 or 2) each in native byte order; each row is valid only during its
// call. False, with nothing to say and no row handed over, when the file is
// not exactly that or the decoder finds fault with it: the caller then
// reads it another way.
bool DecodePngRows(const std::vector<uint8_t>& file, int width, int height, int channels,
                   int sample_bytes, const std::function<void(int y, const void* row)>& take);
#endif

}  // namespace quorvel
