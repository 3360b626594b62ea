/*
 * Gathers the writer's files, then the caller's, before running the placement, so a failing
 * `finish` returns before Run is called.
 */
#include "tools/quorvel/render_job/place_outputs.h"

namespace quorvel {

bool PlaceOutputs(const std::function<bool(Placement*, std::string*)>& finish,
                  const RenderOutputs& out, Placement* placement, std::string* error)
{
    placement->Add(out.writer->Finished());
    if (finish && !finish(placement, error)) return false;
    return placement->Run(out.overwrite, error);
}

}  // namespace quorvel
