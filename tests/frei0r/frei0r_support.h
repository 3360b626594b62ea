// Shared by the frei0r filter tests: scratch folders, commands run through
// the shell with a time limit, and raw frames in the two channel orders.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"

namespace frei0r_tests {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using qtest::ScratchDir;

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command in `folder` under timeout(1), so a host that hangs
// is stopped (and killed if it ignores the stop) instead of holding up the
// suite; its output goes to `folder`/log. Returns the exit status.
inline int RunShell(const fs::path& folder, const std::string& command, int seconds = 120)
{
    const std::string line = "cd " + Quote(folder.string()) + " && timeout -k 5 " +
                             std::to_string(seconds) + " " + command + " > log 2>&1 < /dev/null";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

inline std::string Log(const fs::path& folder)
{
    std::ifstream in(folder / "log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// quorvel's .raw frames hold alpha, red, green, blue; frei0r's red, green,
// blue, alpha.
inline Bytes ArgbToRgba(const Bytes& argb)
{
    Bytes rgba(argb.size());
    for (size_t i = 0; i + 3 < argb.size(); i += 4) {
        rgba[i] = argb[i + 1];
        rgba[i + 1] = argb[i + 2];
        rgba[i + 2] = argb[i + 3];
        rgba[i + 3] = argb[i];
    }
    return rgba;
}

// Frames `first` to `last` of a quorvel .raw sequence named out.%04d.raw,
// one after the other, in frei0r's channel order.
inline Bytes RawSequence(const ScratchDir& dir, const std::string& prefix, int first, int last)
{
    Bytes all;
    for (int n = first; n <= last; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s.%04d.raw", prefix.c_str(), n);
        const Bytes frame = ArgbToRgba(ReadFile(dir / name));
        EXPECT_FALSE(frame.empty()) << name;
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

}  // namespace frei0r_tests
