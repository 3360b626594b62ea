#include "tools/quorvel/render_job/place_outputs.h"

#include "tools/quorvel/files/text_file.h"
#include "tools/quorvel/render_job/look_file.h"

namespace quorvel {

bool PlaceOutputs(const std::function<bool(Placement*, std::string*)>& finish,
                  const RenderOutputs& out, Placement* placement, std::string* error)
{
    placement->Add(out.writer->Finished());
    if (finish && !finish(placement, error)) return false;
    return placement->Run(out.overwrite, error);
}

bool SaveLook(const RenderOptions& o, const std::vector<PF_ParamDef>& defs, Placement* placement,
              std::string* error)
{
    if (o.save_look.empty()) return true;
    FinishedFile look;
    if (!WriteTextAside(o.save_look, LookText(o.controls, defs), &look, error)) return false;
    placement->Add(look);
    return true;
}

}  // namespace quorvel
