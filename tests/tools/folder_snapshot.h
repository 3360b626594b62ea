// What a folder holds, to compare before and after a command: every entry,
// hidden ones included, with its contents.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/tools/tool_support.h"

namespace tool_tests {

// Name -> contents: a file's bytes, "-> TARGET" for a symbolic link, "</>"
// for a folder.
using Files = std::map<std::string, Bytes>;

inline Files Snapshot(const fs::path& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            const std::string to = "-> " + fs::read_symlink(entry.path()).string();
            files[name] = Bytes(to.begin(), to.end());
        } else if (entry.is_directory()) {
            files[name] = Bytes{'<', '/', '>'};
        } else {
            files[name] = ReadFile(entry.path().string());
        }
    }
    return files;
}

inline std::vector<std::string> Names(const Files& files)
{
    std::vector<std::string> names;
    for (const auto& entry : files) names.push_back(entry.first);
    return names;
}

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

}  // namespace tool_tests
