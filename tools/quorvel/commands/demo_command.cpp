// quorvel demo [OUTPUT] [options]: renders the built-in clip with a look
// of its own, and puts a contact sheet of frames before and after the
// effect beside the output.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/commands/thumbnail_grid.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/execute_render.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/render_job/report.h"

namespace {

// The demo's look: the effect's defaults, with the channel shift and the
// row jitter turned up so both are plain to see (unless the command line
// or a look says otherwise).
const quorvel::ControlTexts kDemoControls = {{5, "8"}, {6, "6"}};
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

// The demo's options: render's, over the demo's look, and at most OUTPUT.
bool ParseDemoArgs(const std::vector<std::string>& args, quorvel::RenderOptions* options,
                   std::string* error)
{
    std::vector<std::string> positional;
    if (!quorvel::ParseRenderOptions(args, options, &positional, error)) return false;
    for (const auto& [index, value] : kDemoControls) options->controls.emplace(index, value);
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
// exists, it takes the frames after the effect as they are rendered (the
// bottom row) and those before from `source` (the top row), and it is put
// into place together with the video, or neither is.
quorvel::RenderHooks SheetHooks(const quorvel::RenderOptions& options,
                                const std::string& sheet_path, quorvel::FrameReader* source,
                                const std::vector<A_long>& frames, quorvel::ThumbnailGrid* sheet)
{
    auto column = [frames](A_long frame) {
        return static_cast<A_long>(std::find(frames.begin(), frames.end(), frame) - frames.begin());
    };
    quorvel::RenderHooks hooks;
    hooks.extra_targets.push_back(sheet_path);
    hooks.tap = [sheet, column](A_long frame, const ohost::World& image) {
        sheet->Set(1, column(frame), image);
    };
    const quorvel::ClipInfo clip = source->info();
    const ohost::Depth depth = quorvel::RenderDepth(options.depth, clip);
    hooks.finish = [=](quorvel::Placement* placement, std::string* why) {
        for (A_long n : frames) {
            ohost::World before(depth, clip.width, clip.height);
            if (!source->Read(n, &before, why)) return false;
            sheet->Set(0, column(n), before);
        }
        std::string temporary;
        if (!placement->NewTemporary(sheet_path, &temporary, why) ||
            !sheet->Write(sheet_path, temporary, why)) {
            return false;
        }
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
        std::fprintf(stderr, "quorvel demo: %s\n", quorvel::Printable(error).c_str());
        return 2;
    }
    const std::string sheet_path = SheetPathFor(options.output);
    std::unique_ptr<quorvel::FrameReader> source =
        quorvel::OpenReader(options.input, quorvel::ReadOptionsFor(options), &error);
    if (!source) {
        quorvel::PrintError(error);
        return 1;
    }
    const std::vector<A_long> frames = SheetFrames(options, source->info());
    quorvel::ThumbnailGrid sheet(2, static_cast<A_long>(frames.size()), source->info().width,
                                 source->info().height, 320);
    const int status = quorvel::ExecuteRender(
        options, SheetHooks(options, sheet_path, source.get(), frames, &sheet));
    if (status != 0) return status;
    if (!options.quiet) {
        std::printf("wrote %s: frames before (top) and after (bottom)\n",
                    quorvel::ShownName(sheet_path).c_str());
    }
    return 0;
}
