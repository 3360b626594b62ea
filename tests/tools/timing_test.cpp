// The footage's timing identity: its start timecode goes on to every output
// that can hold one, rates are the ones a user means, a rate the output
// cannot time is refused, and a variable rate is conformed to the rate most
// of its frames follow, whatever the container.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
extern "C" {
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cstring>

#include "tests/tools/footage_support.h"
#include "tools/quorvel/footage/timecode.h"

namespace {

using namespace tool_tests;

// ---- Timecode ----

// The SMPTE time code in an image file's header, as "HH:MM:SS:FF".
std::string HeaderTimecode(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path;
    if (!in) return "";
    const OIIO::ParamValue* p = in->spec().find_attribute("smpte:TimeCode");
    return p ? in->spec().metadata_val(*p) : "none";
}

TEST(Timecode, TheStartTimecodeGoesToEveryOutput)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=24:duration=2 -c:v libx264 "
                "-pix_fmt yuv420p -timecode 01:00:00:00 tc.mov");
    FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=24:duration=2 -c:v ffv1 "
                "-metadata timecode=10:00:00:00 meta.mkv");
    FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=30000/1001:duration=2 -c:v libx264 "
                "-pix_fmt yuv420p -timecode '00:00:59;28' ntsc.mov");
    ASSERT_EQ(Probe(dir, "tc.mov", "d", "stream_tags=timecode"), "01:00:00:00\n");
    const struct {
        const char* input;
        const char* output;
        std::vector<std::string> extra;
        const char* timecode;
    } cases[] = {
        {"tc.mov", "tc.out.mov", {}, "01:00:00:00"},
        {"tc.mov", "tc.out.mp4", {}, "01:00:00:00"},
        {"tc.mov", "tc.out.mkv", {}, "01:00:00:00"},
        // A part starts at its first frame's timecode.
        {"tc.mov", "part.mov", {"--frames", "30-40"}, "01:00:01:06"},
        {"meta.mkv", "meta.out.mov", {}, "10:00:00:00"},
        {"meta.mkv", "meta.part.mkv", {"--frames", "24-30"}, "10:00:01:00"},
        // Drop-frame timecode skips ;00 and ;01 at the start of a minute.
        {"ntsc.mov", "ntsc.part.mov", {"--frames", "2-5"}, "00:01:00;02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, c.output, "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = RunQuorvel(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const bool quicktime = quorvel::ExtensionOf(c.output) != ".mkv";
        // QuickTime and MP4 hold it in a timecode track (one: the input's
        // own is not copied beside it); Matroska as the video's tag.
        EXPECT_EQ(Probe(dir, c.output, quicktime ? "d" : "v", "stream_tags=timecode"),
                  std::string(c.timecode) + "\n");
        if (quicktime) {
            EXPECT_EQ(Probe(dir, c.output, "d", "stream=codec_tag_string"), "tmcd\n");
        }
    }

    // Image sequences that have a place for it, frame by frame.
    for (const char* ext : {".exr", ".dpx"}) {
        const std::string out = std::string("seq.%04d") + ext;
        const Result r = RunQuorvel({"render", "tc.mov", out, "--frames", "22-25", "--quiet"},
                                    dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(HeaderTimecode(dir / (std::string("seq.0022") + ext)), "01:00:00:22") << ext;
        EXPECT_EQ(HeaderTimecode(dir / (std::string("seq.0025") + ext)), "01:00:01:01") << ext;
    }
    // And from such a sequence into a video.
    Result r = RunQuorvel({"render", "seq.%04d.exr", "again.mov", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "again.mov", "d", "stream_tags=timecode"), "01:00:00:22\n");
    // PNG has no place for it: said.
    r = RunQuorvel({"render", "tc.mov", "p.%04d.png", "--frames", "0-1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: tc.mov has a start timecode (01:00:00:00); .png files hold none, so it "
              "is not written\n");
}

// Every few frames over a day's worth, the labels FFmpeg's own timecode
// arithmetic gives, drop-frame included.
TEST(Timecode, LabelsAgreeWithFFmpegs)
{
    const struct {
        quorvel::Rate rate;
        const char* start;
    } cases[] = {{{24, 1}, "00:00:00:00"},          {{25, 1}, "10:00:00:00"},
                 {{24000, 1001}, "00:59:59:00"},    {{30000, 1001}, "00:00:00;00"},
                 {{30000, 1001}, "00:00:00:00"},    {{60000, 1001}, "00:00:00;00"},
                 {{50, 1}, "00:00:00:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        quorvel::Timecode tc;
        ASSERT_TRUE(quorvel::Timecode::Parse(c.start, c.rate, &tc));
        AVTimecode av;
        ASSERT_EQ(av_timecode_init_from_string(
                      &av, AVRational{static_cast<int>(c.rate.num), static_cast<int>(c.rate.den)},
                      c.start, nullptr),
                  0);
        av.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
        for (int n = 0; n < 24 * 3600 * 60; n += 997) {
            char label[AV_TIMECODE_STR_SIZE];
            av_timecode_make_string(&av, label, n);
            ASSERT_EQ(tc.Plus(n).Text(), label) << "frame " << n;
        }
    }
}

// ---- Rates ----

TEST(Rates, DecimalRatesAreTheNtscRatesMeant)
{
    ScratchDir dir;
    const struct {
        const char* fps;
        const char* rate;
    } cases[] = {
        {"23.976", "24000/1001"}, {"29.97", "30000/1001"},     {"47.952", "48000/1001"},
        {"59.94", "60000/1001"},  {"119.88", "120000/1001"},   {"24000/1001", "24000/1001"},
        {"25", "25"},             {"12.5", "25/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const Result r = RunQuorvel({"render", "builtin:demo@160x90", "d.mov", "--fps", c.fps,
                                     "--frames", "0-11", "--overwrite"},
                                    dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(", ") + c.rate + " fps\n"), std::string::npos) << r.out;
        // QuickTime times each frame in units of the rate itself.
        const std::string fraction = std::strchr(c.rate, '/') ? c.rate : c.rate + std::string("/1");
        EXPECT_EQ(Probe(dir, "d.mov", "v", "stream=r_frame_rate"), fraction + "\n");
    }
}

// Matroska counts milliseconds: two frames of a faster rate would share a
// time.
TEST(Rates, ARateTheContainerCannotTimeIsRefused)
{
    ScratchDir dir;
    Result r = RunQuorvel({"render", "builtin:demo@160x90", "fast.mkv", "--fps", "5000",
                           "--frames", "0-9"},
                          dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel: cannot write fast.mkv: .mkv times frames to 1/1000 s, too coarse for "
              "5000 fps (1000 at most)\n");
    EXPECT_TRUE(Listing(dir.path()).empty());
    for (const char* ok : {"fast.mov", "fast.mp4"}) {
        r = RunQuorvel({"render", "builtin:demo@160x90", ok, "--fps", "5000", "--frames", "0-9",
                        "--quiet"},
                       dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Ten frames at ten different times.
        const std::string times = Probe(dir, ok, "v", "packet=pts", "-show_packets");
        std::vector<std::string> lines;
        for (size_t at = 0; at < times.size(); at = times.find('\n', at) + 1) {
            lines.push_back(times.substr(at, times.find('\n', at) - at));
        }
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(std::unique(lines.begin(), lines.end()) - lines.begin(), 10) << ok << times;
    }
    r = RunQuorvel({"render", "builtin:demo@160x90", "ms.mkv", "--fps", "1000", "--frames", "0-9",
                    "--quiet"},
                   dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Variable rate ----

// The same pictures and times in MP4 and in Matroska: the conform rate is
// the one most frames follow, so both give the same frames.
TEST(VariableRate, ConformedToTheRateMostFramesFollow)
{
    ScratchDir dir;
    const struct {
        const char* name;
        const char* times;  // setpts expression, in seconds
        const char* grid;   // the encoder's time base
        int frames;
        const char* line;  // after "quorvel: NAME has a variable frame rate: "
    } cases[] = {
        // 24 frames, a pause of three seconds, 24 more.
        {"pause", "(N+if(gte(N,24),72,0))/24", "1/24", 48,
         "its 48 frames are placed by their times on 120 frames at 24 fps (5.000 s): "
         "72 repeated, 0 dropped"},
        // A quarter second at twice the rate in the middle of two seconds.
        // (Timed in 48ths of a second: on a grid of 24ths the burst's
        // frames would fall together. MP4 then says its last frame lasts a
        // 48th, Matroska a 24th.)
        {"burst", "if(lt(N,24),N/24,if(lt(N,36),1+(N-24)/48,1.25+(N-36)/24))", "1/48", 60,
         "its 60 frames are placed by their times on 54 frames at 24 fps (2.250 s): "
         "0 repeated, 6 dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mkv = std::string(c.name) + ".mkv", mp4 = std::string(c.name) + ".mp4";
        FFMPEG(dir, "-f lavfi -i testsrc2=size=160x90:rate=24 -vf \"setpts='(" +
                        std::string(c.times) + ")/TB'\" -fps_mode vfr -enc_time_base " +
                        c.grid + " -frames:v " +
                        std::to_string(c.frames) + " -c:v libx264 -pix_fmt yuv420p " + mp4);
        // The same packets, their times rounded to Matroska's milliseconds.
        FFMPEG(dir, "-i " + mp4 + " -c copy " + mkv);
        std::vector<std::vector<std::shared_ptr<ohost::World>>> outputs;
        for (const std::string& in : {mkv, mp4}) {
            const std::string out = in + ".out.mkv";
            const Result r = RunQuorvel({"render", in, out}, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "quorvel: " + in + " has a variable frame rate: " + c.line + "\n");
            outputs.push_back(ReadAll(dir / out));
        }
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        for (size_t k = 0; k < outputs[0].size(); ++k) {
            EXPECT_TRUE(outputs[0][k]->SamePixels(*outputs[1][k])) << "frame " << k;
        }
    }
}

}  // namespace
