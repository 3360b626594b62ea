#include "tools/quorvel/commands/module_probe.h"

#include <cstdio>

#include "tools/quorvel/files/shown_names.h"

namespace quorvel {

bool ModulePath(const char* command, const std::vector<std::string>& args, std::string* path)
{
    *path = ohost::DefaultModulePath();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--module" && i + 1 < args.size()) {
            *path = args[++i];
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", command, Printable(args[i]).c_str());
            return false;
        }
    }
    return true;
}

std::unique_ptr<ohost::Module> LoadModule(const std::string& path,
                                          ohost::EffectDescription* description)
{
    std::string error;
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(path, &error);
    if (!module) {
        std::fprintf(stderr, "quorvel: %s\n", Printable(error).c_str());
        return nullptr;
    }
    if (PF_Err err = module->Describe(description)) {
        std::fprintf(stderr, "quorvel: the module's description failed with error %d\n", err);
        return nullptr;
    }
    return module;
}

bool SetUp(ohost::Host* host, std::initializer_list<PF_Cmd> commands)
{
    for (PF_Cmd cmd : commands) {
        if (PF_Err err = host->Send(cmd)) {
            std::fprintf(stderr, "quorvel: the module failed to set up (error %d)\n", err);
            return false;
        }
    }
    return true;
}

}  // namespace quorvel
