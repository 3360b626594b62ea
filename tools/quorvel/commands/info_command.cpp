// quorvel info: everything printed is read from the module itself.
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"

namespace {

std::string FourCC(A_long code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((static_cast<A_u_long>(code) >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) out += (c == '\r') ? std::string("\\r") : std::string(1, c);
    return out;
}

void PrintParam(int index, const PF_ParamDef& def)
{
    switch (def.param_type) {
        case PF_Param_SLIDER:
            std::printf("  %d  %-17s slider        %g to %g, default %d\n", index, def.name,
                        double(def.u.sd.valid_min), double(def.u.sd.valid_max), def.u.sd.dephault);
            break;
        case PF_Param_POPUP:
            std::printf("  %d  %-17s popup         %s, default %d\n", index, def.name,
                        def.u.pd.names ? def.u.pd.names : "", def.u.pd.dephault);
            break;
        case PF_Param_FLOAT_SLIDER:
            std::printf("  %d  %-17s float slider  %g to %g, default %.*f%s\n", index, def.name,
                        double(def.u.fs_d.valid_min), double(def.u.fs_d.valid_max),
                        def.u.fs_d.precision, double(def.u.fs_d.dephault),
                        def.u.fs_d.display_flags == PF_ValueDisplayFlag_PERCENT ? " %" : "");
            break;
        default:
            std::printf("  %d  %-17s type %d\n", index, def.name, def.param_type);
            break;
    }
}

// The module's version as its my_version packs it: major.minor.bug.
std::string VersionText(A_u_long v)
{
    return std::to_string((v >> 19) & 0x7F) + "." + std::to_string((v >> 15) & 0xF) + "." +
           std::to_string((v >> 11) & 0xF);
}

// The module the command's arguments name (`--module PATH`, or the default);
// false, with the message printed, on any other argument.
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

// Loads the module and reads its description; null, with the message
// printed, when either fails.
std::unique_ptr<ohost::Module> LoadModule(const std::string& path,
                                          ohost::EffectDescription* description)
{
    std::string error;
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(path, &error);
    if (!module) {
        std::fprintf(stderr, "quorvel: %s\n", error.c_str());
        return nullptr;
    }
    if (PF_Err err = module->Describe(description)) {
        std::fprintf(stderr, "quorvel: the module's description failed with error %d\n", err);
        return nullptr;
    }
    return module;
}

// Sends the commands in turn, stopping at the first error.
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

}  // namespace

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

int RunInfo(const std::vector<std::string>& args)
{
    std::string path;
    if (!ModulePath("quorvel info", args, &path)) return 2;
    ohost::EffectDescription description;
    const std::unique_ptr<ohost::Module> module = LoadModule(path, &description);
    if (!module) return 1;
    ohost::Host host(module->effect_main());
    if (!SetUp(&host, {PF_Cmd_GLOBAL_SETUP, PF_Cmd_ABOUT, PF_Cmd_PARAMS_SETUP})) return 1;
    const PF_OutData& out = host.out_data();
    A_u_long v = out.my_version;
    std::printf("module       %s\n", module->path().c_str());
    std::printf("name         %s\n", description.name.c_str());
    std::printf("match name   %s\n", description.match_name.c_str());
    std::printf("category     %s\n", description.category.c_str());
    std::printf("entry point  %s\n", description.entry_point.c_str());
    std::printf("kind         %s\n", FourCC(description.kind).c_str());
    std::printf("API version  %d.%d\n", description.api_major, description.api_minor);
    std::printf("version      %s (stage %u, build %u; 0x%X)\n", VersionText(v).c_str(),
                (v >> 9) & 0x3, v & 0x1FF, v);
    std::printf("out_flags    0x%08X\n", static_cast<unsigned>(out.out_flags));
    std::printf("out_flags2   0x%08X\n", static_cast<unsigned>(out.out_flags2));
    std::printf("about        %s\n", Printable(out.return_msg).c_str());
    std::printf("parameters   %d (the input layer and %d controls)\n", out.num_params,
                out.num_params - 1);
    const auto defs = host.ParamDefs();
    for (size_t i = 0; i < defs.size(); ++i) PrintParam(static_cast<int>(i) + 1, defs[i]);
    return 0;
}
