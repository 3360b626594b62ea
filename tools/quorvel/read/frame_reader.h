// Reading footage: what a reader makes of its input, and the interface
// every reader (the built-in clip, image sequences, video) offers the
// frame cache, so the render pipeline does not care which library does the
// work.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/footage/other_stream.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/footage/video_tags.h"

namespace quorvel {

// The largest frame side quorvel renders (a float frame of 16384 x 16384 is
// 4 GiB).
constexpr A_long kMaxFrameSide = 16384;

// How to read an input: the rate of image sequences and the built-in clip,
// which is also the rate a video is conformed to when given; the layer of
// an OpenEXR file that holds the picture ("" for the plain R, G, B, A); the
// frames to be rendered, as numbered in the input (a sequence with missing
// frames is read as the run of frames that holds them).
struct ReadOptions {
    Rate fps;
    bool fps_given = false;
    std::string exr_layer;
    bool has_frames = false;
    int64_t frames_from = 0, frames_to = 0;
};

// What a reader knows about its clip once opened.
struct ClipInfo {
    A_long width = 0, height = 0;
    A_long frame_count = 0;
    Rate rate;
    bool rate_known = false;  // false for image sequences: the user's --fps
    ohost::Depth native_depth = ohost::Depth::k8;  // the depth the footage is stored at
    bool has_alpha = false;  // stored with an alpha channel (not the full alpha a host adds)
    A_long first_number = 0;  // file number of frame 0 (image sequences)
    bool is_sequence = false;
    std::vector<std::string> files;  // every input file, to refuse writing over one
    // Video only. Frames are placed on a timeline of `rate` by their times:
    // conformed is true when that timeline differs from the frames taken one
    // after another (a variable rate, or --fps other than the file's), and
    // variable_rate when the file's own frames are unevenly spaced.
    bool conformed = false, variable_rate = false;
    A_long source_frames = 0;  // frames the file presents
    // Conformed: timeline frames that show the same file frame as the one
    // before, and file frames no timeline frame shows.
    A_long repeated = 0, dropped = 0;
    int64_t start_us = 0;      // file time of timeline frame 0, microseconds
    // A turn for display other than quarter turns, in degrees clockwise,
    // which the reader does not apply (quarter turns it does); 0 for none.
    double unapplied_turn = 0;
    std::vector<OtherStream> other_streams;  // beside the picture, in the file's order
    // The start timecode, the label of timeline frame 0, counted at
    // timecode_rate; "" for none.
    std::string timecode;
    Rate timecode_rate;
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

}  // namespace quorvel
