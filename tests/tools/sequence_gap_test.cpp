// An image sequence with missing frames: any range of frames that are all
// there renders, and a range that is not names the first missing frame and
// the ranges that would render.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/tools/footage_support.h"

namespace {

using namespace tool_tests;

const std::vector<std::string> kLook = {"--frame-delay", "3", "--rgb-shift", "2", "--quiet"};

std::string Name(int n, const char* pattern = "s.%04d.png")
{
    char name[64];
    std::snprintf(name, sizeof name, pattern, n);
    return name;
}

// s.0001.png to s.0020.png, less the frames in `missing`.
void MakeSequence(const ScratchDir& dir, const std::vector<int>& missing)
{
    FFMPEG(dir, "-f lavfi -i testsrc2=size=32x18:rate=24 -frames:v 20 -start_number 1 s.%04d.png");
    for (int n : missing) ASSERT_TRUE(fs::remove(dir / Name(n)));
}

TEST(SequenceGaps, ARangeOfFramesThatAreAllThereRenders)
{
    const struct {
        std::vector<int> missing;
        const char* frames;  // "" for all
        std::string err;     // "" when it renders
    } cases[] = {
        {{5}, "", "frame s.0005.png is missing; render frames that are all there with --frames: "
                  "1-4 or 6-20"},
        {{5}, "6-12", ""},
        {{5}, "1-4", ""},
        {{5}, "3-8", "frame s.0005.png is missing from frames 3-8; render frames that are all "
                     "there with --frames: 1-4 or 6-20"},
        {{5}, "0-3", "frame s.0000.png is missing from frames 0-3; render frames that are all "
                     "there with --frames: 1-4 or 6-20"},
        {{5, 6, 15}, "", "frame s.0005.png is missing; render frames that are all there with "
                         "--frames: 1-4, 7-14 or 16-20"},
        {{5, 6, 15}, "16-20", ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        MakeSequence(dir, c.missing);
        SCOPED_TRACE(std::string("--frames ") + c.frames);
        std::vector<std::string> args = {"render", "s.%04d.png", "o.%04d.raw"};
        if (*c.frames) args.insert(args.end(), {"--frames", c.frames});
        args.insert(args.end(), kLook.begin(), kLook.end());
        const Result r = RunQuorvel(args, dir.path());
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "quorvel: cannot read s.%04d.png: " + c.err + "\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // The same frames as a sequence that holds nothing but the range's
        // run of frames: the effect reaches back no further than its start.
        const int from = std::atoi(c.frames), to = std::atoi(std::strchr(c.frames, '-') + 1);
        int first = from;
        while (first > 1 && fs::exists(dir / Name(first - 1))) --first;
        int last = to;
        while (fs::exists(dir / Name(last + 1))) ++last;
        fs::create_directory(dir / "run");
        for (int n = first; n <= last; ++n) {
            fs::copy_file(dir / Name(n), dir / ("run/" + Name(n)));
        }
        args[1] = "run/s.%04d.png";
        args[2] = "run/o.%04d.raw";
        ASSERT_EQ(RunQuorvel(args, dir.path()).status, 0);
        for (int n = from; n <= to; ++n) {
            const std::string raw = Name(n, "o.%04d.raw");
            const Bytes got = ReadFile(dir / raw);
            EXPECT_FALSE(got.empty()) << raw;
            EXPECT_TRUE(got == ReadFile(dir / ("run/" + raw))) << raw;
        }
        EXPECT_FALSE(fs::exists(dir / Name(from - 1, "o.%04d.raw")));
        EXPECT_FALSE(fs::exists(dir / Name(to + 1, "o.%04d.raw")));
    }
}

}  // namespace
