#include "tools/quorvel/render_job/render_frames.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/pipeline/progress.h"
#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/effect_controls.h"

namespace quorvel {

RenderEffect::~RenderEffect()
{
    if (started) host->Finish();
}

bool StartEffect(const RenderOptions& o, const RenderInputs& in, RenderEffect* effect,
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
    if (PF_Err err = host.Start()) {
        *error = "the effect failed to set up (error " + std::to_string(err) + ")";
        return false;
    }
    effect->started = true;
    effect->defs = host.ParamDefs();
    if (!CheckControlDefinitions(effect->defs, error)) return false;
    effect->defs.resize(Controls().size());
    return true;
}

bool SetUpEffect(const RenderOptions& o, const RenderInputs& in, RenderEffect* effect,
                 std::string* error)
{
    if (!StartEffect(o, in, effect, error)) return false;
    ControlCurves curves;
    std::vector<std::string> warnings;
    if (!ControlCurvesFor(o.controls, effect->defs, KeyClock{in.clip.first_number, in.tb}, &curves,
                          &warnings, error)) {
        return false;
    }
    for (const std::string& w : warnings) std::fprintf(stderr, "quorvel: warning: %s\n", w.c_str());
    ApplyCurves(curves, effect->host.get());
    CurvesSourceWindow(curves, effect->defs, in.tb, &effect->back, &effect->ahead);
    return true;
}

bool RenderFrames(const RenderOptions& o, const RenderHooks& hooks, RenderInputs* in,
                  RenderEffect* effect, RenderOutputs* out, RenderRun* run, std::string* error)
{
    run->cache =
        std::make_shared<FrameCache>(std::move(in->reader), in->depth, effect->back, effect->ahead);
    effect->host->SetInput(run->cache);

    PipelineSettings settings;
    settings.first = in->first;
    settings.count = in->last - in->first + 1;
    settings.time_step = in->tb.time_step;
    settings.threads = o.threads > 0
                           ? o.threads
                           : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    settings.smart = o.smart;
    settings.tap = hooks.tap;
    run->count = settings.count;
    run->threads = settings.threads;
    const Progress::Style style = o.quiet                        ? Progress::Style::kNone
                                  : Progress::StderrIsTerminal() ? Progress::Style::kTerminal
                                  : hooks.progress_lines         ? Progress::Style::kLines
                                                                 : Progress::Style::kNone;
    Progress progress(settings.count, style);
    settings.progress = [&](A_long done) { progress.Update(done); };

    bool ok = RunPipeline(*effect->host, *run->cache, *out->writer, in->depth, in->clip.width,
                          in->clip.height, settings, &run->stats, error);
    progress.Finish();
    if (ok) ok = out->writer->Commit(error);
    if (ok) TestPoint("flushed");
    return ok;
}

}  // namespace quorvel
