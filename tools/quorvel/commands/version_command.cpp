// quorvel --version [--module PATH]: the command's version, then the
// module's name and version as the module says them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/commands/module_probe.h"

using namespace quorvel;

int RunVersion(const std::vector<std::string>& args)
{
    std::string path;
    if (!ModulePath("quorvel --version", args, &path)) return 2;
    // The tool's own version first: it is worth printing even when the
    // module cannot be loaded.
    std::printf("quorvel %s\n", QUORVEL_VERSION);
    std::fflush(stdout);
    ohost::EffectDescription description;
    const std::unique_ptr<ohost::Module> module = LoadModule(path, &description);
    if (!module) return 1;
    ohost::Host host(module->effect_main());
    if (!SetUp(&host, {PF_Cmd_GLOBAL_SETUP})) return 1;
    std::printf("module %s %s (%s)\n", description.name.c_str(),
                VersionText(host.out_data().my_version).c_str(), module->path().c_str());
    return 0;
}
