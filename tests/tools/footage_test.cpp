// quorvel render on footage as cameras, phones and renderers leave it:
// clips trimmed with an edit list, variable frame rates, audio, colour tags
// and field order, layered and windowed OpenEXR. The footage is
// made here with the ffmpeg command and OpenImageIO; what comes out is read
// back with ffprobe.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
extern "C" {
#include <libavutil/cpu.h>
}

#include <cstdio>
#include <cstring>

#include "tests/tools/footage_support.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/read/video_reader.h"

namespace {

using namespace tool_tests;

// ---- Trimmed clips ----

// `-ss 0.5 -c copy` keeps the packets from the key frame before 0.5 s and an
// edit list that hides them: the clip is the 60 frames after it.
TEST(Footage, ATrimmedClipIsTheFramesItPresents)
{
    ScratchDir dir;
    FFMPEG(dir,
           "-f lavfi -i testsrc=size=64x48:rate=24:duration=3 -c:v libx264 -g 24 "
           "-pix_fmt yuv420p src.mp4");
    FFMPEG(dir, "-ss 0.5 -i src.mp4 -c copy trim.mp4");
    // ffprobe decodes 60 frames from its 72 packets.
    ASSERT_EQ(Probe(dir, "trim.mp4", "v", "stream=nb_read_frames", "-count_frames"), "60\n");

    const Result r = RunQuorvel({"render", "trim.mp4", "out.mkv", "--threads", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // evenly spaced: nothing conformed
    EXPECT_EQ(r.out, "wrote out.mkv: 60 frames, 64x48, 8-bit RGBA FFV1 (lossless), 24 fps\n");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "stream=nb_read_packets", "-count_packets"), "60\n");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "format=duration"), "2.500000\n");

    // A steady clip conformed to another rate, as asked: nothing to say.
    const Result twelve = RunQuorvel({"render", "trim.mp4", "12.mkv", "--fps", "12"}, dir.path());
    ASSERT_EQ(twelve.status, 0) << twelve.err;
    EXPECT_EQ(twelve.err, "");
    EXPECT_EQ(twelve.out, "wrote 12.mkv: 30 frames, 64x48, 8-bit RGBA FFV1 (lossless), 12 fps\n");
    EXPECT_EQ(Probe(dir, "12.mkv", "v", "format=duration"), "2.500000\n");

    // Its first frame is the source's frame 12, decoded the same way.
    const auto trimmed = ReadAll(dir / "trim.mp4", {});
    const auto source = ReadAll(dir / "src.mp4", {});
    ASSERT_EQ(trimmed.size(), 60u);
    ASSERT_EQ(source.size(), 72u);
    for (size_t k = 0; k < trimmed.size(); ++k) {
        EXPECT_TRUE(trimmed[k]->SamePixels(*source[k + 12])) << "frame " << k;
    }

    // Cut short (its index says 60 frames, the data holds fewer): refused.
    FFMPEG(dir, "-ss 0.5 -i src.mp4 -c copy -movflags +faststart front.mp4");
    const Bytes whole = ReadFile(dir / "front.mp4");
    WriteFile(dir / "cut.mp4", Bytes(whole.begin(), whole.begin() + whole.size() * 9 / 10));
    const Result cut = RunQuorvel({"render", "cut.mp4", "cut.mkv"}, dir.path());
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(Lines(cut.err), 1) << cut.err;
    EXPECT_NE(cut.err.find("cannot read cut.mp4: "), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("truncated"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(dir / "cut.mkv"));
}

// ---- Variable frame rate ----

// 24 frames at 24 fps, then 12 at 12 fps: two seconds in 36 frames.
void MakeVariableRate(const ScratchDir& dir)
{
    FFMPEG(dir,
           "-f lavfi -i testsrc=size=64x48:rate=24:duration=3 "
           "-vf \"setpts='if(lt(N,24),N/24,1+(N-24)/12)/TB'\" -fps_mode vfr -frames:v 36 "
           "-c:v ffv1 vfr.mkv");
}

