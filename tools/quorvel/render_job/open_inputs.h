// A render's second stage, after its command line is read: the inputs
// opened (the module, and the footage) and what the render takes from the
// footage (its frames, rate and depth).
#pragma once

#include <memory>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/frame_reader.h"
#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

struct RenderInputs {
    std::unique_ptr<ohost::Module> module;
    std::unique_ptr<FrameReader> reader;  // handed to the frame cache when the render runs
    ClipInfo clip;
    Rate rate;    // the clip's own, or --fps for footage without one
    TimeBase tb;  // the host's clock at that rate
    ohost::Depth depth = ohost::Depth::k8;
    A_long first = 0, last = 0;  // the timeline frames to render
};

// Loads the module and opens the input; false with a one-line reason. A
// video of variable rate is said on stderr, even with --quiet.
bool OpenInputs(const RenderOptions& options, RenderInputs* in, std::string* error);

// The rate of a render of `clip`: its own, or `fps` where it has none.
Rate RenderRate(const ClipInfo& clip, Rate fps);
// The depth of a render: --depth (8, 16, 32), or 0 for the footage's own.
ohost::Depth RenderDepth(int depth, const ClipInfo& clip);
// The timeline frames --frames asks for (every frame without it); false
// when they are outside the clip.
bool FramesToRender(const RenderOptions& options, const ClipInfo& clip, A_long* first, A_long* last,
                    std::string* error);

}  // namespace quorvel
