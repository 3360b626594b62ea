/*
 * Sets the effect up and drives the frames through it. SetUpEffect must come first: it starts the
 * host and works out how many source frames around each one the cache has to hold. RenderFrames
 * then gives the reader to that cache, connects it to the host, runs the pipeline and commits the
 * writer.
 */
#include "tools/quorvel/render_job/render_frames.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/pipeline/progress.h"
#include "tools/quorvel/pipeline/source_window.h"
#include "tools/quorvel/render_job/effect_controls.h"

namespace quorvel {

RenderEffect::~RenderEffect()
{
    if (started) host->Finish();
}

bool SetUpEffect(const RenderOptions& o, const RenderInputs& in, RenderEffect* effect,
                 std::string* error)
{
    effect->host = std::make_unique<ohost::Host>(in.module->effect_main());
    ohost::Host& host = *effect->host;
    host.instrumentation().SetRecording(false);  // a long render would pile up records
    host.in_data().time_scale = in.tb.time_scale;
    host.in_data().time_step = in.tb.time_step;
    // Low 32 bits exactly the seed (they feed the jitter); the high bits keep
    // the reference from ever being null.
    host.SetEffectRef((uint64_t{0x51} << 32) | o.seed);
    // `started` is set after this succeeds, so the destructor calls Finish for a failure further
    // down, but not for a failed Start.
    if (PF_Err err = host.Start()) {
        *error = "the effect failed to set up (error " + std::to_string(err) + ")";
        return false;
    }
    effect->started = true;
    const std::vector<PF_ParamDef> defs = host.ParamDefs();
    // Comes before the controls are applied and before defs[0] and defs[3] are read by position.
    if (!CheckControlDefinitions(defs, error)) return false;
    double delay = 0, fps_override = 0;
    ApplyControls(o.controls, defs, &host, &delay, &fps_override);
    SourceWindow(delay, fps_override, defs[0], defs[3], in.tb, &effect->back, &effect->ahead);
    return true;
}

bool RenderFrames(const RenderOptions& o,
                  const std::function<void(A_long, const ohost::World&)>& tap, RenderInputs* in,
                  RenderEffect* effect, RenderOutputs* out, RenderRun* run, std::string* error)
{
    // Moves the reader out of `in`, so the same inputs cannot be rendered a second time.
    run->cache =
        std::make_shared<FrameCache>(std::move(in->reader), in->depth, effect->back, effect->ahead);
    effect->host->SetInput(run->cache);

    PipelineSettings settings;
    settings.first = in->first;
    // Both ends are included: frames 4 to 9 make 6.
    settings.count = in->last - in->first + 1;
    settings.time_step = in->tb.time_step;
    // hardware_concurrency may return 0 when the number is not known; max turns that into one
    // thread.
    settings.threads = o.threads > 0
                           ? o.threads
                           : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    settings.smart = o.smart;
    settings.tap = tap;
    run->count = settings.count;
    run->threads = settings.threads;
    Progress progress(settings.count, !o.quiet && Progress::StderrIsTerminal());
    settings.progress = [&](A_long done) { progress.Update(done); };

    bool ok = RunPipeline(*effect->host, *run->cache, *out->writer, in->depth, in->clip.width,
                          in->clip.height, settings, &run->stats, error);
    // Runs after a failure too, so the progress display is ended before the caller reports the
    // error.
    progress.Finish();
    // Frames that failed part way are not committed.
    if (ok) ok = out->writer->Commit(error);
    if (ok) TestPoint("flushed");
    return ok;
}

}  // namespace quorvel