TEST(Footage, AVariableRateIsConformedByFrameTimes)
{
    ScratchDir dir;
    MakeVariableRate(dir);
    // The file's last frame lasts 1/24 s and Matroska keeps milliseconds:
    // 1.959 s at an average of 24 fps.
    ASSERT_EQ(Probe(dir, "vfr.mkv", "v", "format=duration"), "1.959000\n");
    const Result r = RunQuorvel({"render", "vfr.mkv", "out.mkv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: vfr.mkv has a variable frame rate: its 36 frames are placed by their "
              "times on 47 frames at 24 fps (1.958 s): 11 repeated, 0 dropped\n");
    EXPECT_EQ(r.out, "wrote out.mkv: 47 frames, 64x48, 8-bit RGBA FFV1 (lossless), 24 fps\n");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "stream=nb_read_packets", "-count_packets"), "47\n");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "format=duration"), "1.959000\n");

    // Timeline frame k shows the file's frame on screen at its middle: one
    // to one for the first second, each frame twice in the second. The
    // file's own frames, one by one, through PNG (lossless from FFV1 RGB).
    FFMPEG(dir, "-i vfr.mkv -fps_mode passthrough own.%d.png");
    const auto timeline = ReadAll(dir / "vfr.mkv", {});
    const auto own = ReadAll(dir / "own.%d.png", {});
    ASSERT_EQ(timeline.size(), 47u);
    ASSERT_EQ(own.size(), 36u);
    for (size_t k = 0; k < timeline.size(); ++k) {
        const size_t shown = k < 24 ? k : 24 + (k - 24) / 2;
        EXPECT_TRUE(timeline[k]->SamePixels(*own[shown])) << "timeline frame " << k;
    }

    // --fps chooses the timeline's rate.
    const Result twelve = RunQuorvel({"render", "vfr.mkv", "12.mkv", "--fps", "12"}, dir.path());
    ASSERT_EQ(twelve.status, 0) << twelve.err;
    EXPECT_EQ(twelve.err,
              "quorvel: vfr.mkv has a variable frame rate: its 36 frames are placed by their "
              "times on 23 frames at 12 fps (1.917 s): 0 repeated, 13 dropped\n");
    EXPECT_EQ(Probe(dir, "12.mkv", "v", "stream=nb_read_packets", "-count_packets"), "23\n");
}

// ---- Audio ----

// Two seconds of picture, and silence with a burst from 1.0 s to 1.1 s.
void MakeClipWithAudio(const ScratchDir& dir)
{
    FFMPEG(dir,
           "-f lavfi -i testsrc=size=64x48:rate=24:duration=2 "
           "-f lavfi -i \"aevalsrc='if(between(t,1,1.1),0.5,0)':s=48000:d=2\" "
           "-c:v ffv1 -c:a pcm_s16le av.mkv");
}

