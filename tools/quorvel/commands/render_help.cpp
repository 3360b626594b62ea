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

// Looks at every argument without regard to its place, so a -h standing as another option's value
// asks for help too.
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
    std::vector<PF_ParamDef> defs;
    // A module that cannot be read does not fail the help. The error is dropped and the list
    // emptied, so the options below are still printed, without name, range or default.
    if (!quorvel::ReadControlDefinitions("", &defs, &error)) defs.clear();
    std::fputs("effect controls (out-of-range values are passed on with a warning):\n", to);
    for (const quorvel::Control& c : quorvel::Controls()) {
        const std::string option = "--" + std::string(c.option);
        std::string detail;
        // Control indices start at 1, hence the subtraction below. With an empty list no index
        // passes, and `detail` stays empty.
        if (size_t(c.index) <= defs.size()) {
            const PF_ParamDef& d = defs[c.index - 1];
            // The text for a control that is not a slider, which here means the blend mode; the
            // two slider types overwrite it. If the module's modes change, this has to be changed
            // by hand.
            char range[64] = "normal, add or screen";
            if (d.param_type == PF_Param_SLIDER) {
                std::snprintf(range, sizeof range, "%d to %d", d.u.sd.valid_min, d.u.sd.valid_max);
            } else if (d.param_type == PF_Param_FLOAT_SLIDER) {
                // %g drops trailing zeros, so a limit of 100.0 prints as 100.
                std::snprintf(range, sizeof range, "%g to %g", double(d.u.fs_d.valid_min),
                              double(d.u.fs_d.valid_max));
            }
            // The name and default come from the same definition as the range, so a change in the
            // module shows here without an edit.
            detail = std::string(d.name) + ", " + range + ", default " + quorvel::DefaultText(d);
        }
        // Names are padded to 20 characters so that the details line up; a longer name would push
        // its own detail to the right.
        std::fprintf(to, "  %-20s %s\n", option.c_str(), detail.c_str());
    }
    // This text is fixed, unlike the ranges above, and has to be kept in step by hand with the
    // code that parses control values and look files.
    std::fputs(
        "  a control's value is a plain value, or keys VALUE@TIME joined by ',' (a straight\n"
        "  line to the next key) or '~' (held until the next key): --rgb-shift 0@0,12@24,0@30,\n"
        "  --blend normal@0~screen@48. TIME is a frame number as --frames numbers it, or\n"
        "  seconds from the first frame (12@1.5s); before the first key and after the last\n"
        "  the value holds; Frame Delay and Blend Mode round to the nearest whole value,\n"
        "  halves up\n"
        "looks:\n"
        "  --look FILE          read controls from a look file (TOML: rgb-shift = \"0@0,8@24\");\n"
        "                       controls given on the command line override it\n"
        "  --save-look FILE     write the controls in effect as a look, with the render\n",
        to);
    // Also fixed text: an option added to or removed from the parser of render's options needs its
    // line changed here, for both render and demo.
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
    // The output options and the lists of formats are asked of the code that handles them, so they
    // are not repeated here.
    quorvel::PrintOutputOptions(to);
    std::fprintf(to, "inputs: %s\noutputs: %s\n", quorvel::SupportedInputs().c_str(),
                 quorvel::SupportedOutputs().c_str());
}
