// Shared by the MLT filter's tests: MLT with the built module among its own
// (MLT reads one module folder, so the test gets a folder of links to the
// installed modules and ours), a small clip whose alpha varies, and the
// renders to compare: `quorvel render` of the clip's frames and a host's
// output decoded to RGBA.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/common/host_commands.h"
#include "tests/common/mlt_folders.h"
#include "tests/common/raw_frames.h"
#include "tests/common/scratch_dir.h"

namespace mlt_tests {

namespace fs = std::filesystem;

using qtest::Bytes;
using qtest::FindProgram;
using qtest::LinkEntries;
using qtest::Log;
using qtest::Quote;
using qtest::RunShell;
using qtest::ScratchDir;

class MltClipTest : public ::testing::Test {
protected:
    static constexpr int kFrames = 40;

    void SetUp() override
    {
        // MLT's own modules and data, with ours beside them.
        qtest::MakeMltFolders(MLT_MODULE_DIR, MLT_DATA_DIR, dir.path() / "mlt-7",
                              dir.path() / "mlt-data", QUORVEL_MLT_MODULE, QUORVEL_MLT_YAML);

        // 40 frames of 160 x 90, as PNGs numbered from 0 for quorvel and as
        // lossless FFV1 for MLT; every pixel's alpha differs from its
        // neighbours' and changes from frame to frame.
        const std::string make =
            Quote(FFMPEG_EXE) +
            " -v error -f lavfi -i \"testsrc2=size=160x90:rate=25,format=rgba,"
            "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3+N*7,256)'\" -frames:v " +
            std::to_string(kFrames) + " -start_number 0 in.%04d.png";
        ASSERT_EQ(RunShell(dir.path(), make), 0) << Log(dir.path());
        ASSERT_EQ(Encode("25", "in.mkv"), 0) << Log(dir.path());
    }

    // The PNGs as an FFV1 video at `rate` frames per second.
    int Encode(const std::string& rate, const std::string& file)
    {
        return RunShell(dir.path(), Quote(FFMPEG_EXE) + " -v error -framerate " + rate +
                                        " -start_number 0 -i in.%04d.png -c:v ffv1 "
                                        "-pix_fmt bgra " +
                                        file);
    }

    // The environment that makes MLT load the built module (and no display,
    // so no module needs one).
    std::string MltEnv() const
    {
        return "env -u DISPLAY MLT_REPOSITORY=" + Quote((dir.path() / "mlt-7").string()) +
               " MLT_DATA=" + Quote((dir.path() / "mlt-data").string()) + " ";
    }

    // melt with `args` (producers, filters, their properties) into an FFV1
    // file, decoded to RGBA. `consumer` adds consumer properties.
    Bytes Melt(const std::string& args, const std::string& consumer = "")
    {
        fs::remove(dir.path() / "melt.mkv");
        const std::string command = MltEnv() + Quote(MELT_EXE) + " -silent " + args +
                                    " -consumer avformat:melt.mkv vcodec=ffv1 pix_fmt=bgra "
                                    "an=1 " +
                                    consumer;
        EXPECT_EQ(RunShell(dir.path(), command), 0) << command << "\n" << Log(dir.path());
        return Decoded("melt.mkv");
    }

    // A video decoded to RGBA, every frame one after the other.
    Bytes Decoded(const std::string& file)
    {
        EXPECT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) + " -v error -i " + Quote(file) +
                                           " -f rawvideo -pix_fmt rgba -y decoded.rgba"),
                  0)
            << Log(dir.path());
        return qtest::ReadFile(dir / "decoded.rgba");
    }

    // quorvel render of the clip's frames first..last with `args`, red first.
    Bytes QuorvelRender(const std::vector<std::string>& args, int first = 0,
                        int last = kFrames - 1, const std::string& rate = "25")
    {
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
            if (e.path().extension() == ".raw") fs::remove(e.path());
        }
        std::string command = Quote(QUORVEL_EXE) + " render in.%04d.png out.%04d.raw --fps " +
                              rate + " --quiet --overwrite --frames " + std::to_string(first) +
                              "-" + std::to_string(last);
        for (const std::string& a : args) command += " " + Quote(a);
        EXPECT_EQ(RunShell(dir.path(), command), 0) << command << "\n" << Log(dir.path());
        return qtest::RawSequence(dir, "out", first, last);
    }

    // tests/mlt/data/quorvel.kdenlive, a project Kdenlive 22.12 saved: the
    // clip from frame 10 on a track, the effect on it with the controls in
    // Kdenlive's notation (keyframes at the clip's start). Written into the
    // scratch folder as `name`, with that folder as its root.
    void WriteKdenliveProject(const std::string& name)
    {
        std::string project = qtest::ReadText(KDENLIVE_PROJECT);
        const std::string root = "@ROOT@";
        ASSERT_NE(project.find(root), std::string::npos);
        project.replace(project.find(root), root.size(), dir.path().string());
        std::ofstream(dir / name, std::ios::binary) << project;
    }

    // What that project shows, rendered by quorvel: the clip's frames from
    // 10 on with the project's controls. The timeline goes on in black after
    // the clip, so melt renders its 30 frames only (in=0 out=29).
    Bytes KdenliveProjectExpected()
    {
        return QuorvelRender({"--frame-delay", "5", "--blend", "screen", "--pixel-size", "1.2",
                              "--fps-override", "12", "--rgb-shift", "1.1", "--vertical-jitter",
                              "8", "--scanline-opacity", "28", "--seed", "7"},
                             10, kFrames - 1);
    }

    ScratchDir dir;
};

// Where a frame of two renders first differs, for the failure message.
inline std::string FirstDifference(const Bytes& got, const Bytes& expected, size_t frame_bytes)
{
    if (got.size() != expected.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) return "first difference in frame " +
                                          std::to_string(i / frame_bytes);
    }
    return "equal";
}

constexpr size_t kFrameBytes = 160 * 90 * 4;

}  // namespace mlt_tests
