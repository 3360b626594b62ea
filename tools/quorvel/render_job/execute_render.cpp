// quorvel render INPUT OUTPUT [options]: plays the part of a compositing
// host for one layer with the effect applied, frame by frame. The stages
// follow one another here; each lives in a file of its own.
#include "tools/quorvel/render_job/execute_render.h"

#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/place_outputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_frames.h"
#include "tools/quorvel/render_job/report.h"

namespace quorvel {

namespace {

// A stage failed before anything was rendered.
int Failed(const std::string& error)
{
    PrintError(error);
    return 1;
}

// The render or the placement failed, or a signal stopped it: nothing of
// it stays.
int Abandoned(RenderOutputs* out, const std::string& error)
{
    out->writer.reset();  // removes the temporary output
    if (Interrupted()) {
        PrintError(InterruptText());
        return 128 + InterruptSignal();
    }
    PrintError(error);
    return 1;
}

}  // namespace

int ExecuteRender(const RenderOptions& options, const RenderHooks& hooks)
{
    std::string error;
    RenderInputs in;
    if (!OpenInputs(options, &in, &error)) return Failed(error);

    TestPoint("start");
    // From here on files of ours exist: a signal lets the clean-up run.
    OwnFilesSpan own_files;
    RenderOutputs out;
    if (!PlanOutputs(options, hooks.extra_targets, in, &out, &error)) return Failed(error);

    RenderEffect effect;
    if (!SetUpEffect(options, in, &effect, &error)) return Failed(error);
    RenderRun run;
    Placement placement;
    if (!RenderFrames(options, hooks.tap, &in, &effect, &out, &run, &error) ||
        !PlaceOutputs(hooks.finish, out, &placement, &error)) {
        return Abandoned(&out, error);
    }
    NoteComplete(out.name);
    if (Interrupted()) {
        // Too late to undo: everything was already in place.
        PrintError(InterruptText() + " after " + out.name + " was complete");
        return 128 + InterruptSignal();
    }

    ReportRender(in, out, run, !options.quiet, options.stats);
    return 0;
}

}  // namespace quorvel
