// The module's two exported entry points and the command dispatcher.
#include "api/effect_api.h"
#include "host/identity.h"
#include "host/params.h"
#include "host/setup.h"
#include "render/render_frame.h"
#include "render/smart_render.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so the host can look them up as plain strings.
#define QUORVEL_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the entry points exported even when the build hides other symbols.
#define QUORVEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra)
{
    switch (cmd) {
        case PF_Cmd_ABOUT: return About(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data);
        case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
        case PF_Cmd_SEQUENCE_SETUP: return SequenceSetup(in_data, out_data);
        case PF_Cmd_SEQUENCE_RESETUP: return SequenceResetup(in_data, out_data);
        case PF_Cmd_SEQUENCE_SETDOWN: return SequenceSetdown(in_data, out_data);
        case PF_Cmd_RENDER: return RenderFrame(in_data, out_data, params, output);
        case PF_Cmd_SMART_PRE_RENDER:
            // extra is untyped and its real type depends on the command, so each cast holds only
            // under its own case.
            return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER:
            return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
        // A command with no handler reports success, so the host does not take it for a failure.
        default: return PF_Err_NONE;
    }
}

}  // namespace

// Describes the effect by passing its identity to the host's callback, whose result becomes the
// return value. The arguments are positional, and several share a type, so a swapped pair would
// still compile.
QUORVEL_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr inPtr, PF_PluginDataCB callback,
                                              SPBasicSuite*, const char*, const char*)
{
    if (!callback) return PF_Err_INVALID_CALLBACK;
    // Only the pointer type changes; the strings are constants with static lifetime, so they
    // remain valid after this call returns.
    auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
    return callback(inPtr, text(quorvel::kEffectName), text(quorvel::kMatchName),
                    text(quorvel::kCategory), text(quorvel::kEntryPointName), quorvel::kKind,
                    quorvel::kApiMajorVersion, quorvel::kApiMinorVersion,
                    quorvel::kReservedInfo);
}

// This function's name must match kEntryPointName, the string PluginDataEntryFunction gives the
// host. Renaming one without the other leaves the host looking for a symbol that does not exist.
QUORVEL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra)
{
    // A host callback may report an error by throwing it; hand it back as
    // the command's result instead of letting it unwind into the host.
    try {
        return Dispatch(cmd, in_data, out_data, params, output, extra);
    } catch (PF_Err& thrown) {
        return thrown;
    }
}
