// The element quorvel inside GStreamer, loaded from the build through
// GST_PLUGIN_PATH: clips decoded by GStreamer go through it and come out
// equal, byte for byte, to quorvel render of the same frames and controls;
// keys from GStreamer's controller equal quorvel's keys; two chains, and
// two pipelines, at once each equal their run alone; a seek starts a new history as
// docs/gstreamer.md says; caps it cannot take fail at negotiation.
#include <gst/controller/controller.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/host_commands.h"
#include "tests/common/raw_frames.h"
#include "tests/common/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qtest::Bytes;
using qtest::Log;
using qtest::Quote;
using qtest::RawSequence;
using qtest::ReadFile;
using qtest::RunShell;
using qtest::ScratchDir;

constexpr int kFrames = 12;
constexpr int kWidth = 37, kHeight = 23;  // odd, so no row is a round size
constexpr GstClockTime kFrameTime = GST_SECOND / 25;

std::string GstEnv()
{
    return "env GST_PLUGIN_PATH=" + Quote(QUORVEL_GST_DIR) + " ";
}

// The PNG frames in.0001.png ... decoded by GStreamer at 25 fps.
std::string PngSource(const std::string& prefix = "in", int frames = kFrames)
{
    return "multifilesrc location=" + prefix + ".%04d.png start-index=1 stop-index=" +
           std::to_string(frames) + " caps=image/png,framerate=25/1 ! pngdec ! videoconvert";
}

// A 25 fps clip of 37 x 23 as 8-bit PNGs whose alpha varies from pixel to
// pixel and frame to frame, an opaque one for the formats without alpha,
// and a 16-bit one (with its frames decoded by FFmpeg, as GStreamer's PNG
// decoder drops the low byte of a 16-bit alpha).
class QuorvelElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string frames = " -frames:v " + std::to_string(kFrames) + " ";
        const std::string source =
            Quote(FFMPEG_EXE) + " -v error -f lavfi -i \"testsrc2=size=" + size + ":rate=25,";
        ASSERT_EQ(RunShell(dir.path(), source +
                                           "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                                           "a='mod(X*5+Y*3+N*7,256)'\"" +
                                           frames + "in.%04d.png"),
                  0)
            << Log(dir.path());
        ASSERT_EQ(RunShell(dir.path(), source + "format=rgb24\"" + frames + "opaque.%04d.png"), 0)
            << Log(dir.path());
    }

    // quorvel render of frames first..last of `input`.%04d.png at 25 fps, in
    // RGBA order.
    Bytes QuorvelRender(const std::vector<std::string>& args, const std::string& input = "in",
                        int first = 1, int last = kFrames)
    {
        std::string command = Quote(QUORVEL_EXE) + " render " + input +
                              ".%04d.png out.%04d.raw --fps 25 --quiet --overwrite --frames " +
                              std::to_string(first) + "-" + std::to_string(last);
        for (const std::string& a : args) command += " " + Quote(a);
        EXPECT_EQ(RunShell(dir.path(), command), 0) << Log(dir.path());
        return RawSequence(dir, "out", first, last);
    }

    // gst-launch-1.0 with the build's plug-in.
    int Launch(const std::string& pipeline)
    {
        return RunShell(dir.path(), GstEnv() + Quote(GST_LAUNCH_EXE) + " -q " + pipeline);
    }

    ScratchDir dir;
};

struct ControlCase {
    const char* name;
    const char* format;  // what the element is given
    const char* input;   // the PNG frames
    std::string properties;
    std::vector<std::string> quorvel_args;
};

