// The MLT filter inside melt, MLT's own player: every render compared byte
// for byte with `quorvel render` of the same frames of the same clip, on
// one thread and on MLT's parallel workers, from the clip's start and from
// an in point, with keyframes, at a 1000/1001 rate, and from a project
// Kdenlive saved.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/mlt/mlt_support.h"

namespace {

using namespace mlt_tests;

class InMelt : public MltClipTest {};

// Frame Delay 5 with Screen, FPS Override 12 on the 25 fps clip and the
// jitter with a seed: the delayed and the current source frames are both
// fetched from other positions of the clip.
const std::string kControls =
    "frame_delay=5 blend_mode=screen fps_override=12 vertical_jitter=8 seed=7";
const std::vector<std::string> kQuorvelControls = {
    "--frame-delay", "5", "--blend", "screen", "--fps-override", "12",
    "--vertical-jitter", "8", "--seed", "7"};

TEST_F(InMelt, EveryFrameOnEveryWorkerMatchesQuorvelRender)
{
    const Bytes expected = QuorvelRender(kQuorvelControls);
    // MLT renders frames on several workers at once for real_time below
    // -1, in whatever order they finish; three runs each.
    for (const char* real_time : {"0", "-2", "-4"}) {
        for (int run = 0; run < 3; ++run) {
            const Bytes got =
                Melt("in.mkv -filter quorvel " + kControls, std::string("real_time=") + real_time);
            EXPECT_TRUE(got == expected) << "real_time=" << real_time << ", run " << run << ": "
                                         << FirstDifference(got, expected, kFrameBytes);
        }
    }
}

struct ControlsCase {
    const char* name;
    std::string properties;
    std::vector<std::string> quorvel_args;
};

TEST_F(InMelt, ControlsTakeTheirOwnUnits)
{
    const std::vector<ControlsCase> cases = {
        // Properties not set hold the module's own defaults exactly.
        {"defaults", "", {}},
        {"every pass, Add, a seed above 2^31",
         "frame_delay=2 blend_mode=add pixel_size=2.5 fps_override=24 rgb_shift=3.5 "
         "vertical_jitter=20 scanline_opacity=60 seed=4000000000",
         {"--frame-delay", "2", "--blend", "add", "--pixel-size", "2.5", "--fps-override", "24",
          "--rgb-shift", "3.5", "--vertical-jitter", "20", "--scanline-opacity", "60", "--seed",
          "4000000000"}},
        // A blend named by its number, in any case by name; a frame delay
        // between frames rounds half up.
        {"Blend Mode 3, Frame Delay 4.5", "blend_mode=3 frame_delay=4.5",
         {"--blend", "screen", "--frame-delay", "5"}},
        {"Blend Mode SCREEN", "blend_mode=SCREEN", {"--blend", "screen"}},
        // Out of range values are held at the ends of the ranges.
        {"beyond the ranges", "frame_delay=40 pixel_size=0 fps_override=500 rgb_shift=-3",
         {"--frame-delay", "15", "--pixel-size", "1", "--fps-override", "60", "--rgb-shift", "0"}},
        {"Frame Delay 0 passes the clip through", "frame_delay=0 rgb_shift=9",
         {"--frame-delay", "0", "--rgb-shift", "9"}},
    };
    for (const ControlsCase& c : cases) {
        const Bytes got = Melt("in.mkv -filter quorvel " + c.properties, "real_time=-2");
        const Bytes expected = QuorvelRender(c.quorvel_args);
        EXPECT_TRUE(got == expected) << c.name << ": "
                                     << FirstDifference(got, expected, kFrameBytes);
    }
}

// Writes an MLT XML document into the scratch folder.
void WriteFile(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir / name) << text;
}

