// Writing footage: what a writer is told before the first frame, and the
// interface every writer (.raw, image sequences, video) offers the render
// pipeline.
#pragma once

#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/footage/other_stream.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/footage/video_tags.h"
#include "tools/quorvel/write/output_options.h"

namespace quorvel {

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
    // The input's other streams to put beside the frames (video outputs):
    // output frame 0 shows file time streams_start_us of streams_from.
    // streams_whole says every frame of the input is rendered, so audio
    // packets may be copied; with_audio is false under --no-audio.
    std::string streams_from;
    int64_t streams_start_us = 0;
    bool streams_whole = false;
    bool with_audio = true;
    // The label of output frame 0 (counted at `rate`); "" for none.
    std::string timecode;
    // The render's journal, which names each new file before it exists
    // (see files/render_journal.h); null when none is kept.
    RenderJournal* journal = nullptr;
    // What the user chose beyond the extension (codec, quality, depth,
    // compression), and whether the input has an alpha channel, which a
    // choice may leave out.
    OutputOptions options;
    bool input_alpha = false;
};

// Writes the rendered frames. Everything goes to temporary names beside the
// target; Commit finishes the files there, and the command puts them into
// place all at once (see files/placement.h). A writer removes its temporaries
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
    // What of the input the files cannot hold: its other streams, and
    // whether the timecode (OutputInfo::timecode) is left out.
    virtual std::vector<OtherStream> LeftOut() const { return {}; }
    virtual bool HoldsTimecode() const { return false; }
    // Whether the files keep HDR10's static metadata and an interlaced
    // input's field order, when the input has them.
    virtual bool HoldsHdr() const { return false; }
    virtual bool HoldsFieldOrder() const { return false; }
    // What the files leave out of the render (its alpha, its depth), one
    // line each, to say before rendering.
    virtual std::vector<std::string> Warnings() const { return {}; }
};

}  // namespace quorvel
