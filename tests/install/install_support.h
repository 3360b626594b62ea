// Shared by the install and package tests: installs of the build, file
// listings, the help texts of the built quorvel and a small render to
// compare trees by.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"
#include "tests/common/shell.h"

namespace install_tests {

namespace fs = std::filesystem;
using qtest::ReadText;
using qtest::RunShellCommand;
using qtest::ScratchDir;
using qtest::ShellQuote;
using qtest::ShellResult;

// Installs the build under `prefix`, below `destdir` when one is given.
inline ShellResult Install(const fs::path& folder, const std::string& prefix,
                           const std::string& destdir = "")
{
    std::string command = destdir.empty() ? "" : "DESTDIR=" + ShellQuote(destdir) + " ";
    command += ShellQuote(CMAKE_COMMAND) + " --install " + ShellQuote(QUORVEL_BUILD_DIR) +
               " --prefix " + ShellQuote(prefix);
    return RunShellCommand(folder, command, 300);
}

// Every file and symbolic link under `root`, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory() || entry.is_symlink()) {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The long options a text names ("--blend", "--no-audio"...), but not one
// given as another option's value (--sbatch=--partition=render names sbatch's).
inline std::set<std::string> OptionsNamed(const std::string& text)
{
    static const std::regex option("--[a-z0-9][a-z0-9-]*[a-z0-9]");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        const auto at = it->position();
        if (at > 0 && text[at - 1] == '=') continue;
        names.insert(it->str());
    }
    return names;
}

// The built quorvel's help texts: "" for `quorvel --help`, and each command
// of its list with the text of its own `--help` (empty for a command that
// has none: its options are in quorvel --help).
inline std::map<std::string, std::string> HelpTexts()
{
    ScratchDir dir("help");
    std::map<std::string, std::string> texts;
    const ShellResult top = RunShellCommand(dir.path(), ShellQuote(QUORVEL_EXE) + " --help");
    EXPECT_EQ(top.status, 0) << top.err;
    texts[""] = top.out;
    // The list: lines "  NAME ARGS   what it does" after "commands:", to a blank line.
    std::istringstream lines(top.out);
    std::string line;
    bool in_list = false;
    while (std::getline(lines, line)) {
        if (line == "commands:") {
            in_list = true;
        } else if (line.empty()) {
            in_list = false;
        } else if (in_list) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            const ShellResult own =
                RunShellCommand(dir.path(), ShellQuote(QUORVEL_EXE) + " " + command + " --help");
            texts[command] = own.status == 0 ? own.out : std::string();
        }
    }
    EXPECT_GE(texts.size(), 3u) << "no command list in quorvel --help:\n" << top.out;
    return texts;
}

// A small render exercising every control, as .raw frames named by file.
inline std::map<std::string, std::string> RenderFrames(const std::string& quorvel,
                                                       const fs::path& folder)
{
    fs::create_directories(folder);
    const ShellResult r = RunShellCommand(
        folder, ShellQuote(quorvel) +
                    " render builtin:demo@96x64 out.%04d.raw --frames 0-7 --frame-delay 2"
                    " --blend screen --pixel-size 2 --fps-override 12 --rgb-shift 6"
                    " --vertical-jitter 3 --scanline-opacity 40 --seed 7 --quiet");
    EXPECT_EQ(r.status, 0) << quorvel << ": " << r.err;
    std::map<std::string, std::string> frames;
    for (const std::string& name : FilesUnder(folder)) frames[name] = ReadText(folder / name);
    EXPECT_EQ(frames.size(), 8u) << quorvel;
    return frames;
}

// Expects `quorvel` (installed somewhere) to render the bytes the build
// tree's quorvel renders.
inline void ExpectRendersAsTheBuildTree(const std::string& quorvel, const fs::path& folder)
{
    const auto installed = RenderFrames(quorvel, folder / "installed");
    const auto built = RenderFrames(QUORVEL_EXE, folder / "built");
    ASSERT_EQ(installed.size(), built.size());
    for (const auto& [name, bytes] : built) {
        EXPECT_TRUE(installed.count(name) && installed.at(name) == bytes)
            << name << " of " << quorvel << " differs from the build tree's render";
    }
}

// The module `quorvel --version` reports loading (the path in parentheses).
inline std::string ModuleLoaded(const std::string& quorvel, const fs::path& folder)
{
    const ShellResult r = RunShellCommand(folder, ShellQuote(quorvel) + " --version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("quorvel " QUORVEL_VERSION "\nmodule MK Quorvel " QUORVEL_VERSION " (", 0),
              0u)
        << r.out;
    const size_t open = r.out.find(" ("), close = r.out.rfind(')');
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : r.out.substr(open + 2, close - open - 2);
}

}  // namespace install_tests
