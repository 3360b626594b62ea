#include "host/setup.h"

#include "host/identity.h"

PF_Err About(PF_InData* in_data, PF_OutData* out_data)
{
    // Premiere Pro shows its own About box for effects.
    if (in_data->appl_id == quorvel::kApplIdPremiere) return PF_Err_NONE;
    // '\r' is the host's line break.
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d\r%s", quorvel::kEffectName,
                                 quorvel::kMajorVersion, quorvel::kMinorVersion,
                                 quorvel::kDescription);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data)
{
    out_data->my_version = quorvel::kEffectVersion;
    out_data->out_flags = quorvel::kGlobalOutFlags;
    out_data->out_flags2 = quorvel::kGlobalOutFlags2;
    return PF_Err_NONE;
}

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data)
{
    PF_UtilCallbacks* utils = in_data->utils;
    if (out_data->sequence_data) {
        utils->host_dispose_handle(out_data->sequence_data);
        out_data->sequence_data = nullptr;
    }
    PF_Handle handle = utils->host_new_handle(sizeof(SequenceData));
    out_data->sequence_data = handle;
    if (!handle) return PF_Err_OUT_OF_MEMORY;

    // A handle the host cannot lock still belongs to the instance; the record
    // is write-only, so leaving it unwritten loses nothing the effect reads.
    if (auto* record = static_cast<SequenceData*>(utils->host_lock_handle(handle))) {
        record->recordSize = static_cast<int32_t>(sizeof(SequenceData));
        record->reserved32 = 0;
        record->reserved64 = 0;
        utils->host_unlock_handle(handle);
    }
    return PF_Err_NONE;
}

PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data)
{
    if (in_data->sequence_data) return PF_Err_NONE;
    return SequenceSetup(in_data, out_data);
}

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data)
{
    if (in_data->sequence_data) {
        in_data->utils->host_dispose_handle(in_data->sequence_data);
        out_data->sequence_data = nullptr;
    }
    return PF_Err_NONE;
}
