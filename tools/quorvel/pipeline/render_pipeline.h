// Renders a run of frames through one host on several threads: decoding
// (the frame cache's own thread), rendering (the workers) and encoding (a
// writer thread, or the workers themselves for image sequences) overlap,
// and the output is the same, byte for byte, for any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/quorvel/pipeline/frame_cache.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

struct PipelineSettings {
    A_long first = 0, count = 0;  // output frames first .. first + count - 1
    A_long time_step = 100;       // frame n renders at n * time_step
    int threads = 1;
    bool smart = true;            // SmartFX, or the classic render command
    // Called from render threads with each rendered frame, before it is written.
    std::function<void(A_long frame, const ohost::World&)> tap;
    // Called now and then from the calling thread with frames written so far.
    std::function<void(A_long written)> progress;
};

struct PipelineStats {
    A_long frames = 0;
    double wall_seconds = 0;
    double decode_seconds = 0, effect_seconds = 0, encode_seconds = 0;  // summed over threads
    size_t peak_input_frames = 0;
};

// How many frames a run keeps ahead of the oldest frame not yet written.
int FramesInFlight(int threads);

// Runs the render. Returns false with a one-line reason on the first error
// (the effect's, the reader's, the writer's, or an interruption); the
// writer is then not committed.
bool RunPipeline(ohost::Host& host, FrameCache& cache, FrameWriter& writer, ohost::Depth depth,
                 A_long width, A_long height, const PipelineSettings& settings,
                 PipelineStats* stats, std::string* error);

}  // namespace quorvel
