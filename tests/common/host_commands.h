// Shared by the suites that run programs other people wrote (FFmpeg, melt,
// the editors): commands through the shell with a time limit, their log,
// and files read back whole.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/shell.h"

namespace qtest {

using Bytes = std::vector<uint8_t>;

// Quoted for sh, as the install tests quote.
inline std::string Quote(const std::string& s)
{
    return ShellQuote(s);
}

// The program `name` is found as, or "" when it is not installed.
inline std::string FindProgram(const std::string& name)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("command -v " + Quote(name) + " 2>/dev/null").c_str(), "r"), &pclose);
    if (!pipe) return "";
    char line[4096] = {0};
    if (std::fgets(line, sizeof(line), pipe.get()) == nullptr) return "";
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Runs a shell command in `folder` under timeout(1), so a host that hangs
// is stopped (and killed if it ignores the stop) instead of holding up the
// suite; its output goes to `folder`/log. Returns the exit status.
inline int RunShell(const std::filesystem::path& folder, const std::string& command,
                    int seconds = 120)
{
    const std::string line = "cd " + Quote(folder.string()) + " && timeout -k 5 " +
                             std::to_string(seconds) + " " + command + " > log 2>&1 < /dev/null";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

inline std::string Log(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qtest
