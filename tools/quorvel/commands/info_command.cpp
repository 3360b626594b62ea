// quorvel info: everything printed is read from the module itself.
#include <cstdio>
#include <memory>
#include <string>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/commands/module_probe.h"

namespace {

// Takes the code's bytes from the highest down and shows unprintable ones as '?': 0x41420043
// becomes "AB?C".
std::string FourCC(A_long code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((static_cast<A_u_long>(code) >> shift) & 0xFF);
        // Bytes from 128 up fail one of the two tests whether char is signed or not.
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// A raw carriage return would move the cursor back and let the rest of the text overwrite its
// start, so it is spelled out.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) out += (c == '\r') ? std::string("\\r") : std::string(1, c);
    return out;
}

void PrintParam(int index, const PF_ParamDef& def)
{
    // The type decides which member of the union `u` holds data, so each case reads just its own.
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
            // The definition's own precision sets the digits of the default: with precision 1, 50
            // prints as 50.0.
            std::printf("  %d  %-17s float slider  %g to %g, default %.*f%s\n", index, def.name,
                        double(def.u.fs_d.valid_min), double(def.u.fs_d.valid_max),
                        def.u.fs_d.precision, double(def.u.fs_d.dephault),
                        def.u.fs_d.display_flags == PF_ValueDisplayFlag_PERCENT ? " %" : "");
            break;
        // For other types the union is left unread, and the type number is all that is printed.
        default:
            std::printf("  %d  %-17s type %d\n", index, def.name, def.param_type);
            break;
    }
}

}  // namespace

using namespace quorvel;

// Returns 2 for a bad command line and 1 when the module cannot be loaded or set up, the reason
// already printed by the helper that failed.
int RunInfo(const std::vector<std::string>& args)
{
    std::string path;
    if (!ModulePath("quorvel info", args, &path)) return 2;
    ohost::EffectDescription description;
    const std::unique_ptr<ohost::Module> module = LoadModule(path, &description);
    if (!module) return 1;
    // Declared after `module`, so it is destroyed first, while the module that holds its entry
    // point is still loaded.
    ohost::Host host(module->effect_main());
    // These must be sent before out_data is read: global setup reports the version and flags,
    // about fills the message, and parameter setup gives the count.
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
    // The stage is the two bits above the nine of the build number; VersionText reads the fields
    // above both.
    std::printf("version      %s (stage %u, build %u; 0x%X)\n", VersionText(v).c_str(),
                (v >> 9) & 0x3, v & 0x1FF, v);
    std::printf("out_flags    0x%08X\n", static_cast<unsigned>(out.out_flags));
    std::printf("out_flags2   0x%08X\n", static_cast<unsigned>(out.out_flags2));
    std::printf("about        %s\n", Printable(out.return_msg).c_str());
    std::printf("parameters   %d (the input layer and %d controls)\n", out.num_params,
                out.num_params - 1);
    const auto defs = host.ParamDefs();
    // Numbered from 1 because index 0 is the input layer.
    for (size_t i = 0; i < defs.size(); ++i) PrintParam(static_cast<int>(i) + 1, defs[i]);
    return 0;
}
