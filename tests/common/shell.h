// Whole programs run through the shell, for the tests that drive installed
// trees, packages and system tools (Linux builds).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qtest {

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ShellResult {
    int status = -1;  // the exit status, 128 + N for signal N, 124 when timed out
    std::string out, err;
};

// Runs `command` with sh in `folder`, standard input from /dev/null, under
// timeout(1) so that a program that hangs is stopped (and killed if it
// ignores that) instead of holding up the suite. Its output is captured
// through two files beside `folder`, which are removed afterwards.
inline ShellResult RunShellCommand(const std::filesystem::path& folder, const std::string& command,
                                   int seconds = 120)
{
    const std::filesystem::path out = folder.string() + ".out", err = folder.string() + ".err";
    const std::string line = "cd " + ShellQuote(folder.string()) + " && timeout -k 5 " +
                             std::to_string(seconds) + " sh -c " + ShellQuote(command) + " > " +
                             ShellQuote(out.string()) + " 2> " + ShellQuote(err.string()) +
                             " < /dev/null";
    const int raw = std::system(line.c_str());
    ShellResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = ReadText(out);
    r.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace qtest
