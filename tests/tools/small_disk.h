// A small disk for tests of writes that fail when it fills up: a tmpfs
// mounted over a fresh folder (root only; the tests skip themselves
// elsewhere).
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <string>

#include "tests/tools/tool_support.h"

namespace tool_tests {

// A tmpfs of `size` mounted over a fresh folder, unmounted on every path.
// Needs root (CI runs the tests as root); elsewhere the test is skipped.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder)
    {
        fs::create_directories(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

    // Fills the disk up to `left` bytes free with one file.
    void Fill(const std::string& name, uint64_t left) const
    {
        const fs::space_info space = fs::space(folder_);
        if (space.available <= left) return;
        WriteFile((folder_ / name).string(), Bytes(space.available - left, 0xAB));
    }

private:
    fs::path folder_;
    bool mounted_ = false;
};

}  // namespace tool_tests