TEST_F(InMelt, AClipFromAnInPointTakesEarlierFramesFromTheClip)
{
    // The in point set on the clip itself, on the clip's cut in a
    // playlist (as editors place clips) and on the consumer.
    WriteFile(dir, "cut.mlt",
              "<mlt><producer id=\"clip\"><property name=\"resource\">in.mkv</property>"
              "</producer><playlist id=\"track\"><entry producer=\"clip\" in=\"10\" out=\"39\">"
              "<filter mlt_service=\"quorvel\" frame_delay=\"5\" blend_mode=\"screen\" "
              "fps_override=\"12\" vertical_jitter=\"8\" seed=\"7\"/></entry></playlist></mlt>");
    struct Case {
        const char* name;
        std::string args, consumer;
    };
    const std::vector<Case> cases = {
        {"in point on the clip", "in.mkv in=10 -filter quorvel " + kControls, ""},
        {"in point on a cut", "cut.mlt", ""},
        {"in point on the consumer", "in.mkv -filter quorvel " + kControls, "in=10 out=39"},
    };
    const Bytes expected = QuorvelRender(kQuorvelControls, 10, kFrames - 1);
    for (const Case& c : cases) {
        const Bytes got = Melt(c.args, "real_time=-2 " + c.consumer);
        EXPECT_TRUE(got == expected) << c.name << ": "
                                     << FirstDifference(got, expected, kFrameBytes);
    }
}

TEST_F(InMelt, AFilterOnTheClipsOwnProducerTakesItsFramesBeforeItself)
{
    // Here the filter runs while its own producer makes the frame: the
    // other frames come from the producer without going through the filter
    // again (and without waiting on the producer's lock).
    WriteFile(dir, "attached.mlt",
              "<mlt><producer id=\"clip\"><property name=\"resource\">in.mkv</property>"
              "<filter mlt_service=\"quorvel\" frame_delay=\"5\" blend_mode=\"screen\" "
              "fps_override=\"12\" vertical_jitter=\"8\" seed=\"7\"/></producer></mlt>");
    const Bytes got = Melt("attached.mlt", "real_time=-2");
    const Bytes expected = QuorvelRender(kQuorvelControls);
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected, kFrameBytes);
}

TEST_F(InMelt, KeyframedRgbShiftEqualsEachFramesOwnValue)
{
    // From 0 at frame 0 to 8 at frame 16 (half a pixel a frame, exactly),
    // then held; frames 0 to 23, with the delayed frame in every one.
    constexpr int kLast = 23;
    const Bytes got =
        Melt("in.mkv -filter quorvel frame_delay=3 " + Quote("rgb_shift=0=0;16=8"),
             "real_time=-2 in=0 out=" + std::to_string(kLast));
    Bytes expected;
    for (int n = 0; n <= kLast; ++n) {
        const double shift = n < 16 ? n / 2.0 : 8.0;
        char value[32];
        std::snprintf(value, sizeof(value), "%.17g", shift);
        const Bytes frame = QuorvelRender({"--frame-delay", "3", "--rgb-shift", value}, n, n);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected, kFrameBytes);
}

TEST_F(InMelt, A1000Over1001RateUsesTheClockOfQuorvelRender)
{
    // 30000/1001: the host clock counts 1001 units a frame, 30000 a second,
    // which moves the FPS Override's grid and the jitter's seed.
    ASSERT_EQ(Encode("30000/1001", "ntsc.mkv"), 0) << Log(dir.path());
    const Bytes got = Melt("ntsc.mkv -filter quorvel " + kControls, "real_time=-2");
    const Bytes expected = QuorvelRender(kQuorvelControls, 0, kFrames - 1, "30000/1001");
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected, kFrameBytes);
}

TEST_F(InMelt, AKdenliveProjectRendersTheSameBytes)
{
    WriteKdenliveProject("project.kdenlive");
    const Bytes got = Melt("project.kdenlive", "real_time=-2 in=0 out=29");
    const Bytes expected = KdenliveProjectExpected();
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected, kFrameBytes);
}

TEST_F(InMelt, DescribesTheServiceAndEveryControl)
{
    ASSERT_EQ(RunShell(dir.path(), MltEnv() + Quote(MELT_EXE) + " -query filter=quorvel"), 0)
        << Log(dir.path());
    const std::string text = Log(dir.path());
    for (const char* id : {"quorvel", "frame_delay", "blend_mode", "pixel_size", "fps_override",
                           "rgb_shift", "vertical_jitter", "scanline_opacity", "seed"}) {
        EXPECT_NE(text.find(std::string("identifier: ") + id), std::string::npos) << id;
    }
}

}  // namespace
