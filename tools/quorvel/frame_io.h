// The command's footage I/O: readers that turn an input into host frames and
// writers that turn host frames into files, behind one small interface so the
// render pipeline does not care which library does the work. FFmpeg (video)
// and OpenImageIO (image sequences) are optional at build time; the built-in
// demo clip and the .raw sequence are always there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"

namespace quorvel {

// A frame rate as a fraction, num / den frames per second, both positive.
struct Rate {
    int64_t num = 24;
    int64_t den = 1;
};
std::string RateText(Rate rate);  // "24", "30000/1001"

// The host's clock for a frame rate: frame n starts at n * time_step, in
// time_scale units per second. Integer rates R use time_scale 100 R and
// time_step 100 (24 fps -> 2400 and 100); other rates use their reduced
// fraction, time_scale num and time_step den (30000/1001 -> 30000 and 1001).
// An hour of frame times fits in 32 bits as long as time_scale <= 596523;
// rates whose fraction is larger are replaced by the nearest fraction that
// fits (their frames still map one to one onto host frames).
struct TimeBase {
    A_u_long time_scale = 2400;
    A_long time_step = 100;
};
TimeBase TimeBaseFor(Rate rate);
// Parses "24", "25.5", "30000/1001"; false for anything else, zero or
// negative.
bool ParseRate(const std::string& text, Rate* rate);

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
};

// Writes the rendered frames. Everything goes to temporary names beside the
// target; Commit renames them into place, and a writer destroyed without a
// successful Commit removes them, so a failed render leaves nothing behind.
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
    // Finishes the files and moves them to their final names.
    virtual bool Commit(std::string* error) = 0;
    // The final paths this writer will create, to check them before rendering.
    virtual std::vector<std::string> Targets() const = 0;
};

// ---- Paths ----

// A frame-number pattern in a file name: printf style %d or %0Nd.
struct Pattern {
    std::string prefix, suffix;  // around the number
    int width = 0;               // 0 for %d
    bool valid = false;
    std::string Format(int64_t number) const;
};
// Finds one %d / %0Nd in `path`; `%%` stands for a percent sign.
// valid is false when there is none; error set when it is malformed.
Pattern ParsePattern(const std::string& path, std::string* error);

// Lower-case extension with the dot (".png"), or "" when none.
std::string ExtensionOf(const std::string& path);

// A temporary name in the same folder as `path`, hidden, unique to this
// process, keeping the extension (libraries pick formats by it).
std::string TemporaryNameFor(const std::string& path);

// ---- Opening ----

// The largest frame side quorvel renders (a float frame of 16384 x 16384 is
// 4 GiB).
constexpr A_long kMaxFrameSide = 16384;

// Builds a reader for INPUT: "builtin:demo[@WxH]", an image-sequence pattern
// or single image (by extension), or anything else as a video file. `fps`
// is the rate given to image sequences and the built-in clip.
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
std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, Rate fps,
                                               std::string* error);
std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string* error);
#endif
#ifdef QUORVEL_HAVE_FFMPEG
std::unique_ptr<FrameReader> OpenVideo(const std::string& input, std::string* error);
std::unique_ptr<FrameWriter> OpenVideoWriter(const std::string& path, const OutputInfo& info,
                                             std::string* error);
#endif

}  // namespace quorvel
