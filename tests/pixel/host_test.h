// A fixture with an offline host bound to the test's thread, whose four
// handle operations the channel shift and the jitter use for their scratch
// copy; the host records every call and can refuse or throw on demand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "offline/host.h"

namespace pxtest {

// What a scratch copy of the image must be asked for: height x rowbytes.
inline uint64_t ScratchBytes(const PF_EffectWorld* w)
{
    return static_cast<uint64_t>(w->height) * static_cast<uint64_t>(w->rowbytes);
}

class HostTest : public ::testing::Test {
protected:
    const PF_InData* in_data() { return &host_.in_data(); }
    ohost::Instrumentation& calls() { return host_.instrumentation(); }
    ohost::HandleAllocator& handles() { return host_.handles(); }

    // The calls made, by name, in order.
    std::vector<std::string> Names() { return calls().CallNames(); }

    // The full, successful scratch sequence for a copy of `bytes` bytes.
    void ExpectOneScratchCopyOf(uint64_t bytes)
    {
        const std::vector<std::string> expected = {"host_new_handle", "host_lock_handle",
                                                   "host_unlock_handle", "host_dispose_handle"};
        EXPECT_EQ(Names(), expected);
        const std::vector<ohost::CallRecord> records = calls().Calls();
        if (!records.empty()) {
            EXPECT_EQ(records[0].args, std::vector<int64_t>{static_cast<int64_t>(bytes)});
        }
        ExpectNothingHeld();
    }

    void ExpectNothingHeld()
    {
        EXPECT_EQ(handles().LiveHandles(), 0u);
        EXPECT_EQ(handles().LockedHandles(), 0u);
    }

private:
    ohost::Host host_{nullptr};
    ohost::Bind bind_{host_};
};

}  // namespace pxtest
