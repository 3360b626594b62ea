// quorvel render INPUT OUTPUT [options]: the command line read, and the
// render run.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/render_job/execute_render.h"
#include "tools/quorvel/render_job/render_options.h"

int RunRender(const std::vector<std::string>& args)
{
    // Tested before parsing, so that help works without INPUT and OUTPUT, which the parser would
    // otherwise demand.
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
    // Empty hooks: unlike the demo, a plain render adds no file of its own and taps no frames.
    return quorvel::ExecuteRender(options, {});
}
