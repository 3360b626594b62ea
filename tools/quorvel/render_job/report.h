// A render's last stage, and how it speaks meanwhile: one line for each
// error, the summary of what was written, and the figures of --stats.
#pragma once

#include <string>

#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_frames.h"

namespace quorvel {

// "quorvel: " and the message, on stderr, with any control character in it
// escaped (see files/shown_names.h).
void PrintError(const std::string& message);

// Ends a command whose work failed with `error`, or was stopped by a
// signal: prints the signal when one came, the error otherwise, and
// returns the exit status (128 + the signal's number, or 1).
int ReportFailure(const std::string& error);
// Ends a command whose `output` is complete and in place: 0, or when a
// signal came before that moment (too late to undo), its line and 128 +
// its number.
int ReportComplete(const std::string& output);

// The summary on stdout ("wrote OUTPUT: ..."), when `summary`; the time
// each part of the work took, when `show_stats`.
void ReportRender(const RenderInputs& in, const RenderOutputs& out, const RenderRun& run,
                  bool summary, bool show_stats);

}  // namespace quorvel
