// A render's last stage, and how it speaks meanwhile: one line for each
// error, the summary of what was written, and the figures of --stats.
#pragma once

#include <string>

#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/plan_outputs.h"
#include "tools/quorvel/render_job/render_frames.h"

namespace quorvel {

// "quorvel: " and the message, on stderr.
void PrintError(const std::string& message);

// The summary on stdout ("wrote OUTPUT: ..."), when `summary`; the time
// each part of the work took, when `show_stats`.
void ReportRender(const RenderInputs& in, const RenderOutputs& out, const RenderRun& run,
                  bool summary, bool show_stats);

}  // namespace quorvel
