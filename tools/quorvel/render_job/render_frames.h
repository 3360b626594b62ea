// A render's fourth stage: the effect set up on the host as a compositing
// host applies it to a layer, and every frame rendered through the
// pipeline into the writer, whose files are then finished at their
// temporary names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/pipeline/frame_cache.h"
#include "tools/quorvel/pipeline/render_pipeline.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

// The effect on its host, with the controls given.
struct RenderEffect {
    RenderEffect() = default;
    ~RenderEffect();  // finishes the effect once it has started
    RenderEffect(const RenderEffect&) = delete;
    RenderEffect& operator=(const RenderEffect&) = delete;

    std::unique_ptr<ohost::Host> host;
    bool started = false;
    A_long back = 0, ahead = 0;  // source frames a frame may need before and after it
};

// What the run did.
struct RenderRun {
    std::shared_ptr<FrameCache> cache;  // the input layer, as the host reads it
    A_long count = 0;                   // frames rendered
    int threads = 1;
    PipelineStats stats;
};

// Starts the effect on a host for `in`'s clock, with --seed and the
// controls' values; false with a one-line reason.
bool SetUpEffect(const RenderOptions& options, const RenderInputs& in, RenderEffect* effect,
                 std::string* error);

// Renders `in`'s frames into `out`'s writer with --threads, --protocol and
// a progress line unless --quiet; `tap` sees each rendered frame. The input
// goes to the frame cache. False with a one-line reason (InterruptText when
// a signal stopped it).
bool RenderFrames(const RenderOptions& options,
                  const std::function<void(A_long, const ohost::World&)>& tap, RenderInputs* in,
                  RenderEffect* effect, RenderOutputs* out, RenderRun* run, std::string* error);

}  // namespace quorvel
