// The MLT filter inside melt, MLT's own player: every render compared byte
// for byte with `quorvel render` of the same frames of the same clip, on
// one thread and on MLT's parallel workers, from the clip's start and from
// an in point, with keyframes, at a 1000/1001 rate, and from a project
// Kdenlive saved; in graphs (filters before it, a reversed clip, a
// composite), against quorvel render of what melt makes there without it;
// and what an in-order render costs in decoding.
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

// The effect's own filter element, as editors write it, with kControls.
const std::string kFilterElement =
    "<filter mlt_service=\"quorvel\" frame_delay=\"5\" blend_mode=\"screen\" "
    "fps_override=\"12\" vertical_jitter=\"8\" seed=\"7\"/>";

// One arrangement of the effect in a graph: melt's arguments with the
// effect, and without it (what the effect is handed), and the frames of
// the second that the first shows.
struct GraphCase {
    const char* name;
    std::string with_effect, without_effect;
    int first = 0, last = 39;  // the whole clip
};

// Each case on one thread (the earlier frames mostly the ones that passed
// through) and on MLT's workers (mostly fetched), against quorvel render of
// the pictures melt makes without the effect.
class InAGraph : public MltClipTest {
protected:
    void Run(const std::vector<GraphCase>& cases)
    {
        for (const GraphCase& c : cases) {
            MeltPictures(c.without_effect);
            const Bytes expected =
                QuorvelRender(kQuorvelControls, c.first, c.last, "25", "ref.%04d.png");
            for (const char* real_time : {"0", "-2"}) {
                const Bytes got = Melt(c.with_effect, std::string("real_time=") + real_time);
                EXPECT_TRUE(got == expected) << c.name << ", real_time=" << real_time << ": "
                                             << FirstDifference(got, expected, kFrameBytes);
            }
        }
    }
};

TEST_F(InAGraph, EveryFrameIsThePictureTheFiltersBeforeItLeave)
{
    // Brightness keyframed, so that a fetched frame given the wrong
    // position shows it; from an in point (constant, as the clip's
    // keyframes would count from there) with earlier frames before it.
    const std::string brightness = "-attach-clip brightness " + Quote("level=0=0.3;39=1");
    WriteFile(dir, "cut.mlt",
              "<mlt><producer id=\"clip\"><property name=\"resource\">in.mkv</property>"
              "</producer><playlist id=\"track\"><entry producer=\"clip\" in=\"10\" out=\"39\">"
              "<filter mlt_service=\"brightness\" level=\"0.4\"/>" +
                  kFilterElement + "</entry></playlist></mlt>");
    Run({
        {"brightness attached to the clip before it",
         "in.mkv " + brightness + " -attach-clip quorvel " + kControls, "in.mkv " + brightness},
        // melt's -filter plants both on the track, the effect after it.
        {"brightness planted before it",
         "in.mkv -filter brightness " + Quote("level=0=0.3;39=1") + " -filter quorvel " +
             kControls,
         "in.mkv -filter brightness " + Quote("level=0=0.3;39=1")},
        {"planted, from an in point",
         "in.mkv in=10 -filter brightness level=0.4 -filter quorvel " + kControls,
         "in.mkv -filter brightness level=0.4", 10},
        {"from an in point",
         "in.mkv in=10 -attach-clip brightness level=0.4 -attach-clip quorvel " + kControls,
         "in.mkv -attach-clip brightness level=0.4", 10},
        // Shotcut and Kdenlive put a clip's filters on its cut in the
        // track's playlist, in the order of their panels.
        {"both on the clip's cut, as editors save them", "cut.mlt",
         "in.mkv -attach-clip brightness level=0.4", 10},
    });
}

TEST_F(InAGraph, OnAReversedClipEarlierFramesAreEarlierInTheReversal)
{
    WriteFile(dir, "reversed.mlt",
              "<mlt><producer id=\"clip\" mlt_service=\"timewarp\">"
              "<property name=\"resource\">-1.0:in.mkv</property></producer>"
              "<playlist id=\"track\"><entry producer=\"clip\" in=\"0\" out=\"39\">" +
                  kFilterElement + "</entry></playlist></mlt>");
    Run({
        {"attached to the timewarp producer",
         "timewarp:-1.0:in.mkv -attach-clip quorvel " + kControls, "timewarp:-1.0:in.mkv"},
        {"on its cut, as editors save a reversed clip", "reversed.mlt", "timewarp:-1.0:in.mkv"},
        {"planted on its track", "timewarp:-1.0:in.mkv -filter quorvel " + kControls,
         "timewarp:-1.0:in.mkv"},
    });
}

