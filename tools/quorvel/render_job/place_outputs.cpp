#include "tools/quorvel/render_job/place_outputs.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/quorvel/files/render_journal.h"
#include "tools/quorvel/files/text_file.h"
#include "tools/quorvel/render_job/look_file.h"
#include "tools/quorvel/render_job/report.h"

namespace quorvel {

void SettleKilledRenders(const std::string& output)
{
    const std::string folder = std::filesystem::path(output).parent_path().string();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return;
    std::vector<std::string> lines;
    RecoverFolder(folder, &lines);
    for (const std::string& line : lines) PrintError(line);
}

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
