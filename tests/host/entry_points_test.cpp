/*
 * Drives a loaded effect module from the host side and checks what comes back across the boundary.
 * The data entry is called with a callback that stores the description it receives, while the
 * selector tests put values in the host's in_data or out_data, call Send, and then look at the
 * error, the output fields and the recorded host calls. About, GlobalSetup and Dispatch are
 * aliases of one fixture, so they share its setup and differ only in suite name.
 */
#include <cstring>

#include "tests/common/module_fixture.h"

namespace {

using testing_support::LoadedModule;
using testing_support::ModuleTest;

struct DescriptionCall {
    int calls = 0;
    PF_PluginDataPtr seen = nullptr;
    ohost::EffectDescription description;
    // Set before the call; RecordDescription hands it back so the test can see it come out of the
    // data entry.
    PF_Err result = PF_Err_NONE;
};

PF_Err RecordDescription(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* matchName,
                         const A_u_char* category, const A_u_char* entryPointName, A_long kind,
                         A_long apiMajor, A_long apiMinor, A_long reservedInfo)
{
    // The opaque pointer given to the data entry arrives here again, so the record needs no
    // global.
    auto* call = static_cast<DescriptionCall*>(inPtr);
    ++call->calls;
    call->seen = inPtr;
    // Copies each string during the callback, so later checks do not depend on how long the module
    // keeps its text. The pointers must be non-null and zero-terminated.
    auto text = [](const A_u_char* s) { return std::string(reinterpret_cast<const char*>(s)); };
    call->description = {text(name), text(matchName), text(category), text(entryPointName),
                         kind, apiMajor, apiMinor, reservedInfo};
    return call->result;
}

TEST(PluginDataEntry, DescribesTheEffectOnceAndPassesTheCallbackResult)
{
    // An arbitrary 12345 beside the named codes shows that the result is passed on unchanged
    // rather than mapped to a known error.
    for (PF_Err result : {PF_Err{PF_Err_NONE}, PF_Err{PF_Err_OUT_OF_MEMORY}, PF_Err{12345}}) {
        DescriptionCall call;
        call.result = result;
        EXPECT_EQ(LoadedModule().data_entry()(&call, &RecordDescription, nullptr, "host", "1"),
                  result);
        EXPECT_EQ(call.calls, 1);
        EXPECT_EQ(call.seen, &call);
        EXPECT_EQ(call.description.name, "MK Quorvel");
        EXPECT_EQ(call.description.match_name, "MK Quorvel");
        EXPECT_EQ(call.description.category, "Stylize");
        EXPECT_EQ(call.description.entry_point, "EffectMain");
        EXPECT_EQ(call.description.kind, 0x65464B54);
        EXPECT_EQ(call.description.api_major, 13);
        EXPECT_EQ(call.description.api_minor, 29);
        EXPECT_EQ(call.description.reserved_info, 8);
    }
}

TEST(PluginDataEntry, NullCallbackIsRefused)
{
    EXPECT_EQ(LoadedModule().data_entry()(nullptr, nullptr, nullptr, "host", "1"),
              PF_Err_INVALID_CALLBACK);
}

using About = ModuleTest;

TEST_F(About, PremiereKeepsItsOwnMessage)
{
    host.in_data().appl_id = ohost::kApplIdPremiere;
    // Text placed beforehand makes both an overwrite and a clear visible.
    std::strcpy(host.out_data().return_msg, "host text");
    EXPECT_EQ(host.Send(PF_Cmd_ABOUT), PF_Err_NONE);
    EXPECT_STREQ(host.out_data().return_msg, "host text");
    EXPECT_EQ(host.instrumentation().CountOf("sprintf"), 0);
}

TEST_F(About, OtherHostsGetNameVersionAndDescription)
{
    EXPECT_EQ(host.Send(PF_Cmd_ABOUT), PF_Err_NONE);
    EXPECT_STREQ(host.out_data().return_msg,
                 "MK Quorvel, v1.0\rRGB channel shift glitch effect by Mirelkin");
    EXPECT_EQ(host.instrumentation().CountOf("sprintf"), 1);
}

using GlobalSetup = ModuleTest;

TEST_F(GlobalSetup, SameVersionAndFlagsInEveryHost)
{
    for (A_long appl : {ohost::kApplIdAfterEffects, ohost::kApplIdPremiere}) {
        host.in_data().appl_id = appl;
        // Starts each host from empty output, so values left by the first round cannot satisfy the
        // second.
        host.out_data() = PF_OutData{};
        EXPECT_EQ(host.Send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.out_data().my_version, 0x80E01u);
        EXPECT_EQ(host.out_data().out_flags, 0x00000004 | 0x02000000 | 0x04000000);
        EXPECT_EQ(host.out_data().out_flags2, 0x08001400);
        EXPECT_EQ(host.out_data().out_flags & PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING, 0);
    }
}

using Dispatch = ModuleTest;

TEST_F(Dispatch, UnhandledSelectorsSucceedAndTouchNothing)
{
    PF_OutData sentinel;
    // A non-zero fill means that even a write of zero changes the bytes.
    std::memset(&sentinel, 0xA5, sizeof(sentinel));
    for (PF_Cmd cmd : {-1, -1000, 2, 3, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25,
                       26, 1000}) {
        SCOPED_TRACE(cmd);
        host.out_data() = sentinel;
        EXPECT_EQ(host.Send(cmd), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(&host.out_data(), &sentinel, sizeof(sentinel)), 0);
    }
    // Checked once after the loop, as the call log gathers over all the selectors.
    EXPECT_TRUE(host.instrumentation().Calls().empty());
}

TEST_F(Dispatch, ErrorThrownByACallbackBecomesTheResult)
{
    // Lets the first add_param through and throws on the second. The exception has to be caught
    // inside the module and its code returned, here 516 for both selectors.
    host.instrumentation().ThrowOnCall("add_param", 2, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.Send(PF_Cmd_PARAMS_SETUP), 516);
    host.instrumentation().ThrowOnCall("sprintf", 1, 516);
    EXPECT_EQ(host.Send(PF_Cmd_ABOUT), 516);
}

}  // namespace