TEST(Footage, AudioIsKeptCutToTheFramesAndInSync)
{
    ScratchDir dir;
    MakeClipWithAudio(dir);
    const struct {
        const char* output;
        std::vector<std::string> extra;
        const char* codec;
        long samples;  // at 48 kHz, -1: not checked sample for sample (AAC)
        long burst;    // first loud sample
    } cases[] = {
        {"whole.mkv", {}, "pcm_s16le", 96000, 48000},  // copied
        {"part.mkv", {"--frames", "12-35"}, "pcm_s16le", 48000, 24000},
        {"part.mov", {"--frames", "12-35"}, "pcm_s16le", 48000, 24000},
        {"late.mkv", {"--frames", "30-47"}, "pcm_s16le", 36000, -1},  // after the burst
        {"part.mp4", {"--frames", "12-35"}, "aac", -1, -1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", "av.mkv", c.output, "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = RunQuorvel(args, dir.path());
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.output;
        EXPECT_EQ(Probe(dir, c.output, "a", "stream=codec_name"), std::string(c.codec) + "\n")
            << c.output;
        if (c.samples < 0) {
            // The audio lasts as long as the frames.
            EXPECT_EQ(Probe(dir, c.output, "a", "stream=duration"),
                      Probe(dir, c.output, "v", "stream=duration"))
                << c.output;
            continue;
        }
        const std::vector<int16_t> samples = AudioSamples(dir, c.output);
        EXPECT_EQ(static_cast<long>(samples.size()), c.samples) << c.output;
        EXPECT_EQ(FirstLoud(samples), c.burst) << c.output;
    }

    // --no-audio drops it; an image sequence says in one line it has none.
    Result r = RunQuorvel({"render", "av.mkv", "mute.mkv", "--no-audio", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "mute.mkv", "a", "stream=codec_name"), "");
    r = RunQuorvel({"render", "av.mkv", "f.%04d.png", "--frames", "0-1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: av.mkv has audio (pcm_s16le); image sequences hold none, so it is not "
              "written\n");
    r = RunQuorvel({"render", "av.mkv", "g.%04d.png", "--frames", "0-1", "--no-audio"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// AAC in an .mp4 that takes it is copied packet for packet, and a trimmed
// clip's audio stays with its frames.
TEST(Footage, AudioOfATrimmedClipIsCopied)
{
    ScratchDir dir;
    FFMPEG(dir,
           "-f lavfi -i testsrc=size=64x48:rate=24:duration=3 "
           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
           "-c:v libx264 -g 24 -pix_fmt yuv420p -c:a aac -shortest src.mp4");
    FFMPEG(dir, "-ss 0.5 -i src.mp4 -c copy trim.mp4");
    const Result r = RunQuorvel({"render", "trim.mp4", "out.mp4", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "out.mp4", "v", "stream=nb_frames"), "60\n");
    EXPECT_EQ(Probe(dir, "out.mp4", "a", "stream=codec_name"), "aac\n");
    EXPECT_EQ(Probe(dir, "out.mp4", "a", "stream=duration"), "2.500000\n");
}

// ---- Rotation, colour tags, field order ----

TEST(Footage, ColourAndFieldOrderCarryOver)
{
    ScratchDir dir;
    FFMPEG(dir,
           "-f lavfi -i testsrc=size=64x48:rate=24:duration=0.5 -c:v libx264 "
           "-pix_fmt yuv420p -color_primaries bt470bg -color_trc smpte170m "
           "-colorspace smpte170m -color_range tv -flags +ildct+ilme -x264opts tff=1 "
           "tagged.mp4");
    // In ffprobe's order: range, matrix, transfer, primaries, field order.
    const std::string tags = "tv\nsmpte170m\nsmpte170m\nbt470bg\ntt\n";
    const std::string entries =
        "stream=color_primaries,color_transfer,color_space,color_range,field_order";
    ASSERT_EQ(Probe(dir, "tagged.mp4", "v", entries), tags);
    for (const char* output : {"out.mov", "out.mp4"}) {
        const Result r = RunQuorvel({"render", "tagged.mp4", output, "--quiet"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << output;
        EXPECT_EQ(Probe(dir, output, "v", entries), tags) << output;
    }
    // FFV1 stays RGB, so it takes the primaries, transfer and field order.
    Result r = RunQuorvel({"render", "tagged.mp4", "out.mkv", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "stream=color_primaries,color_transfer,field_order"),
              "smpte170m\nbt470bg\ntt\n");

    // Turned upright (see orientation_test.cpp), the picture keeps its
    // colours; turned a quarter, its fields run down the shown picture, so
    // it is no longer interlaced, and turned a half they swap places.
    FFMPEG(dir, "-i tagged.mp4 -c copy -metadata:s:v rotate=90 quarter.mov");
    FFMPEG(dir, "-i tagged.mp4 -c copy -metadata:s:v rotate=180 half.mov");
    r = RunQuorvel({"render", "quarter.mov", "quarter.out.mov", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "quarter.out.mov", "v", entries + ",width,height"),
              "48\n64\ntv\nsmpte170m\nsmpte170m\nbt470bg\nprogressive\n");
    r = RunQuorvel({"render", "half.mov", "half.out.mov", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "half.out.mov", "v", entries), "tv\nsmpte170m\nsmpte170m\nbt470bg\nbb\n");
}

// HDR10's static metadata, as x265 leaves it in its SEI messages only: every
// video output keeps it in its container's boxes, HEVC and H.264 in their
// own SEI messages too, and a file with the boxes only passes it on; an
// image sequence says in one line that it holds none.
TEST(Footage, Hdr10MetadataCarriesOver)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=64x64:rate=24 -frames:v 3 -pix_fmt yuv420p10le "
                "-c:v libx265 -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "
                "-x265-params 'log-level=none:master-display=G(13250,34500)B(7500,3000)"
                "R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400' hdr.mp4");
    // What QuickTime's and MP4's mdcv and clli say, in their units; and
    // the first frame's SEI messages.
    const std::string boxes = "stream_side_data=red_x,green_y,blue_x,white_point_y,min_luminance,"
                              "max_luminance,max_content,max_average";
    const std::string in_units =
        "34000/50000\n34500/50000\n7500/50000\n16450/50000\n50/10000\n10000000/10000\n1000\n400\n";
    const std::string frame = "frame_side_data=red_x,max_luminance,max_content,max_average";
    const std::string first = "-read_intervals %+#1";
    ASSERT_EQ(Probe(dir, "hdr.mp4", "v", boxes), "");
    ASSERT_EQ(Probe(dir, "hdr.mp4", "v", frame, first), "34000/50000\n10000000/10000\n1000\n400\n");
    const struct {
        std::string input, output;
        std::vector<std::string> args;
        bool sei;  // ffprobe reads HEVC's, not H.264's
    } cases[] = {
        {"hdr.mp4", "prores.mov", {}, false},
        {"hdr.mp4", "hevc.mp4", {"--codec", "hevc"}, true},
        {"hdr.mp4", "h264.mov", {"--codec", "h264"}, false},
        {"prores.mov", "again.mp4", {"--codec", "hevc"}, true},  // from the boxes alone
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", c.input, c.output, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = RunQuorvel(args, dir.path());
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.output;
        EXPECT_EQ(Probe(dir, c.output, "v", "stream=color_primaries,color_transfer"),
                  "smpte2084\nbt2020\n")  // ffprobe's order
            << c.output;
        EXPECT_EQ(Probe(dir, c.output, "v", boxes), in_units) << c.output;
        if (c.sei) {
            EXPECT_EQ(Probe(dir, c.output, "v", frame, first),
                      "34000/50000\n10000000/10000\n1000\n400\n")
                << c.output;
        }
    }
    // x264's SEI messages, one of each at the one key frame, seen by the
    // stream's trace.
    EXPECT_EQ(Shell(dir.path(), "ffmpeg -nostdin -v trace -i h264.mov -c copy -bsf:v "
                                "trace_headers -f null - 2>&1 | grep -c -E 'trace_headers.*"
                                "(Mastering Display Colour Volume|Content Light Level "
                                "Information)$'"),
              "2\n");
    // Matroska keeps them as numbers of its own.
    Result r = RunQuorvel({"render", "hdr.mp4", "out.mkv", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "out.mkv", "v", boxes), "1000\n400\n17/25\n69/100\n3/20\n329/1000\n1/200\n1000/1\n");
    r = RunQuorvel({"render", "hdr.mp4", "o.%d.png", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quorvel: hdr.mp4 has HDR10 metadata (mastering display and content light "
                     "level); .png files hold none, so it is not written\n");
}

// An interlaced clip's field order: DPX keeps it in its television header
// (2:1 interlace, field number 1 for the top field first, 2 for the
// bottom) and a DPX sequence passes it on; OpenEXR and .raw say in one line
// that they hold none; HEVC, coded as whole frames, says so and tags it in
// the container.
TEST(Footage, FieldOrderIsKeptOrSaid)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=64x48:rate=30000/1001 -frames:v 2 -vf setfield=tff "
                "-c:v mpeg2video -flags +ilme+ildct -top 1 tff.mpg");
    FFMPEG(dir, "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -vf setfield=bff -c:v libx264 "
                "-flags +ilme+ildct -x264opts bff=1 bff.mp4");
    ASSERT_EQ(Probe(dir, "tff.mpg", "v", "stream=field_order"), "tt\n");
    ASSERT_EQ(Probe(dir, "bff.mp4", "v", "stream=field_order"), "bb\n");
    const struct {
        std::string input, pattern;
        int field_number;
        std::string again;  // the sequence rendered into .mov: ffprobe's field order
    } dpx[] = {{"tff.mpg", "t.%d.dpx", 1, "tb\n"}, {"bff.mp4", "b.%d.dpx", 2, "bt\n"}};
    for (const auto& c : dpx) {
        Result r = RunQuorvel({"render", c.input, c.pattern, "--quiet"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << c.pattern;
        std::string first = c.pattern;
        first.replace(first.find("%d"), 2, "0");
        auto in = OIIO::ImageInput::open(dir / first);
        ASSERT_TRUE(in) << first;
        EXPECT_EQ(in->spec().get_int_attribute("dpx:Interlace", -1), 1) << first;
        EXPECT_EQ(in->spec().get_int_attribute("dpx:FieldNumber", -1), c.field_number) << first;
        in->close();
        const std::string again = c.pattern.substr(0, 1) + ".mov";
        r = RunQuorvel({"render", c.pattern, again, "--fps", "25", "--quiet"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Probe(dir, again, "v", "stream=field_order"), c.again) << c.pattern;
    }
    for (const char* pattern : {"e.%d.exr", "r.%d.raw"}) {
        const Result r = RunQuorvel({"render", "tff.mpg", pattern, "--quiet"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::string("quorvel: tff.mpg has a field order (top field first); ") +
                             (std::strstr(pattern, "exr") ? ".exr" : ".raw") +
                             " files hold none, so it is not written\n");
    }
    const Result r = RunQuorvel({"render", "bff.mp4", "hevc.mp4", "--codec", "hevc", "--quiet"},
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quorvel: warning: hevc.mp4 is coded as whole frames: x265 codes no "
                     "interlaced frames, so the input's field order (bottom field first) is only "
                     "tagged in the container; H.264 (.mp4's default) codes the fields\n");
    EXPECT_EQ(Probe(dir, "hevc.mp4", "v", "stream=field_order"), "bb\n");
}

// ---- OpenEXR ----

struct ExrChannel {
    const char* name;
    float value;  // at pixel (x, y): value + x / 8 + y / 64
};

// Writes an EXR with the given channels, display window size and origin,
// and data window.
float Offset(int i, int j)
{
    return static_cast<float>(i) / 8.0f + static_cast<float>(j) / 64.0f;
}

void WriteExr(const std::string& path, const std::vector<ExrChannel>& channels, int full_w,
              int full_h, int full_x, int full_y, int x, int y, int w, int h)
{
    OIIO::ImageSpec spec(w, h, static_cast<int>(channels.size()), OIIO::TypeDesc::FLOAT);
    spec.x = x;
    spec.y = y;
    spec.full_x = full_x;
    spec.full_y = full_y;
    spec.full_width = full_w;
    spec.full_height = full_h;
    spec.channelnames.clear();
    for (const auto& c : channels) spec.channelnames.push_back(c.name);
    spec.alpha_channel = -1;
    std::vector<float> pixels;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            for (const auto& c : channels) pixels.push_back(c.value + Offset(i, j));
        }
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

const std::vector<ExrChannel> kLayered = {
    {"A", 0.5f}, {"Z", 7.0f}, {"diffuse.R", 0.1f}, {"diffuse.G", 0.2f}, {"diffuse.B", 0.3f}};

TEST(Footage, ExrChannelsAreFoundByName)
{
    ScratchDir dir;
    for (int n = 0; n < 3; ++n) {
        WriteExr(dir / ("l." + std::to_string(n) + ".exr"), kLayered, 4, 2, 0, 0, 0, 0, 4, 2);
    }
    // Without a layer there is no plain R, G, B: refused, naming what is there.
    Result r = RunQuorvel({"render", "l.%d.exr", "o.%d.exr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel: cannot use l.0.exr: it has no R, G and B channels (its channels: A, Z, "
              "diffuse.R, diffuse.G, diffuse.B); choose a layer with --exr-layer: diffuse\n");
    r = RunQuorvel({"render", "l.%d.exr", "o.%d.exr", "--exr-layer", "specular"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it has no specular.R, specular.G and specular.B"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"l.0.exr", "l.1.exr", "l.2.exr"}));

    r = RunQuorvel({"render", "l.%d.exr", "o.%d.exr", "--exr-layer", "diffuse", "--quiet"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The layer's red, green and blue, with the file's alpha.
    quorvel::ReadOptions options;
    options.exr_layer = "diffuse";
    std::string error;
    auto reader = quorvel::OpenReader(dir / "l.%d.exr", options, &error);
    ASSERT_TRUE(reader) << error;
    ohost::World frame(ohost::Depth::kFloat, 4, 2);
    ASSERT_TRUE(reader->Read(0, &frame, &error)) << error;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const float* p = reinterpret_cast<const float*>(frame.row(y)) + 4 * x;  // A R G B
            const float offset = Offset(x, y);
            EXPECT_EQ(p[0], 0.5f + offset);
            EXPECT_EQ(p[1], 0.1f + offset);
            EXPECT_EQ(p[2], 0.2f + offset);
            EXPECT_EQ(p[3], 0.3f + offset);
        }
    }
}

TEST(Footage, ExrDataWindowSitsOnTheDisplayWindow)
{
    ScratchDir dir;
    // Display window 8x6 from (10, 20); pixels stored for 3x2 from (12, 21).
    const std::vector<ExrChannel> rgba = {{"R", 0.25f}, {"G", 0.5f}, {"B", 0.75f}, {"A", 1.0f}};
    WriteExr(dir / "w.exr", rgba, 8, 6, 10, 20, 12, 21, 3, 2);
    std::string error;
    auto reader = quorvel::OpenReader(dir / "w.exr", quorvel::ReadOptions{}, &error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->info().width, 8);
    ASSERT_EQ(reader->info().height, 6);
    ohost::World frame(ohost::Depth::kFloat, 8, 6);
    ASSERT_TRUE(reader->Read(0, &frame, &error)) << error;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const float* p = reinterpret_cast<const float*>(frame.row(y)) + 4 * x;
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const float offset = Offset(x - 2, y - 1);
            EXPECT_EQ(p[0], inside ? 1.0f + offset : 0.0f) << x << "," << y;
            EXPECT_EQ(p[1], inside ? 0.25f + offset : 0.0f) << x << "," << y;
            EXPECT_EQ(p[3], inside ? 0.75f + offset : 0.0f) << x << "," << y;
        }
    }
    // The output has the display window's size and place.
    const Result r = RunQuorvel({"render", "w.exr", "out.exr", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto in = OIIO::ImageInput::open(dir / "out.exr");
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(std::vector<int>({spec.x, spec.y, spec.width, spec.height, spec.full_x, spec.full_y,
                                spec.full_width, spec.full_height}),
              std::vector<int>({10, 20, 8, 6, 10, 20, 8, 6}));
}

// A frame the controls never read is checked all the same: an FPS Override
// of 1 holds frame 0 for a second, past the odd frame 2.
TEST(Footage, EveryFrameOfASequenceIsChecked)
{
    const std::vector<ExrChannel> rgba = {{"R", 0.25f}, {"G", 0.5f}, {"B", 0.75f}, {"A", 1.0f}};
    const struct {
        const char* what;
        int display_w;
        std::vector<ExrChannel> channels;
        const char* message;
    } cases[] = {
        {"size", 6, rgba, "quorvel: cannot use s.2.exr: it is 6x2, the sequence starts at 4x2\n"},
        {"channels",
         4,
         {{"Z", 0.5f}},
         "quorvel: cannot use s.2.exr: it has no R, G and B channels (its channels: Z)\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        for (int n = 0; n < 5; ++n) {
            const bool odd = n == 2;
            WriteExr(dir / ("s." + std::to_string(n) + ".exr"), odd ? c.channels : rgba,
                     odd ? c.display_w : 4, 2, 0, 0, 0, 0, 4, 2);
        }
        for (const char* fps : {"0", "1"}) {
            const Result r = RunQuorvel(
                {"render", "s.%d.exr", "o.%d.exr", "--fps-override", fps, "--frame-delay", "0"},
                dir.path());
            EXPECT_EQ(r.status, 1) << c.what << " " << fps;
            EXPECT_EQ(r.err, c.message) << c.what << " " << fps;
        }
    }
}

// PNG files as other programs write them (every row predicted from the
// one above, the first row too), several to a thread: each must read as
// the very values a TIFF copy of it holds.
TEST(Footage, PngFramesReadAsTheirTiffCopies)
{
    const struct {
        const char* png_format;
        const char* tiff_format;
        const char* depth;
    } kCases[] = {{"rgb24", "rgb24", "8"},
                  {"rgba", "rgba", "8"},
                  {"rgb48be", "rgb48le", "16"},
                  {"rgba64be", "rgba64le", "16"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.png_format);
        ScratchDir dir;
        const std::string source = "-f lavfi -i testsrc2=size=64x36:rate=24,format=rgba64le "
                                   "-frames:v 12 ";
        FFMPEG(dir, source + "-pred paeth -pix_fmt " + c.png_format + " in.%04d.png");
        FFMPEG(dir, source + "-pix_fmt " + c.tiff_format + " in.%04d.tif");
        for (const char* input : {"in.%04d.png", "in.%04d.tif"}) {
            const std::string out = std::string("out_") + (input + 8) + ".%04d.raw";
            const Result r = RunQuorvel({"render", input, out, "--depth", c.depth, "--threads",
                                         "2", "--frame-delay", "1", "--rgb-shift", "2", "--quiet"},
                                        dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        for (int n = 1; n <= 12; ++n) {
            char png[32], tif[32];
            std::snprintf(png, sizeof png, "out_png.%04d.raw", n);
            std::snprintf(tif, sizeof tif, "out_tif.%04d.raw", n);
            const Bytes from_png = ReadFile(dir / png);
            EXPECT_FALSE(from_png.empty()) << png;
            EXPECT_TRUE(from_png == ReadFile(dir / tif)) << png;
        }
    }
}

// Decoded YUV becomes the same RGB whichever x86-64 instruction sets the
// machine has: the results do not depend on where a render runs.
TEST(Footage, YuvConvertsAlikeOnEveryInstructionSet)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=70x40:rate=24 -frames:v 3 -c:v libx264 -crf 30 "
                "-pix_fmt yuv420p in420.mp4");
    FFMPEG(dir, "-f lavfi -i testsrc2=size=70x40:rate=24 -frames:v 3 -c:v libx264 -crf 30 "
                "-pix_fmt yuv422p10le in422.mkv");
    // Every frame of a clip as the render reads it, with only the given
    // instruction sets, in a child process: the libraries set up some of
    // their code once per process, so flags must be chosen before any use.
    int run = 0;
    const auto frames = [&](const std::string& file, ohost::Depth depth, int flags) {
        const std::string result = dir / ("frames" + std::to_string(run++));
        const pid_t child = fork();
        if (child == 0) {
            if (flags != -1) av_force_cpu_flags(flags & av_get_cpu_flags());
            std::string error;
            auto reader = quorvel::OpenVideo(dir / file, &error);
            Bytes all;
            for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
                ohost::World world(depth, reader->info().width, reader->info().height);
                if (!reader->Read(n, &world, &error)) _exit(1);
                const Bytes bytes = RawBytes(world);
                all.insert(all.end(), bytes.begin(), bytes.end());
            }
            if (!reader) _exit(1);
            WriteFile(result, all);
            _exit(0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file;
        return ReadFile(result);
    };
#if defined(__x86_64__)
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
    const int levels[] = {sse2, sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 |
                                    AV_CPU_FLAG_SSE42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_AVX2};
#else
    const int levels[] = {-1};
#endif
    for (const char* file : {"in420.mp4", "in422.mkv"}) {
        for (const ohost::Depth depth : {ohost::Depth::k8, ohost::Depth::k16}) {
            const Bytes native = frames(file, depth, -1);
            ASSERT_FALSE(native.empty()) << file;
            for (const int level : levels) {
                EXPECT_TRUE(frames(file, depth, level) == native)
                    << file << " with cpu flags " << std::hex << level;
            }
        }
    }
}

// ---- Y'CbCr values ----

// The no-op value of every control: the render hands the picture through
// (with clips at 25 fps, the FPS Override's default, which holds no frame).
const std::vector<std::string> kNeutral = {"--frame-delay", "0", "--pixel-size", "1",
                                           "--rgb-shift", "0", "--vertical-jitter", "0",
                                           "--scanline-opacity", "0"};

// The samples of planes 0..2 of every frame of `file`, as ffmpeg decodes
// them (in the decoder's own layout: asking for another would convert the
// range), two bytes a sample above 8 bits.
std::vector<std::vector<int>> Planes(const ScratchDir& dir, const std::string& file, int w, int h,
                                     int frames, int bits, int shift_x, int shift_y)
{
    const std::string raw = file + ".yuv";
    EXPECT_EQ(Shell(dir.path(), "ffmpeg -nostdin -v error -y -i " + file +
                                    " -f rawvideo " + raw),
              "");
    const Bytes bytes = ReadFile(dir / raw);
    const int bytes_per = bits > 8 ? 2 : 1;
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma >> (shift_x + shift_y);
    std::vector<std::vector<int>> planes(3);
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        for (int p = 0; p < 3; ++p) {
            for (size_t i = 0; i < (p ? chroma : luma) && at + bytes_per <= bytes.size(); ++i) {
                planes[p].push_back(bytes_per == 1 ? bytes[at] : bytes[at] | bytes[at + 1] << 8);
                at += bytes_per;
            }
        }
    }
    EXPECT_EQ(at, bytes.size()) << file;
    return planes;
}

// Flat greys in every layout, depth, range and matrix decode to the exact
// value of the host's range, rounded, and a neutral render writes them back
// as the codes they came in as: libswscale's quick paths read
// limited-range white as 253 and 10-bit white as 65283 of 65535.
TEST(Footage, FlatGreysReadExactlyAndWriteBackAsTheyCame)
{
    // Every layout, depth, range and matrix is checked value by value in
    // the conversion's own tests; here each layout once, through the codec.
    const struct {
        const char* pix_fmt;
        int bits, shift_x, shift_y;
        bool full;
        const char* matrix;
    } cases[] = {{"yuv420p", 8, 1, 1, false, "bt709"},       {"yuv422p", 8, 1, 0, false, "smpte170m"},
                 {"yuv444p", 8, 0, 0, false, "bt709"},       {"yuv420p", 8, 1, 1, true, "smpte170m"},
                 {"yuv422p10le", 10, 1, 0, false, "bt709"}, {"yuv420p10le", 10, 1, 1, true, "bt709"}};
    const int w = 16, h = 8;
    ScratchDir dir;
    int n = 0;
    for (const auto& layout : cases) {
        const bool full = layout.full;
        const std::string matrix = layout.matrix;
        const int scale = 1 << (layout.bits - 8);
        const int black = full ? 0 : 16 * scale;
        const int white = full ? (1 << layout.bits) - 1 : 235 * scale;
        const int greys[] = {black, 180 * scale + 1, white};
        const std::string stem = std::to_string(n++);
        const std::string in = "in" + stem + ".mkv", out = "out" + stem + ".mkv";
        SCOPED_TRACE(std::string(layout.pix_fmt) + (full ? " full " : " limited ") + matrix);
        FFMPEG(dir, "-f lavfi -i color=black:s=" + std::to_string(w) + "x" +
                        std::to_string(h) + ":r=25 -frames:v 3 -vf \"format=" +
                        layout.pix_fmt + ",geq=lum=if(eq(N\\,0)\\," +
                        std::to_string(greys[0]) + "\\,if(eq(N\\,1)\\," +
                        std::to_string(greys[1]) + "\\," + std::to_string(greys[2]) +
                        ")):cb=" + std::to_string(128 * scale) +
                        ":cr=" + std::to_string(128 * scale) +
                        "\" -c:v libx264 -qp 0 -colorspace " + matrix +
                        " -color_primaries bt709 -color_trc bt709 -color_range " +
                        (full ? "pc " : "tv ") + in);
        // Read: host values at the clip's own depth.
        const bool deep = layout.bits > 8;
        Result r = RunQuorvel(With({"render", in, "r" + stem + ".%d.raw", "--depth", deep ? "16" : "8"}, kNeutral),
                              dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (int f = 0; f < 3; ++f) {
            const double unit = static_cast<double>(greys[f] - black) / (white - black);
            const int want = static_cast<int>(unit * (deep ? 32768 : 255) + 0.5);
            const Bytes frame = ReadFile(dir / ("r" + stem + "." + std::to_string(f) + ".raw"));
            ASSERT_EQ(frame.size(), static_cast<size_t>(w) * h * 4 * (deep ? 2 : 1));
            for (size_t i = 0; i < frame.size() / (deep ? 2 : 1); ++i) {
                const int v = deep ? frame[2 * i] | frame[2 * i + 1] << 8 : frame[i];
                const int expected = i % 4 == 0 ? (deep ? 32768 : 255) : want;
                ASSERT_EQ(v, expected) << "frame " << f << " sample " << i;
            }
        }
        // Write: the same codes back, chroma neutral.
        r = RunQuorvel(With({"render", in, out, "--codec", "h264", "--crf", "0",
                             "--pix-fmt", layout.pix_fmt},
                            kNeutral),
                       dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto planes = Planes(dir, out, w, h, 3, layout.bits,
                                   layout.shift_x, layout.shift_y);
        for (size_t i = 0; i < planes[0].size(); ++i) {
            ASSERT_EQ(planes[0][i], greys[i / (w * h)]) << "luma sample " << i;
        }
        for (int p = 1; p < 3; ++p) {
            for (int v : planes[p]) ASSERT_EQ(v, 128 * scale) << "plane " << p;
        }
    }
}

// Three generations of a neutral render keep limited-range white and a mid
// grey, in 4:2:0 and 4:2:2: the first used to lose two codes of 235, and
// every one more.
TEST(Footage, NeutralGenerationsKeepTheirCodes)
{
    ScratchDir dir;
    for (const char* pix_fmt : {"yuv420p", "yuv422p"}) {
        SCOPED_TRACE(pix_fmt);
        const std::string name = pix_fmt;
        FFMPEG(dir, "-f lavfi -i color=black:s=16x8:r=25 -frames:v 2 -vf \"format=" + name +
                        ",geq=lum=if(eq(N\\,0)\\,235\\,180):cb=128:cr=128\" -c:v libx264 -qp 0 "
                        "-colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                        "-color_range tv " + name + "0.mp4");
        for (int g = 1; g <= 3; ++g) {
            const Result r = RunQuorvel(With({"render", name + std::to_string(g - 1) + ".mp4",
                                              name + std::to_string(g) + ".mp4", "--crf", "0",
                                              "--pix-fmt", name},
                                             kNeutral),
                                        dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const bool half = name == "yuv420p";
        const auto planes = Planes(dir, name + "3.mp4", 16, 8, 2, 8, 1, half ? 1 : 0);
        for (size_t i = 0; i < planes[0].size(); ++i) {
            ASSERT_EQ(planes[0][i], i < 128 ? 235 : 180) << "luma sample " << i;
        }
        for (int p = 1; p < 3; ++p) {
            for (int v : planes[p]) ASSERT_EQ(v, 128);
        }
    }
}

// Planar RGB of 10 bits (FFV1 here, DNxHR 444's RGB too) comes through a
// neutral render code for code: each sample is scaled to the host's 16 bits
// and back to nearest (libswscale wrote 1023 for 1022's neighbours).
TEST(Footage, TenBitRgbKeepsItsCodes)
{
    ScratchDir dir;
    // 16 rows: FFV1's level 3 loses the rows of a 2-row RGB picture.
    FFMPEG(dir, "-f lavfi -i color=black:s=64x16:r=25 -frames:v 1 -vf "
                "\"format=gbrp10le,geq=r=X*16+Y:g=1023-X:b=1022\" -c:v ffv1 in.mkv");
    const Result r = RunQuorvel(With({"render", "in.mkv", "out.mkv", "--pix-fmt", "gbrp10le"}, kNeutral),
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"in.mkv", "out.mkv"}) {
        ASSERT_EQ(Shell(dir.path(), std::string("ffmpeg -nostdin -v error -i ") + file +
                                        " -f rawvideo " + file + ".gbr"),
                  "");
    }
    const Bytes in = ReadFile(dir / "in.mkv.gbr"), out = ReadFile(dir / "out.mkv.gbr");
    ASSERT_EQ(in.size(), 64u * 16 * 3 * 2);
    EXPECT_TRUE(in == out);
}

}  // namespace