TEST_F(InAGraph, OnATrackOrTheTractorEarlierFramesAreTheirOwn)
{
    // A picture-in-picture: a second clip moving over the first.
    ASSERT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) +
                                       " -v error -f lavfi -i testsrc=size=160x90:rate=25 "
                                       "-frames:v 40 -c:v ffv1 -pix_fmt bgra top.mkv"),
              0)
        << Log(dir.path());
    auto project = [](const std::string& filter) {
        return "<mlt><profile width=\"160\" height=\"90\" frame_rate_num=\"25\" "
               "frame_rate_den=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
               "display_aspect_num=\"16\" display_aspect_den=\"9\" progressive=\"1\"/>"
               "<producer id=\"a\"><property name=\"resource\">in.mkv</property></producer>"
               "<producer id=\"b\"><property name=\"resource\">top.mkv</property></producer>"
               "<playlist id=\"t0\"><entry producer=\"a\" in=\"0\" out=\"39\"/></playlist>"
               "<playlist id=\"t1\"><entry producer=\"b\" in=\"0\" out=\"39\"/></playlist>"
               "<tractor id=\"tractor\"><multitrack><track producer=\"t0\"/>"
               "<track producer=\"t1\"/></multitrack><transition mlt_service=\"affine\" "
               "a_track=\"0\" b_track=\"1\" rect=\"0=40 20 80 45;39=0 0 80 45\"/>" +
               filter + "</tractor></mlt>";
    };
    WriteFile(dir, "composite.mlt", project(""));
    WriteFile(dir, "effect.mlt", project(kFilterElement));
    // A track: its playlist, from the clip's frame 10, before which it has
    // no frames.
    auto track = [](const std::string& filter) {
        return "<mlt><producer id=\"a\"><property name=\"resource\">in.mkv</property>"
               "</producer><playlist id=\"t0\"><entry producer=\"a\" in=\"10\" "
               "out=\"39\"/>" +
               filter + "</playlist></mlt>";
    };
    WriteFile(dir, "track.mlt", track(""));
    WriteFile(dir, "track-effect.mlt", track(kFilterElement));
    // Shotcut's output: a transparent background track under the clip's,
    // blended over it, the effect on the main tractor.
    auto output = [](const std::string& filter) {
        return "<mlt><producer id=\"black\"><property name=\"mlt_service\">color</property>"
               "<property name=\"resource\">#00000000</property>"
               "<property name=\"length\">40</property></producer>"
               "<producer id=\"a\"><property name=\"resource\">in.mkv</property></producer>"
               "<playlist id=\"background\"><entry producer=\"black\" in=\"0\" "
               "out=\"39\"/></playlist><playlist id=\"v1\"><entry producer=\"a\" "
               "in=\"0\" out=\"39\"/></playlist><tractor id=\"tractor0\"><multitrack>"
               "<track producer=\"background\"/><track producer=\"v1\"/></multitrack>"
               "<transition mlt_service=\"affine\" a_track=\"0\" b_track=\"1\"/>" +
               filter + "</tractor></mlt>";
    };
    WriteFile(dir, "output.mlt", output(""));
    WriteFile(dir, "output-effect.mlt", output(kFilterElement));
    Run({{"on the tractor", "effect.mlt", "composite.mlt"},
         {"on a track", "track-effect.mlt", "track.mlt", 0, 29},
         {"on Shotcut's output", "output-effect.mlt", "output.mlt"}});

    // Planted on the field below the transition onto its track (a filter
    // of the tractor given a track), the effect would be handed composites
    // whose earlier frames no clip gives: it says so and passes them
    // through.
    std::string planted = kFilterElement;
    planted.insert(planted.find(' '), " track=\"0\"");
    WriteFile(dir, "planted.mlt", project(planted));
    MeltInto("melt.mkv", "planted.mlt");
    EXPECT_NE(Log(dir.path()).find("passes them through"), std::string::npos)
        << Log(dir.path());
    const Bytes passed = Decoded("melt.mkv");
    const Bytes plain = Melt("composite.mlt");
    EXPECT_TRUE(passed == plain) << FirstDifference(passed, plain, kFrameBytes);
}

TEST_F(InMelt, InOrderEverySourceFrameIsDecodedOnce)
{
    // MLT's FFmpeg producer says each packet it decodes in its debug log.
    // In order, the earlier frames are the ones that passed through: melt
    // with the effect decodes as often as melt without it.
    auto decodes = [&](const std::string& args) {
        MeltInto("melt.mkv", "-debug " + args, "real_time=0");
        const std::string log = Log(dir.path());
        int count = 0;
        for (size_t at = log.find("decoded video packet"); at != std::string::npos;
             at = log.find("decoded video packet", at + 1)) {
            ++count;
        }
        return count;
    };
    const int plain = decodes("in.mkv");
    EXPECT_GE(plain, kFrames);
    for (const char* attach : {"-filter", "-attach-clip"}) {
        EXPECT_EQ(decodes(std::string("in.mkv ") + attach +
                          " quorvel frame_delay=5 blend_mode=screen vertical_jitter=8 seed=7"),
                  plain)
            << attach;
    }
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
