// A cluster job's looks. --look is read when the job is written and the
// controls it gives go on the tasks' command line, so every chunk renders
// the look as it was then, whatever becomes of the file. --save-look is
// written then too, once, by quorvel slurm: no task writes it.
#pragma once

#include <string>
#include <vector>

#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

// Writes the controls of `render` as a look at `path`, put into place as a
// render's outputs are (an existing file is replaced only with
// --overwrite), unless `path` already holds exactly that look: the same
// job written again. `inputs`, the input's files, are never written. False
// with a one-line reason.
bool SaveJobLook(const std::string& path, const RenderOptions& render,
                 const std::vector<std::string>& inputs, std::string* error);

}  // namespace quorvel