TEST_F(QuorvelElement, EightBitMatchesQuorvelRender)
{
    const std::vector<ControlCase> cases = {
        {"defaults, RGBA", "RGBA", "in", "", {}},
        {"screen, every pass, seed 7, ABGR", "ABGR", "in",
         "frame-delay=6 blend=screen pixel-size=4 rgb-shift=5 vertical-jitter=5 "
         "scanline-opacity=50 seed=7",
         {"--frame-delay", "6", "--blend", "screen", "--pixel-size", "4", "--rgb-shift", "5",
          "--vertical-jitter", "5", "--scanline-opacity", "50", "--seed", "7"}},
        // An override above half the clip's rate never rounds forward to a
        // frame not yet come.
        {"add, fps override 15, BGRA", "BGRA", "in", "blend=add fps-override=15 rgb-shift=12",
         {"--blend", "add", "--fps-override", "15", "--rgb-shift", "12"}},
        {"frame delay 15, xRGB", "xRGB", "opaque", "frame-delay=15 vertical-jitter=9 seed=3",
         {"--frame-delay", "15", "--vertical-jitter", "9", "--seed", "3"}},
        {"frame delay 0, BGRx", "BGRx", "opaque", "frame-delay=0 rgb-shift=20",
         {"--frame-delay", "0", "--rgb-shift", "20"}},
    };
    for (const ControlCase& c : cases) {
        const std::string pipeline = PngSource(c.input) + " ! video/x-raw,format=" + c.format +
                                     " ! quorvel " + c.properties +
                                     " ! videoconvert ! video/x-raw,format=RGBA ! filesink "
                                     "location=gst.rgba";
        ASSERT_EQ(Launch(pipeline), 0) << c.name << "\n" << Log(dir.path());
        const Bytes got = ReadFile(dir / "gst.rgba");
        const Bytes expected = QuorvelRender(c.quorvel_args, c.input);
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST_F(QuorvelElement, SixteenBitMatchesQuorvelRender)
{
    // 16-bit samples in every channel from the 8-bit clip, alpha varying.
    ASSERT_EQ(RunShell(dir.path(),
                       Quote(FFMPEG_EXE) +
                           " -v error -i in.%04d.png -vf \"format=rgba64le,geq=r='r(X,Y)*256+X':"
                           "g='g(X,Y)*256+Y*7':b='b(X,Y)*250+N':a='mod(X*1500+Y*300+N*700,65536)'\""
                           " -frames:v 8 -pix_fmt rgba64be deep.%04d.png && " +
                           Quote(FFMPEG_EXE) +
                           " -v error -i deep.%04d.png -f rawvideo -pix_fmt rgba64le deep.raw"),
              0)
        << Log(dir.path());
    const std::vector<ControlCase> cases = {
        {"defaults", "RGBA64_LE", "deep", "", {}},
        {"add, every pass, seed 9", "RGBA64_LE", "deep",
         "frame-delay=2 blend=add pixel-size=3 rgb-shift=7 vertical-jitter=3 "
         "scanline-opacity=70 seed=9",
         {"--frame-delay", "2", "--blend", "add", "--pixel-size", "3", "--rgb-shift", "7",
          "--vertical-jitter", "3", "--scanline-opacity", "70", "--seed", "9"}},
    };
    for (const ControlCase& c : cases) {
        const std::string pipeline =
            "filesrc location=deep.raw ! rawvideoparse format=rgba64-le width=" +
            std::to_string(kWidth) + " height=" + std::to_string(kHeight) +
            " framerate=25/1 ! quorvel " + c.properties + " ! filesink location=gst.raw";
        ASSERT_EQ(Launch(pipeline), 0) << c.name << "\n" << Log(dir.path());
        std::string command = Quote(QUORVEL_EXE) +
                              " render deep.%04d.png out.%04d.png --fps 25 --depth 16 --quiet "
                              "--overwrite";
        for (const std::string& a : c.quorvel_args) command += " " + Quote(a);
        ASSERT_EQ(RunShell(dir.path(), command + " && " + Quote(FFMPEG_EXE) +
                                           " -v error -i out.%04d.png -f rawvideo -pix_fmt "
                                           "rgba64le -y expected.raw"),
                  0)
            << c.name << "\n"
            << Log(dir.path());
        const Bytes got = ReadFile(dir / "gst.raw");
        const Bytes expected = ReadFile(dir / "expected.raw");
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST_F(QuorvelElement, TwoChainsAtOnceEachEqualTheirChainAlone)
{
    // Two instances on two streaming threads in one process, with different
    // controls, so any state they shared would show in one of them.
    const std::string a = "quorvel frame-delay=5 vertical-jitter=8 seed=1";
    const std::string b = "quorvel frame-delay=2 blend=screen fps-override=12 rgb-shift=9";
    auto chain = [](const std::string& element, const std::string& out) {
        return PngSource() + " ! video/x-raw,format=RGBA ! " + element +
               " ! filesink location=" + out + " ";
    };
    ASSERT_EQ(Launch(chain(a, "a1.rgba")), 0) << Log(dir.path());
    ASSERT_EQ(Launch(chain(b, "b1.rgba")), 0) << Log(dir.path());
    ASSERT_EQ(Launch(chain(a, "a2.rgba") + chain(b, "b2.rgba")), 0) << Log(dir.path());
    const Bytes a1 = ReadFile(dir / "a1.rgba"), b1 = ReadFile(dir / "b1.rgba");
    EXPECT_EQ(a1.size(), size_t{kWidth} * kHeight * 4 * kFrames);
    EXPECT_TRUE(a1 == ReadFile(dir / "a2.rgba"));
    EXPECT_TRUE(b1 == ReadFile(dir / "b2.rgba"));
    EXPECT_FALSE(a1 == b1);
}

TEST_F(QuorvelElement, CapsItCannotTakeFailAtNegotiation)
{
    // rawvideoparse offers every raw format when the pipeline links, so it
    // fails only when its planar YUV reaches the element.
    {
        std::ofstream zero(dir.path() / "zero.yuv", std::ios::binary);
        zero << std::string(2 * 16 * 16 * 3 / 2, '\0');  // two frames
    }
    ASSERT_NE(Launch("filesrc location=zero.yuv ! rawvideoparse format=i420 width=16 height=16 "
                     "framerate=25/1 ! quorvel ! fakesink"),
              0);
    EXPECT_NE(Log(dir.path()).find("not-negotiated"), std::string::npos) << Log(dir.path());
}

// ---- Pipelines built in process: the controller, and a seek ----

void InitGstreamer()
{
    static const bool done = [] {
        setenv("GST_PLUGIN_PATH", QUORVEL_GST_DIR, 1);
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// Each buffer the fakesink renders, one after the other.
void KeepBuffer(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    Bytes* out = static_cast<Bytes*>(data);
    out->insert(out->end(), map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
}

// Waits for the end of the stream; false, with the error, on an error or
// after a minute.
bool RunToEnd(GstElement* pipeline, std::string* error)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message == nullptr) {
        *error = "no end after a minute";
    } else if (!ok) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        *error = err != nullptr ? err->message : "error";
        g_clear_error(&err);
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    return ok;
}

// A pipeline ending in a fakesink whose rendered buffers go to `out`;
// the element is named "q".
GstElement* Pipeline(const std::string& description, Bytes* out)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        (description + " ! fakesink name=sink sync=false signal-handoffs=true").c_str(), &error);
    EXPECT_TRUE(pipeline != nullptr && error == nullptr)
        << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    if (pipeline == nullptr) return nullptr;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(KeepBuffer), out);
    gst_object_unref(sink);
    return pipeline;
}

TEST_F(QuorvelElement, ControllerKeysMatchQuorvelKeys)
{
    InitGstreamer();
    const std::string folder = dir.path().string();
    Bytes got;
    GstElement* pipeline = Pipeline("multifilesrc location=" + folder +
                                        "/in.%04d.png start-index=1 stop-index=" +
                                        std::to_string(kFrames) +
                                        " caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! "
                                        "video/x-raw,format=RGBA ! quorvel name=q vertical-jitter=4",
                                    &got);
    ASSERT_NE(pipeline, nullptr);
    GstElement* q = gst_bin_get_by_name(GST_BIN(pipeline), "q");
    // Frame Delay 3 until frame 4, then 10: the trigger's values hold
    // until the next, as quorvel's '~' does. RGB Shift on a line from 0 at
    // frame 0 to 16 at frame 8, then holding.
    GstControlSource* trigger = gst_trigger_control_source_new();
    GstTimedValueControlSource* t = GST_TIMED_VALUE_CONTROL_SOURCE(trigger);
    gst_timed_value_control_source_set(t, 0, 3.0);
    gst_timed_value_control_source_set(t, 4 * kFrameTime, 10.0);
    GstControlSource* line = gst_interpolation_control_source_new();
    g_object_set(line, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    GstTimedValueControlSource* l = GST_TIMED_VALUE_CONTROL_SOURCE(line);
    gst_timed_value_control_source_set(l, 0, 0.0);
    gst_timed_value_control_source_set(l, 8 * kFrameTime, 16.0);
    gst_object_add_control_binding(
        GST_OBJECT(q), gst_direct_control_binding_new_absolute(GST_OBJECT(q), "frame-delay",
                                                               trigger));
    gst_object_add_control_binding(
        GST_OBJECT(q), gst_direct_control_binding_new_absolute(GST_OBJECT(q), "rgb-shift", line));
    gst_object_unref(trigger);
    gst_object_unref(line);
    gst_object_unref(q);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string error;
    const bool ended = RunToEnd(pipeline, &error);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended) << error;

    // quorvel numbers the sequence's frames from its files: frame n is
    // in.(n + 1).png.
    const Bytes expected = QuorvelRender(
        {"--vertical-jitter", "4", "--frame-delay", "3@1~10@5", "--rgb-shift", "0@1,16@9"});
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(QuorvelElement, SeekStartsANewHistoryFromTheFirstFrameAfterIt)
{
    InitGstreamer();
    ASSERT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) +
                                       " -v error -framerate 25 -i in.%04d.png -c:v ffv1 "
                                       "-pix_fmt bgra in.mkv"),
              0)
        << Log(dir.path());
    Bytes got;
    GstElement* pipeline =
        Pipeline("filesrc location=" + (dir.path() / "in.mkv").string() +
                     " ! matroskademux ! avdec_ffv1 ! videoconvert ! video/x-raw,format=RGBA ! "
                     "quorvel frame-delay=4 vertical-jitter=6 seed=5",
                 &got);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    // To frame 5, the sixth.
    ASSERT_TRUE(gst_element_seek_simple(
        pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 5 * kFrameTime));
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string error;
    const bool ended = RunToEnd(pipeline, &error);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended) << error;

    // The history starts at frame 5, which stands in for every earlier
    // frame the delay reaches; the jitter and the frames' numbers are the
    // clip's own. That is quorvel render of a clip whose frames 0 to 4 are
    // copies of frame 5.
    for (int n = 1; n <= kFrames; ++n) {
        char from[32], to[32];
        std::snprintf(from, sizeof(from), "in.%04d.png", n <= 6 ? 6 : n);
        std::snprintf(to, sizeof(to), "held.%04d.png", n);
        fs::copy_file(dir.path() / from, dir.path() / to);
    }
    const Bytes expected = QuorvelRender(
        {"--frame-delay", "4", "--vertical-jitter", "6", "--seed", "5"}, "held", 6, kFrames);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(QuorvelElement, TwoPipelinesAtOnceEachEqualItsPipelineAlone)
{
    InitGstreamer();
    const std::string source = "multifilesrc location=" + dir.path().string() +
                               "/in.%04d.png start-index=1 stop-index=" +
                               std::to_string(kFrames) +
                               " caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! "
                               "video/x-raw,format=BGRA ! ";
    const std::string a = source + "quorvel frame-delay=7 vertical-jitter=12 seed=2";
    const std::string b = source + "quorvel frame-delay=1 blend=add pixel-size=3 rgb-shift=4";
    // Runs the pipelines together, each to its end.
    auto run = [](const std::vector<std::string>& descriptions) {
        std::vector<Bytes> outputs(descriptions.size());
        std::vector<GstElement*> pipelines;
        for (size_t i = 0; i < descriptions.size(); ++i) {
            pipelines.push_back(Pipeline(descriptions[i], &outputs[i]));
        }
        for (GstElement* p : pipelines) {
            if (p != nullptr) gst_element_set_state(p, GST_STATE_PLAYING);
        }
        for (GstElement* p : pipelines) {
            if (p == nullptr) continue;
            std::string error;
            EXPECT_TRUE(RunToEnd(p, &error)) << error;
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
        }
        return outputs;
    };
    const std::vector<Bytes> alone_a = run({a}), alone_b = run({b});
    const std::vector<Bytes> together = run({a, b});
    EXPECT_EQ(alone_a[0].size(), size_t{kWidth} * kHeight * 4 * kFrames);
    EXPECT_TRUE(together[0] == alone_a[0]);
    EXPECT_TRUE(together[1] == alone_b[0]);
    EXPECT_FALSE(alone_a[0] == alone_b[0]);
}

}  // namespace
