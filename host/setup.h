// Handlers of the commands that do no image work.
#pragma once

#include "api/effect_api.h"

// The per-instance record the host keeps and saves with the project. The
// effect writes it once and never reads it back, so any record a saved
// project hands back is accepted as it is.
struct SequenceData {
    int32_t recordSize;  // 16
    int32_t reserved32;
    int64_t reserved64;
};
static_assert(sizeof(SequenceData) == 16, "the saved record is 16 bytes");

PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
