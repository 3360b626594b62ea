// Who the effect is: the values the host reads at load time, in global set-up
// and in the About box. The property-list resources carry the same values.
#pragma once

#include "api/effect_api.h"
#include "quorvel_version.h"

namespace quorvel {

constexpr const char* kEffectName = "MK Quorvel";
constexpr const char* kMatchName = "MK Quorvel";
constexpr const char* kCategory = "Stylize";
constexpr const char* kEntryPointName = "EffectMain";
constexpr const char* kDescription = "RGB channel shift glitch effect by Mirelkin";

constexpr A_long kKind = 0x65464B54;  // 'eFKT': an effect
constexpr A_long kApiMajorVersion = 13;
constexpr A_long kApiMinorVersion = 29;
constexpr A_long kReservedInfo = 8;

// The release number comes from the build (project(VERSION)), so the module,
// quorvel --version and the packages cannot disagree. Shown in the About box;
// the fix level of kEffectVersion is not.
constexpr int kMajorVersion = QUORVEL_VERSION_MAJOR;
constexpr int kMinorVersion = QUORVEL_VERSION_MINOR;
constexpr A_u_long kEffectVersion = PF_VERSION(QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR,
                                               QUORVEL_VERSION_PATCH, PF_Stage_RELEASE, 1);
static_assert(kEffectVersion == 0x80E01, "effect version must stay 1.0.1 release build 1");

constexpr A_long kGlobalOutFlags =
    PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
constexpr A_long kGlobalOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                    PF_OutFlag2_FLOAT_COLOR_AWARE |
                                    PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kGlobalOutFlags2 == 0x08001400, "second out-flags word");

constexpr A_long kApplIdPremiere = 0x50724D72;  // 'PrMr'

}  // namespace quorvel
