// The help text of render and demo: their options, with the controls'
// ranges and defaults as the module itself defines them.
#include <cstdio>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/write/open_writer.h"
#include "tools/quorvel/write/output_options.h"

bool WantsHelp(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

void PrintRenderOptions(FILE* to)
{
    // Ranges and defaults come from the module itself when it loads.
    std::string error;
    auto module = ohost::Module::Load(ohost::DefaultModulePath(), &error);
    std::vector<PF_ParamDef> defs;
    if (module) {
        ohost::Host host(module->effect_main());
        if (host.Send(PF_Cmd_GLOBAL_SETUP) == PF_Err_NONE &&
            host.Send(PF_Cmd_PARAMS_SETUP) == PF_Err_NONE) {
            defs = host.ParamDefs();
        }
    }
    std::fputs("effect controls (out-of-range values are passed on with a warning):\n", to);
    for (int i = 1; i <= 7; ++i) {
        std::string option = "--" + quorvel::ControlOption(i);
        std::string detail;
        if (size_t(i) <= defs.size()) {
            const PF_ParamDef& d = defs[i - 1];
            char text[128];
            if (d.param_type == PF_Param_SLIDER) {
                std::snprintf(text, sizeof text, "%d to %d, default %d", d.u.sd.valid_min,
                              d.u.sd.valid_max, d.u.sd.dephault);
            } else if (d.param_type == PF_Param_POPUP) {
                std::snprintf(text, sizeof text, "normal, add or screen, default %s",
                              d.u.pd.dephault == 1   ? "normal"
                              : d.u.pd.dephault == 2 ? "add"
                                                     : "screen");
            } else {
                std::snprintf(text, sizeof text, "%g to %g, default %.*f",
                              double(d.u.fs_d.valid_min), double(d.u.fs_d.valid_max),
                              d.u.fs_d.precision, double(d.u.fs_d.dephault));
            }
            detail = std::string(d.name) + ", " + text;
        }
        std::fprintf(to, "  %-20s %s\n", option.c_str(), detail.c_str());
    }
    std::fputs(
        "host options:\n"
        "  --depth 8|16|32      render depth (default: the input's own)\n"
        "  --protocol smart|classic   render commands to send (default smart)\n"
        "  --frames A-B         frames to render, numbered as in the input\n"
        "  --fps RATE           rate of image sequences (default 24; 30000/1001 works);\n"
        "                       for video, the rate its frames are conformed to by their times\n"
        "                       (default: its average rate)\n"
        "  --no-audio           leave the input's audio out of a video output\n"
        "  --exr-layer NAME     read NAME.R, NAME.G, NAME.B (and NAME.A or A) of OpenEXR files\n"
        "  --threads N          frames rendered at once (default: every core)\n"
        "  --seed N             low 32 bits of the effect reference: the jitter pattern\n"
        "  --module PATH        another module file\n"
        "  --overwrite          replace existing output files\n"
        "  --quiet              no progress and no summary\n"
        "  --stats              print decode, effect and encode time per frame\n",
        to);
    quorvel::PrintOutputOptions(to);
    std::fprintf(to, "inputs: %s\noutputs: %s\n", quorvel::SupportedInputs().c_str(),
                 quorvel::SupportedOutputs().c_str());
}
