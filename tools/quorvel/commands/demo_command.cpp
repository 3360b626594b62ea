// quorvel demo [OUTPUT] [options]: renders the built-in clip with a look
// of its own, and puts a contact sheet of frames before and after the
// effect beside the output.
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
#include "tools/quorvel/render_job/execute_render.h"
#include "tools/quorvel/render_job/render_options.h"

namespace {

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

// The demo's options: render's, after the demo's look, and at most OUTPUT.
bool ParseDemoArgs(const std::vector<std::string>& args, quorvel::RenderOptions* options,
                   std::string* error)
{
    std::vector<std::string> all = kDemoControls, positional;
    all.insert(all.end(), args.begin(), args.end());
    if (!quorvel::ParseRenderOptions(all, options, &positional, error)) return false;
    if (positional.size() > 1) {
        *error = "unexpected argument '" + positional[1] + "'";
        return false;
    }
    options->input = "builtin:demo";
    options->output = positional.empty() ? kDemoOutput : positional[0];
    return true;
}

// The sheet shows four frames spread over what is rendered.
std::vector<A_long> SheetFrames(const quorvel::RenderOptions& options,
                                const quorvel::ClipInfo& clip)
{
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
    return frames;
}

// The sheet's part of the run: its file is refused like OUTPUT when it
// exists, it takes the frames after the effect as they are rendered and
// those before from `source`, and it is put into place together with the
// video, or neither is.
quorvel::RenderHooks SheetHooks(const quorvel::RenderOptions& options,
                                const std::string& sheet_path, quorvel::FrameReader* source,
                                quorvel::ContactSheet* sheet)
{
    quorvel::RenderHooks hooks;
    hooks.extra_targets.push_back(sheet_path);
    hooks.tap = [sheet](A_long frame, const ohost::World& image) { sheet->AddAfter(frame, image); };
    const ohost::Depth depth = options.depth == 16   ? ohost::Depth::k16
                               : options.depth == 32 ? ohost::Depth::kFloat
                                                     : ohost::Depth::k8;
    const quorvel::ClipInfo clip = source->info();
    hooks.finish = [=](quorvel::Placement* placement, std::string* why) {
        for (A_long n : sheet->frames()) {
            ohost::World before(depth, clip.width, clip.height);
            if (!source->Read(n, &before, why)) return false;
            sheet->AddBefore(n, before);
        }
        const std::string temporary =
            quorvel::TemporaryNameFor(sheet_path, quorvel::NewTemporarySerials(1));
        if (!sheet->Write(sheet_path, temporary, why)) return false;
        placement->Add({temporary, sheet_path});
        return true;
    };
    return hooks;
}

}  // namespace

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
    std::string error;
    if (!ParseDemoArgs(args, &options, &error)) {
        std::fprintf(stderr, "quorvel demo: %s\n", error.c_str());
        return 2;
    }
    const std::string sheet_path = SheetPathFor(options.output);
    std::unique_ptr<quorvel::FrameReader> source =
        quorvel::OpenReader(options.input, quorvel::ReadOptionsFor(options), &error);
    if (!source) {
        std::fprintf(stderr, "quorvel: %s\n", error.c_str());
        return 1;
    }
    quorvel::ContactSheet sheet(SheetFrames(options, source->info()), source->info().width,
                                source->info().height, 320);
    const int status = quorvel::ExecuteRender(options, SheetHooks(options, sheet_path,
                                                                  source.get(), &sheet));
    if (status != 0) return status;
    if (!options.quiet) std::printf("wrote %s: frames before (top) and after (bottom)\n", sheet_path.c_str());
    return 0;
}
