/*
 * Prints the messages and figures of a render and turns its outcome into the process's exit
 * status. Errors go to stderr, the summary and figures to stdout. An interruption decides the
 * status over both an error and a finished output.
 */
#include "tools/quorvel/render_job/report.h"

#include <algorithm>
#include <cstdio>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/shown_names.h"

namespace quorvel {

void PrintError(const std::string& message)
{
    std::fprintf(stderr, "quorvel: %s\n", Printable(message).c_str());
}

int ReportFailure(const std::string& error)
{
    if (Interrupted()) {
        PrintError(InterruptText());
        // 128 plus the signal's number is the shell's convention, so SIGINT (2) gives 130. The
        // interruption is told in place of `error`.
        return 128 + InterruptSignal();
    }
    PrintError(error);
    return 1;
}

int ReportComplete(const std::string& output)
{
    NoteComplete(ShownName(output));
    if (!Interrupted()) return 0;
    // Too late to undo: everything was already in place.
    PrintError(InterruptText() + " after " + ShownName(output) + " was complete");
    return 128 + InterruptSignal();
}

void ReportRender(const RenderInputs& in, const RenderOutputs& out, const RenderRun& run,
                  bool summary, bool show_stats)
{
    if (summary) {
        std::string format = out.writer->Format();
        // rfind at position 0 tests the beginning alone: a format text that already opens with the
        // render's depth does not get it a second time.
        if (format.rfind(DepthName(in.depth), 0) != 0) {
            format += ", rendered in " + DepthName(in.depth);
        }
        std::printf("wrote %s: %d frame%s, %dx%d, %s, %s fps\n", ShownName(out.name).c_str(),
                    run.count, run.count == 1 ? "" : "s", in.clip.width, in.clip.height,
                    format.c_str(), RateText(in.rate).c_str());
    }
    if (show_stats) {
        const PipelineStats& stats = run.stats;
        // At least 1, so that a run of no frames does not divide by zero.
        const double n = std::max<A_long>(1, stats.frames);
        std::printf(
            "stats: %d frames on %d threads in %.3f s (%.2f frames/s); per frame: decode %.3f ms, "
            "effect %.3f ms, encode %.3f ms; at most %zu input frames held\n",
            stats.frames, run.threads, stats.wall_seconds,
            stats.wall_seconds > 0 ? stats.frames / stats.wall_seconds : 0.0,
            1000 * stats.decode_seconds / n, 1000 * stats.effect_seconds / n,
            1000 * stats.encode_seconds / n, stats.peak_input_frames);
    }
}

}  // namespace quorvel
