// The ffmpeg and ffprobe commands in the tests: footage is made with ffmpeg
// and what quorvel writes is read back with ffprobe, independently of the
// libraries quorvel itself uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/tool_support.h"

namespace tool_tests {

// Runs a shell command in `folder`; its standard output and error, or
// "failed" with the status when it fails.
inline std::string Shell(const fs::path& folder, const std::string& command)
{
    const std::string full = "cd " + Quote(folder.string()) + " && " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return "failed to start";
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) return "failed (" + std::to_string(status) + "): " + out;
    return out;
}

// Makes footage with ffmpeg; a failure stops the test.
#define FFMPEG(dir, args)                                                                    \
    ASSERT_EQ(Shell((dir).path(), std::string("ffmpeg -nostdin -v error -y ") + (args)), "") \
        << (args)

// ffprobe's answer for `entries` of the streams `select` (v, a), values
// only, one line per stream and entry: "stream=nb_frames" -> "60\n".
inline std::string Probe(const ScratchDir& dir, const std::string& file, const std::string& select,
                         const std::string& entries, const std::string& extra = "")
{
    return Shell(dir.path(), "ffprobe -v error " + extra + " -select_streams " + select +
                                 " -show_entries " + entries + " -of default=nw=1:nk=1 " +
                                 Quote(file));
}

}  // namespace tool_tests
