// The same render gives the same bytes every run: no clock time in any
// file (TIFF DateTime, OpenEXR capDate, the DPX creation time), and where a
// format stores the file's name (DPX), the name it ends up with rather than
// the hidden one it was written under.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/tools/tool_support.h"

namespace {

using namespace tool_tests;

TEST(SameBytes, EveryFormatIsTheSameEveryRun)
{
    const std::vector<std::vector<std::string>> renders = {
        {"a.%d.png"},           {"b.%d.png", "--depth", "16"}, {"c.%d.tif"},
        {"d.%d.tif", "--depth", "16"}, {"e.%d.tif", "--depth", "32"}, {"f.%d.exr"},
        {"g.%d.dpx"},           {"h.%d.dpx", "--depth", "16"}, {"i.%d.raw"},
        {"j.mkv"},              {"k.mov"},                     {"l.mp4"},
    };
    ScratchDir first("SameBytes.first"), second("SameBytes.second");
    for (const ScratchDir* dir : {&first, &second}) {
        for (const auto& output : renders) {
            std::vector<std::string> args = {"render", "builtin:demo@40x24", "--frames", "0-1",
                                             "--quiet"};
            args.insert(args.end(), output.begin(), output.end());
            const Result r = RunQuorvel(args, dir->path(), 120);
            ASSERT_EQ(r.status, 0) << output[0] << ": " << r.err;
        }
        const Result demo = RunQuorvel({"demo", "m.mp4", "--frames", "0-1", "--quiet"}, dir->path(), 120);
        ASSERT_EQ(demo.status, 0) << demo.err;
        // Clock times in files count seconds.
        if (dir == &first) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    const std::vector<std::string> names = Listing(first.path());
    ASSERT_EQ(names.size(), 2 * 9 + 3 + 2u);
    EXPECT_EQ(Listing(second.path()), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(ReadFile(first / name) == ReadFile(second / name)) << name << " differs";
    }
    // The DPX header's file name field (100 bytes at offset 36).
    const Bytes dpx = ReadFile(first / "g.1.dpx");
    ASSERT_GT(dpx.size(), 136u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dpx.data()) + 36), "g.1.dpx");
}

}  // namespace
