/*
 * Writes the controls of a render as a look file, going through a temporary that is put into place
 * only once it is complete.
 */
#include "tools/quorvel/cluster/job_look.h"

#include "tools/quorvel/cluster/cluster_job.h"
#include "tools/quorvel/cluster/slurm_script.h"
#include "tools/quorvel/cluster/text_files.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/files/text_file.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/render_job/look_file.h"

namespace quorvel {

bool SaveJobLook(const std::string& path, const RenderOptions& render,
                 const std::vector<std::string>& inputs, std::string* error)
{
    std::vector<PF_ParamDef> defs;
    if (!ReadControlDefinitions(render.module, &defs, error)) return false;
    const std::string text = LookText(render.controls, defs);
    std::string existing;
    // Comparing the text before anything else lets the same job be written again without
    // --overwrite, as the file is then left untouched.
    if (Exists(path) && ReadText(path, &existing) && existing == text) return true;
    if (!CheckNotInputs({path}, inputs, error)) return false;
    // A signal from here on waits for the temporary to be cleared away.
    OwnFilesSpan own_files;
    FinishedFile look;
    if (!WriteTextAside(path, text, &look, error)) return false;
    Placement placement;
    placement.Add(look);
    // With render.overwrite unset, a different look already at `path` is not replaced.
    return placement.Run(render.overwrite, error);
}

}  // namespace quorvel
