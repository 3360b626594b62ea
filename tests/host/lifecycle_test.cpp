// The per-instance record: created, kept by the host, handed back, disposed.
#include <cstring>

#include "tests/common/module_fixture.h"

namespace {

class Lifecycle : public testing_support::ModuleTest {
protected:
    // Copies the record out while it is locked, because the pointer should not be used after the
    // unlock. The handle must hold at least 16 bytes, and the unlock leaves the lock count as it
    // was.
    std::vector<uint8_t> RecordBytes(PF_Handle handle)
    {
        ohost::Bind bind(host);
        auto* p = static_cast<const uint8_t*>(host.handles().Lock(handle));
        std::vector<uint8_t> bytes(p, p + 16);
        host.handles().Unlock(handle);
        return bytes;
    }
};

// Compared byte for byte, so anything left unset in a new record shows up.
const std::vector<uint8_t> kFreshRecord = {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(Lifecycle, SetupCreatesTheSixteenByteRecord)
{
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    PF_Handle record = host.out_data().sequence_data;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(host.handles().LiveHandles(), 1u);
    EXPECT_EQ(host.handles().LiveBytes(), 16u);
    // The module has to release its lock before returning; the host keeps the handle from here on.
    EXPECT_EQ(host.handles().LockedHandles(), 0u);
    EXPECT_EQ(RecordBytes(record), kFreshRecord);
    // One allocation, then a lock and unlock around filling it. RecordBytes has locked the handle
    // once more by now, yet the list expects a single lock, so direct calls on handles() are not
    // part of this log.
    EXPECT_EQ(host.instrumentation().CallNames(),
              (std::vector<std::string>{"host_new_handle", "host_lock_handle",
                                        "host_unlock_handle"}));
}

TEST_F(Lifecycle, SetupOverAnExistingHandleDisposesItFirst)
{
    ohost::Bind bind(host);
    PF_Handle old = host.handles().New(16);
    host.out_data().sequence_data = old;
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    // The allocator may give the new record the address just freed. Owning the old value is thus
    // acceptable when the output holds that same handle, and a leak only when it differs.
    EXPECT_FALSE(host.handles().Owns(old) && host.out_data().sequence_data != old)
        << "the old handle is still live beside the new one";
    EXPECT_EQ(host.handles().LiveHandles(), 1u);
    // Disposal has to come before the new allocation, and its argument must be the old handle.
    EXPECT_EQ(host.instrumentation().CallNames().front(), "host_dispose_handle");
    EXPECT_EQ(host.instrumentation().Calls().front().args[0],
              static_cast<int64_t>(reinterpret_cast<uintptr_t>(old)));
}

TEST_F(Lifecycle, RefusedMemoryGivesOutOfMemoryAndNoRecord)
{
    for (PF_Cmd cmd : {PF_Cmd_SEQUENCE_SETUP, PF_Cmd_SEQUENCE_RESETUP}) {
        // Armed again in each round, as both selectors allocate a record and both must report the
        // failure.
        host.instrumentation().FailCall("host_new_handle", 1);
        host.out_data().sequence_data = nullptr;
        EXPECT_EQ(host.Send(cmd), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(host.out_data().sequence_data, nullptr);
        EXPECT_EQ(host.handles().LiveHandles(), 0u);
    }
}

TEST_F(Lifecycle, ResetupKeepsARestoredRecordWhateverItHolds)
{
    ohost::Bind bind(host);
    PF_Handle restored = host.handles().New(16);
    // A pattern unlike a fresh record, so that resetting or rebuilding the restored one would be
    // noticed.
    std::memset(host.handles().Lock(restored), 0x7E, 16);
    host.handles().Unlock(restored);
    host.in_data().sequence_data = restored;
    // A marker that is only compared, never dereferenced. If it survives, resetup did not write to
    // the output field.
    PF_Handle untouched = reinterpret_cast<PF_Handle>(uintptr_t{0x1234});
    host.out_data().sequence_data = untouched;

    // Leaves the log empty before the send, so the final check speaks for resetup alone.
    host.instrumentation().ClearCalls();
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_RESETUP), PF_Err_NONE);
    EXPECT_EQ(host.in_data().sequence_data, restored);
    EXPECT_EQ(host.out_data().sequence_data, untouched);
    EXPECT_EQ(RecordBytes(restored), std::vector<uint8_t>(16, 0x7E));
    EXPECT_TRUE(host.instrumentation().Calls().empty());
}

TEST_F(Lifecycle, ResetupWithoutARecordCreatesOne)
{
    // With no handle in in_data, resetup takes the creating path and must give the same bytes as
    // setup.
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_RESETUP), PF_Err_NONE);
    ASSERT_NE(host.out_data().sequence_data, nullptr);
    EXPECT_EQ(RecordBytes(host.out_data().sequence_data), kFreshRecord);
}

TEST_F(Lifecycle, SetdownDisposesTheRecord)
{
    ASSERT_EQ(host.Send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    // Plays the host's part between commands: setup returns the handle in out_data, while setdown
    // looks for it in in_data.
    host.in_data().sequence_data = host.out_data().sequence_data;
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_SETDOWN), PF_Err_NONE);
    EXPECT_EQ(host.out_data().sequence_data, nullptr);
    EXPECT_EQ(host.handles().LiveHandles(), 0u);
}

TEST_F(Lifecycle, SetdownWithoutARecordDisposesNothing)
{
    PF_Handle untouched = reinterpret_cast<PF_Handle>(uintptr_t{0x1234});
    // With nothing to dispose, the output field stays as it was, whereas disposing a real record
    // sets it to null.
    host.out_data().sequence_data = untouched;
    EXPECT_EQ(host.Send(PF_Cmd_SEQUENCE_SETDOWN), PF_Err_NONE);
    EXPECT_EQ(host.out_data().sequence_data, untouched);
    EXPECT_TRUE(host.instrumentation().Calls().empty());
}

}  // namespace
