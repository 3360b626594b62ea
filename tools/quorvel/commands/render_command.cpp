// quorvel render and quorvel demo: argument handling around ExecuteRender.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/commands/contact_sheet.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/render_job/execute_render.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/write/open_writer.h"

namespace {

bool WantsHelp(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// The demo's look: the effect's defaults, with the channel shift and the
// row jitter turned up so both are plain to see.
const std::vector<std::string> kDemoControls = {"--rgb-shift", "8", "--vertical-jitter", "6"};
constexpr const char* kDemoOutput = "quorvel-demo.mp4";

// quorvel-demo.mp4 -> quorvel-demo.png; shot.%04d.exr -> shot.png.
std::string SheetPathFor(const std::string& output)
{
    std::string ignored;
    const quorvel::Pattern pattern = quorvel::ParsePattern(output, &ignored);
    std::string base = pattern.valid ? pattern.prefix : output;
    if (!pattern.valid) {
        base = (std::filesystem::path(output).parent_path() /
                std::filesystem::path(output).stem()).string();
    }
    while (!base.empty() && (base.back() == '.' || base.back() == '_' || base.back() == '-')) {
        base.pop_back();
    }
    if (base.empty() || base.back() == '/' || base.back() == '\\') base += "quorvel-demo";
    return base + ".png";
}

}  // namespace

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
    std::fprintf(to, "inputs: %s\noutputs: %s\n", quorvel::SupportedInputs().c_str(),
                 quorvel::SupportedOutputs().c_str());
}

int RunRender(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::fputs("usage: quorvel render INPUT OUTPUT [options]\n", stdout);
        PrintRenderOptions(stdout);
        return 0;
    }
    quorvel::RenderOptions options;
    std::string error;
    if (!quorvel::ParseRenderArgs(args, &options, &error)) {
        std::fprintf(stderr, "quorvel render: %s\n", error.c_str());
        return 2;
    }
    return quorvel::ExecuteRender(options, {});
}

int RunDemo(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::fputs("usage: quorvel demo [OUTPUT] [options]\n"
                   "renders builtin:demo (default OUTPUT quorvel-demo.mp4) and a contact sheet\n"
                   "beside it (quorvel-demo.png); takes the options of render:\n",
                   stdout);
        PrintRenderOptions(stdout);
        return 0;
    }
    quorvel::RenderOptions options;
    std::vector<std::string> all = kDemoControls, positional;
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    if (!quorvel::ParseRenderOptions(all, &options, &positional, &error)) {
        std::fprintf(stderr, "quorvel demo: %s\n", error.c_str());
        return 2;
    }
    if (positional.size() > 1) {
        std::fprintf(stderr, "quorvel demo: unexpected argument '%s'\n", positional[1].c_str());
        return 2;
    }
    options.input = "builtin:demo";
    options.output = positional.empty() ? kDemoOutput : positional[0];
    const std::string sheet_path = SheetPathFor(options.output);

    // The sheet shows four frames spread over what is rendered.
    std::unique_ptr<quorvel::FrameReader> source =
        quorvel::OpenReader(options.input, quorvel::ReadOptionsFor(options), &error);
    if (!source) {
        std::fprintf(stderr, "quorvel: %s\n", error.c_str());
        return 1;
    }
    const quorvel::ClipInfo& clip = source->info();
    A_long first = 0, count = clip.frame_count;
    if (options.has_frames && options.frames_to < clip.frame_count) {
        first = static_cast<A_long>(options.frames_from);
        count = static_cast<A_long>(options.frames_to - options.frames_from + 1);
    }
    std::vector<A_long> frames;
    constexpr A_long kColumns = 4;
    for (A_long i = 0; i < kColumns && i < count; ++i) {
        frames.push_back(first + static_cast<A_long>((int64_t{count} * (2 * i + 1)) / (2 * kColumns)));
    }
    quorvel::ContactSheet sheet(frames, clip.width, clip.height, 320);

    quorvel::RenderHooks hooks;
    hooks.extra_targets.push_back(sheet_path);
    hooks.tap = [&sheet](A_long frame, const ohost::World& image) { sheet.AddAfter(frame, image); };
    // The sheet is put into place together with the video, or neither is.
    hooks.finish = [&](quorvel::Placement* placement, std::string* why) {
        const ohost::Depth depth = options.depth == 16   ? ohost::Depth::k16
                                   : options.depth == 32 ? ohost::Depth::kFloat
                                                         : ohost::Depth::k8;
        for (A_long n : frames) {
            ohost::World before(depth, clip.width, clip.height);
            if (!source->Read(n, &before, why)) return false;
            sheet.AddBefore(n, before);
        }
        const std::string temporary =
            quorvel::TemporaryNameFor(sheet_path, quorvel::NewTemporarySerials(1));
        if (!sheet.Write(sheet_path, temporary, why)) return false;
        placement->Add({temporary, sheet_path});
        return true;
    };
    const int status = quorvel::ExecuteRender(options, hooks);
    if (status != 0) return status;
    if (!options.quiet) std::printf("wrote %s: frames before (top) and after (bottom)\n", sheet_path.c_str());
    return 0;
}
