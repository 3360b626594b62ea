// What the cluster tests share: commands run through bash in a folder, as
// Slurm runs the script, and a video's frames decoded for comparison.
#pragma once

#include <string>
#include <vector>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"

namespace cluster_tests {

using namespace tool_tests;

// Runs `command` through bash in `folder`: its status and everything it
// printed, standard output and errors in the order they came.
inline Result Bash(const std::string& command, const fs::path& folder)
{
    // Beside the folder (a listing of it must not see the log), under a
    // name of its own: the scratch folders of tests that run at once share
    // their parent.
    const fs::path log = folder.parent_path() / (folder.filename().string() + ".bash.log");
    const std::string line = "cd " + Quote(folder.string()) + " && timeout 120 bash -c " +
                             Quote(command) + " > " + Quote(log.string()) + " 2>&1 < /dev/null";
    const int raw = std::system(line.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes out = ReadFile(log.string());
    r.out.assign(out.begin(), out.end());
    fs::remove(log);
    return r;
}

// Every frame of a video, decoded at 16 bits, as .raw bytes.
inline std::vector<Bytes> Decoded(const std::string& path)
{
    std::string error;
    auto reader = quorvel::OpenReader(path, quorvel::Rate{}, &error);
    EXPECT_TRUE(reader) << error;
    std::vector<Bytes> frames;
    for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
        ohost::World frame(ohost::Depth::k16, reader->info().width, reader->info().height);
        EXPECT_TRUE(reader->Read(n, &frame, &error)) << error;
        frames.push_back(RawBytes(frame));
    }
    return frames;
}

}  // namespace cluster_tests
