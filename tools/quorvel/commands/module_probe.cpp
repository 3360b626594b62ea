/*
 * Finds, loads and sets up the effect module for commands that only report on it. A caller goes
 * through ModulePath, then LoadModule, then SetUp on a host made from the loaded module, and each
 * step prints its own error, so the caller needs only to return a status.
 */
#include "tools/quorvel/commands/module_probe.h"

#include <cstdio>

namespace quorvel {

// Major is 7 bits from bit 19, minor 4 bits from bit 15 and bug 4 bits from bit 11: 595968 gives
// "1.2.3". The 11 bits below are left out.
std::string VersionText(A_u_long v)
{
    return std::to_string((v >> 19) & 0x7F) + "." + std::to_string((v >> 15) & 0xF) + "." +
           std::to_string((v >> 11) & 0xF);
}

bool ModulePath(const char* command, const std::vector<std::string>& args, std::string* path)
{
    *path = ohost::DefaultModulePath();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--module" && i + 1 < args.size()) {
            *path = args[++i];
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", command, args[i].c_str());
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
        std::fprintf(stderr, "quorvel: %s\n", error.c_str());
        return nullptr;
    }
    // Zero is success. On an error the early return destroys `module`, so no half-described module
    // reaches the caller.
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
