// quorvel on clips trimmed without re-encoding at any point, on a frame
// boundary or between two: the clip is the frames a player shows, and a
// file that really is cut short is still refused.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/tools/footage_support.h"

namespace {

using namespace tool_tests;

struct TrimSource {
    const char* name;
    const char* make;  // ffmpeg arguments, the output name last
    std::vector<double> starts;
};

// Every hundredth of a second across one group of pictures of a clip with
// B-frames, and the two starts of the report on a clip with a key frame
// every two seconds.
std::vector<TrimSource> Sources()
{
    std::vector<double> grid;
    for (int i = 0; i < 50; ++i) grid.push_back(i / 100.0);
    return {
        {"gop12.mp4",
         "-f lavfi -i testsrc2=size=160x90:rate=24:duration=1.5 -c:v libx264 -g 12 -bf 3 "
         "-pix_fmt yuv420p gop12.mp4",
         grid},
        {"gop50.mp4",
         "-f lavfi -i testsrc2=size=160x90:rate=25:duration=3 -c:v libx264 -g 50 "
         "-pix_fmt yuv420p gop50.mp4",
         {0.5, 1.3}},
    };
}

std::string TrimName(const std::string& source, size_t i, const char* ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s.%03zu%s", source.substr(0, source.find('.')).c_str(), i,
                  ext);
    return name;
}

// `-ss T -c copy` keeps the packets from the key frame before T, hidden by an
// edit list, and a presentation that starts at T, part-way through a frame
// unless T falls on a boundary. Each trim reads as the frames FFmpeg decodes
// from it, the last frames of the source, one to one.
TEST(Trims, EveryStartReadsAsTheFramesAPlayerShows)
{
    ScratchDir dir;
    for (const TrimSource& source : Sources()) {
        SCOPED_TRACE(source.name);
        FFMPEG(dir, source.make);
        // All trims in one run of ffmpeg: a process each would cost more
        // than everything else here.
        std::string inputs, outputs;
        for (size_t i = 0; i < source.starts.size(); ++i) {
            char start[32];
            std::snprintf(start, sizeof start, "%.2f", source.starts[i]);
            inputs += std::string(" -ss ") + start + " -i " + source.name;
            for (const char* ext : {".mp4", ".mov"}) {
                outputs += " -map " + std::to_string(i) + ":v -c copy " +
                           TrimName(source.name, i, ext);
            }
        }
        FFMPEG(dir, inputs + outputs);
        const auto whole = ReadAll(dir / source.name);
        ASSERT_FALSE(whole.empty());
        for (size_t i = 0; i < source.starts.size(); ++i) {
            for (const char* ext : {".mp4", ".mov"}) {
                const std::string trim = TrimName(source.name, i, ext);
                SCOPED_TRACE(trim + " from " + std::to_string(source.starts[i]) + " s");
                const int shown = DecodedFrameCount(dir / trim);
                ASSERT_GT(shown, 0);
                std::string error;
                auto reader = quorvel::OpenReader(dir / trim, quorvel::ReadOptions{}, &error);
                ASSERT_TRUE(reader) << error;
                EXPECT_EQ(reader->info().frame_count, shown);
                EXPECT_FALSE(reader->info().conformed);
                const auto frames = ReadAll(dir / trim);
                ASSERT_EQ(frames.size(), static_cast<size_t>(shown));
                const size_t offset = whole.size() - frames.size();
                for (size_t k = 0; k < frames.size(); ++k) {
                    EXPECT_TRUE(frames[k]->SamePixels(*whole[offset + k])) << "frame " << k;
                }
            }
        }
    }
}

// The render of such a trim holds those frames and lasts as long.
TEST(Trims, ARenderOfATrimLastsAsLongAsItsFrames)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=24:duration=3 -c:v libx264 "
                "-pix_fmt yuv420p src.mp4");
    for (const char* trim : {"t.mov", "t.mp4"}) {
        FFMPEG(dir, std::string("-ss 0.55 -i src.mp4 -c copy ") + trim);
        // ffprobe decodes 58 of the trim's 72 packets.
        ASSERT_EQ(Probe(dir, trim, "v", "stream=nb_read_frames", "-count_frames"), "58\n");
        const std::string out = std::string(trim) + ".mkv";
        const Result r = RunQuorvel({"render", trim, out, "--threads", "2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "wrote " + out + ": 58 frames, 160x90, 8-bit RGBA FFV1 (lossless), 24 fps\n");
        EXPECT_EQ(Probe(dir, out, "v", "stream=nb_read_packets", "-count_packets"), "58\n");
        EXPECT_EQ(Probe(dir, out, "v", "format=duration"), "2.417000\n");
    }
}

// Matroska states its length at the start of the file: one frame missing
// at the end is a file cut short, whatever the rounding of its times.
TEST(Trims, AFileOneFrameShortIsStillRefused)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=24:duration=1 -c:v ffv1 whole.mkv");
    // Cut where the last frame's block starts.
    const std::string pos = Shell(dir.path(), "ffprobe -v error -select_streams v "
                                              "-show_entries packet=pos -of csv=p=0 whole.mkv "
                                              "| tail -n 1");
    const Bytes bytes = ReadFile(dir / "whole.mkv");
    const size_t cut = std::stoul(pos);
    ASSERT_LT(cut, bytes.size());
    WriteFile(dir / "short.mkv", Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));

    Result r = RunQuorvel({"render", "whole.mkv", "whole.out.mkv", "--quiet"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunQuorvel({"render", "short.mkv", "short.out.mkv"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel: cannot read short.mkv: its frames end before the duration it declares "
              "(truncated)\n");
    EXPECT_FALSE(fs::exists(dir / "short.out.mkv"));
}

}  // namespace
