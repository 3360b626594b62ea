// A render's third stage: the output planned from the opened inputs. The
// writer is opened at temporary names, and every file the render will
// create is checked before a frame is rendered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

struct RenderOutputs {
    std::string name;  // OUTPUT as given
    bool overwrite = false;
    std::unique_ptr<FrameWriter> writer;
};

// Opens the writer for OUTPUT with the input's frames, tags and audio
// (when the output holds audio), and checks its files and `extra_targets`
// (files the command makes besides): none may be an input, and none may
// exist without --overwrite. False with a one-line reason.
bool PlanOutputs(const RenderOptions& options, const std::vector<std::string>& extra_targets,
                 const RenderInputs& in, RenderOutputs* out, std::string* error);

// What a writer of `frame_count` frames of `clip`, numbered from
// `first_number`, needs before any tag or audio.
OutputInfo OutputFrames(const ClipInfo& clip, ohost::Depth depth, Rate rate, int64_t first_number,
                        int64_t frame_count);

}  // namespace quorvel
