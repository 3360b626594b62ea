// A render's third stage: the output planned from the opened inputs. The
// writer is opened at temporary names, and every file the render will
// create is checked before a frame is rendered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/quorvel/files/render_journal.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

struct RenderOutputs {
    std::string name;  // OUTPUT as given
    bool overwrite = false;
    // In OUTPUT's folder, for as long as the render runs (null where files
    // cannot be locked); it goes after the writer's temporaries.
    std::unique_ptr<RenderJournal> journal;
    std::unique_ptr<FrameWriter> writer;
};

// Starts the render's journal in OUTPUT's folder, opens the writer for
// OUTPUT with the input's frames, tags, timecode and other streams (when the
// output holds them; one line names what it does not), and checks its
// files, the --save-look file and `extra_targets` (files the command makes
// besides): none may be an input, and none may exist without --overwrite.
// False with a one-line reason.
bool PlanOutputs(const RenderOptions& options, const std::vector<std::string>& extra_targets,
                 const RenderInputs& in, RenderOutputs* out, std::string* error);

// What a writer of `frame_count` frames of `clip`, numbered from
// `first_number`, needs before any tag or other stream.
OutputInfo OutputFrames(const ClipInfo& clip, ohost::Depth depth, Rate rate, int64_t first_number,
                        int64_t frame_count);

}  // namespace quorvel
