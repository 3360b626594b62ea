// The command's contract beyond formats: protocols and threads give the same
// bytes, times on other frame rates, warnings, and bad input refused cleanly.
#include <gtest/gtest.h>

#include "tests/tools/crafted_files.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/read/video_reader.h"
#include "tools/quorvel/write/commit_output.h"
#include "tools/quorvel/write/open_writer.h"

namespace {

using namespace tool_tests;

// The 40x24 size is relied on further down: the summary line, the odd-sized sequence messages and
// the raw file size of 40 * 24 * 4 bytes all state it, so a new size here has to be carried to
// them.
const char* const kClip = "builtin:demo@40x24";

// Delay, jitter and an FPS override that holds frames: threads that raced
// on shared state or rendered out of order would show.
const std::vector<std::string> kBusy = {"--frame-delay", "5", "--vertical-jitter", "7",
                                        "--rgb-shift", "2", "--fps-override", "12",
                                        "--frames", "0-15", "--seed", "4242"};
// The same settings as kBusy in the form Reference takes, as pairs of control number and value:
// {1, 5} is --frame-delay 5, {6, 7} --vertical-jitter 7, {5, 2} --rgb-shift 2 and {4, 12}
// --fps-override 12. Change the two together, or each test that compares them fails.
Look BusyLook()
{
    Look look;
    look.controls = {{1, 5}, {6, 7}, {5, 2}, {4, 12}};
    look.seed = 4242;
    return look;
}

// Each run is held against one reference, not against the other runs, so a mistake that all four
// share still shows.
TEST(Cli, BothProtocolsAndEveryThreadCountGiveTheSameBytes)
{
    ScratchDir dir;
    // The range 0, 16 covers what kBusy asks for with --frames 0-15, whose end is included.
    const std::vector<Bytes> reference = Reference(BuiltinClip(kClip, ohost::Depth::k8, 96), 0, 16,
                                                   BusyLook());
    // The name also goes into the output pattern, so no run meets the files of an earlier one,
    // which it would refuse to replace without --overwrite.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"smart1", {"--protocol", "smart", "--threads", "1"}},
        {"smart4", {"--protocol", "smart", "--threads", "4"}},
        {"classic1", {"--protocol", "classic", "--threads", "1"}},
        {"classic4", {"--protocol", "classic", "--threads", "4"}},
    };
    for (const auto& run : runs) {
        const std::string out = std::string(run.name) + ".%04d.raw";
        const Result r = RunQuorvel(With(With({"render", kClip, out}, kBusy), run.args), dir.path());
        ASSERT_EQ(r.status, 0) << run.name << ": " << r.err;
        ExpectRawFrames(dir / out, 0, reference);
    }
}

// Uses 4294967295, the largest value 32 bits hold and the last one accepted: the huge_seed refusal
// below is one higher. A seed squeezed through a signed 32-bit number on its way to the effect
// would not survive this.
TEST(Cli, TheSeedIsTheLow32BitsOfTheEffectReference)
{
    ScratchDir dir;
    Look look = BusyLook();
    look.seed = 4294967295u;
    const Result r = RunQuorvel(With(With({"render", kClip, "s.%04d.raw"}, kBusy),
                                     {"--seed", "4294967295"}),
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectRawFrames(dir / "s.%04d.raw", 0,
                    Reference(BuiltinClip(kClip, ohost::Depth::k8, 96), 0, 16, look));
}

// 30000/1001 fps runs on time_scale 30000 and time_step 1001.
TEST(Cli, FractionalRatesUseTheirOwnFraction)
{
    ScratchDir dir;
    // Only the time base differs from the busy look. The rate has to stay an exact fraction:
    // 30000/1001 is about 29.97, and rounding it to 30 would give the effect other frame times.
    Look look = BusyLook();
    look.time_scale = 30000;
    look.time_step = 1001;
    const Result r = RunQuorvel(With(With({"render", kClip, "f.%04d.raw"}, kBusy),
                                     {"--fps", "30000/1001"}),
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectRawFrames(dir / "f.%04d.raw", 0,
                    Reference(BuiltinClip(kClip, ohost::Depth::k8, 96), 0, 16, look));
}

// A value outside a control's range is a warning, not a refusal: the render still succeeds and
// writes its frames.
TEST(Cli, OutOfRangeControlsWarnAndReachTheEffectAsGiven)
{
    ScratchDir dir;
    const Result r = RunQuorvel({"render", kClip, "w.%04d.raw", "--frames", "0-5", "--frame-delay",
                                 "20", "--scanline-opacity", "-5"},
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // One warning for each of the two options, and nothing else on stderr.
    EXPECT_EQ(Lines(r.err), 2) << r.err;
    EXPECT_NE(r.err.find("warning: --frame-delay 20 is outside 0 to 15"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: --scanline-opacity -5 is outside 0 to 100"), std::string::npos);
    Look look;
    // The reference gets 20 and -5 as well, not the limits 15 and 0, because the command must hand
    // the values on without clamping them.
    look.controls = {{1, 20}, {7, -5}};
    ExpectRawFrames(dir / "w.%04d.raw", 0,
                    Reference(BuiltinClip(kClip, ohost::Depth::k8, 96), 0, 6, look));
}

TEST(Cli, StatsAndSummaryGoToStandardOutput)
{
    ScratchDir dir;
    const Result r =
        RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-2", "--stats"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // rest of the statistics is checked below by its labels, not by its figures.
    EXPECT_EQ(
        r.out.rfind("wrote o.%04d.raw: 3 frames, 40x24, 8-bit raw, 24 fps\nstats: 3 frames", 0), 0u)
        << r.out;
    for (const char* part : {"decode", "effect", "encode", "input frames held"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    }
}

// ---- Refusals: one line on stderr, a non-zero status, nothing written ----

struct Refusal {
    // Doubles as the GoogleTest case name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* what;
    std::vector<std::string> args;
    // 2 where the command line itself is wrong (an unknown option, a malformed or missing value),
    // 1 where it parses but the files, names or frame range it gives cannot be used.
    int status;
    const char* message;  // part of the one line
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Refusal. Without it a failure would show the struct as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

// Inputs every case can refer to: a good FFV1 clip (12 frames), damaged
// copies, a PNG sequence (5 frames) with a broken member, a folder.
// Writes frames of the built-in clip through the command's own writers.
void WriteClip(const std::string& path, A_long frames, const std::string& spec = kClip)
{
    // At least one frame is made even when none is to be written, since the width and height below
    // are read from clip[0]. The writer is still told the true count, 0.
    const Clip clip = BuiltinClip(spec, ohost::Depth::k8, std::max<A_long>(frames, 1));
    quorvel::OutputInfo info;
    info.width = clip[0]->width();
    info.height = clip[0]->height();
    info.frame_count = frames;
    std::string error;
    auto writer = quorvel::OpenWriter(path, info, &error);
    // A failed ASSERT_ returns from this function only, which is why it must return void. The
    // caller goes on, with the failure recorded.
    ASSERT_TRUE(writer) << error;
    for (A_long k = 0; k < frames; ++k) ASSERT_TRUE(writer->Write(k, *clip[k], &error)) << error;
    ASSERT_TRUE(quorvel::CommitOutput(*writer, false, &error)) << error;
}

// A PNG whose header claims `side` x `side` pixels, as a damaged file might.
Bytes GiantPng(uint32_t side)
{
    return PngWith(side, side, 8, 6, {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
}

// A Y4M file whose header claims `width` x `height` pixels, followed by
// `frame_bytes` bytes of one frame.
Bytes Y4m(int width, int height, size_t frame_bytes)
{
    // 4:2:0 video needs width * height * 3 / 2 bytes a frame. The caller picks `frame_bytes` on
    // its own, so a header can claim far more than follows it.
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" +
                               std::to_string(height) + " F24:1 Ip A1:1 C420jpeg\nFRAME\n";
    Bytes bytes(header.begin(), header.end());
    for (size_t i = 0; i < frame_bytes; ++i) bytes.push_back(static_cast<uint8_t>(i * 31));
    return bytes;
}

// Copies the five frames seq.NNNN.png into the folder `to`, with frame 2
// taken from the sequence `odd` instead.
void SequenceWithOddFrame(const ScratchDir& dir, const std::string& to, const std::string& odd)
{
    fs::create_directories(dir.path() / to);
    for (int n = 0; n < 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "seq.%04d.png", n);
        char odd_name[64];
        // `odd` serves as the printf format, so it must hold exactly one integer conversion, as
        // "large.%04d.png" does.
        std::snprintf(odd_name, sizeof odd_name, odd.c_str(), n);
        // The copy keeps the seq name whatever its source: larger/seq.0002.png holds the picture
        // of large.0002.png, so the folder reads as one unbroken sequence.
        fs::copy_file(n == 2 ? dir / odd_name : dir / name, (dir.path() / to / name).string());
    }
}

// Fills `dir` with every input the refusal table names; a file renamed here has to be renamed
// there. The order counts: good.mkv and the seq frames come first, because the damaged copies are
// made from them.
void MakeInputs(const ScratchDir& dir)
{
#if defined(QUORVEL_HAVE_FFMPEG)
    // Twelve frames, numbered 0 to 11, which the frames_outside case quotes in its message.
    WriteClip(dir / "good.mkv", 12);
    // What our FFV1 writer leaves for a clip of no frames: libavformat 59
    // writes a Matroska file its own reader cannot parse (newer versions
    // write a valid one with no packets); refused either way.
    WriteClip(dir / "no_frames.mkv", 0);
#endif
    const Bytes mkv = ReadFile(dir / "good.mkv");
    // The first two thirds are kept, start of the container included, because the case expects the
    // message to say "truncated" and not just that the file cannot be read.
    WriteFile(dir / "cut.mkv", Bytes(mkv.begin(), mkv.begin() + mkv.size() * 2 / 3));
    // One flipped bit inside the coded pictures: FFV1 conceals a slice that
    // fails its CRC unless the damage is noticed.
    Bytes flipped = mkv;
    // The middle of the file has to fall in a picture after the first two: the test on damage past
    // the last frame asserts that the reported frame is at least 2.
    flipped[flipped.size() / 2] ^= 0x10;
    WriteFile(dir / "damaged.mkv", flipped);
    WriteFile(dir / "empty.mkv", Bytes{});
    // Here the frame is complete, 20000 * 16 * 3 / 2 = 480000 bytes, so only its width stands
    // against it. The next file claims 60000x60000 over 1000 bytes, and its expected message is
    // FFmpeg's own.
    WriteFile(dir / "wide.y4m", Y4m(20000, 16, 20000 * 16 * 3 / 2));
    WriteFile(dir / "huge.y4m", Y4m(60000, 60000, 1000));
    // A well-formed container and video stream without a single frame.
    const std::string no_frames = "YUV4MPEG2 W40 H24 F24:1 Ip A1:1 C420jpeg\n";
    WriteFile(dir / "no_frames.y4m", Bytes(no_frames.begin(), no_frames.end()));
    Bytes junk(4000);
    // A fixed formula instead of random numbers, so the junk is the same on every run. The product
    // is taken before the shift.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 >> 3);
    WriteFile(dir / "junk.mkv", junk);
#if defined(QUORVEL_HAVE_OIIO)
    WriteClip(dir / "seq.%04d.png", 5);
    // copy_file does not create missing folders, so these must exist before the loop.
    fs::create_directories(dir.path() / "broken");
    fs::create_directories(dir.path() / "damaged");
    fs::create_directories(dir.path() / "gap");
    for (int n = 0; n < 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "seq.%04d.png", n);
        Bytes png = ReadFile(dir / name);
        // Leaving out frame 2 makes the gap, with frames on both sides of it.
        if (n != 2) {
            fs::copy_file(dir / name, (dir.path() / "gap" / name).string());
        }
        fs::copy_file(dir / name, (dir.path() / "damaged" / name).string());
        if (n == 3) png.resize(png.size() / 2);  // cut short
        WriteFile((dir.path() / "broken" / name).string(), png);
        if (n == 3) {
            // Read afresh, because `png` has already been cut in half for the broken folder. The
            // result replaces the good copy made a few lines above.
            Bytes bad = ReadFile(dir / name);
            bad[bad.size() / 2] ^= 0x55;  // one flipped byte inside the data
            WriteFile((dir.path() / "damaged" / name).string(), bad);
        }
    }
    // Frame 2 larger, or smaller, than the rest.
    WriteClip(dir / "large.%04d.png", 5, "builtin:demo@48x30");
    WriteClip(dir / "small.%04d.png", 5, "builtin:demo@32x20");
    // Frames 0 and 1 are 40x24, so the size of the sequence is settled before frame 2 departs from
    // it, in either direction.
    SequenceWithOddFrame(dir, "larger", "large.%04d.png");
    SequenceWithOddFrame(dir, "smaller", "small.%04d.png");
    WriteFile(dir / "empty.png", Bytes{});

    // EXR frames (zip-compressed floats): frame 3 cut in half, or with bytes
    // garbled in its pixel data after an intact header.
    WriteClip(dir / "seq.%04d.exr", 5);
    fs::create_directories(dir.path() / "exr_cut");
    fs::create_directories(dir.path() / "exr_garbled");
    for (int n = 0; n < 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "seq.%04d.exr", n);
        Bytes cut = ReadFile(dir / name), garbled = cut;
        if (n == 3) {
            cut.resize(cut.size() / 2);
            // The length stays as it was, so only the content of these 64 bytes can give the
            // damage away, unlike in the cut copy.
            for (size_t i = garbled.size() / 2; i < garbled.size() / 2 + 64; ++i) garbled[i] ^= 0x55;
        }
        WriteFile((dir.path() / "exr_cut" / name).string(), cut);
        WriteFile((dir.path() / "exr_garbled" / name).string(), garbled);
    }
#endif
    WriteFile(dir / "giant.png", GiantPng(60000));
    // A folder with a video's extension: the name alone looks like a valid input, and the refusal
    // has to come from looking at what it is.
    fs::create_directories(dir.path() / "folder.mkv");
}

// Made once for the suite, copied into each case's own folder.
class Refusals : public ::testing::TestWithParam<Refusal> {
protected:
    // GoogleTest calls this once before the first case and TearDownTestSuite after the last. The
    // fixture object itself is new for each case, so the folder has to hang on a static pointer.
    static void SetUpTestSuite() { inputs_ = new ScratchDir("Refusals.inputs"); MakeInputs(*inputs_); }
    static void TearDownTestSuite()
    {
        delete inputs_;
        inputs_ = nullptr;
    }
    // Shared by all the cases, which only copy from it; a case that wrote here would change the
    // input of those after it.
    static ScratchDir* inputs_;
};
ScratchDir* Refusals::inputs_ = nullptr;

TEST_P(Refusals, OneLineNonZeroStatusAndNoOutput)
{
    const Refusal& c = GetParam();
    ScratchDir dir;
    fs::copy(inputs_->path(), dir.path(), fs::copy_options::recursive);
    // Taken after the copy and before the run, so that any entry the command adds or removes shows
    // in the comparison at the end.
    const std::vector<std::string> before = Listing(dir.path());
    // Every case takes well under a second; a minute means it hung.
    const Result r = RunQuorvel(c.args, dir.path(), 60);
    // Stops here on a timeout, since the checks that follow mean nothing for a run that never
    // finished.
    ASSERT_NE(r.status, kTimedOut) << "quorvel hung";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The line must begin with the command's name, so its source is plain in a longer log.
    EXPECT_EQ(r.err.rfind("quorvel", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(dir.path()), before) << "output or temporary files were left";
}

const Refusal kRefusals[] = {
    {"missing_file", {"render", "none.mkv", "o.%04d.raw"}, 1, "cannot read none.mkv: no such file"},
    {"folder", {"render", "folder.mkv", "o.%04d.raw"}, 1, "it is a folder"},
    {"corrupt", {"render", "junk.mkv", "o.%04d.raw"}, 1, "cannot read junk.mkv"},
    {"truncated_video", {"render", "cut.mkv", "o.mkv"}, 1, "truncated"},
    {"unknown_output_extension", {"render", "good.mkv", "o.xyz"}, 1, "unknown output extension '.xyz'"},
    {"unknown_input_extension", {"render", "good.xyz", "o.mkv"}, 1, "unknown input extension '.xyz'"},
    {"frames_outside", {"render", "good.mkv", "o.%04d.raw", "--frames", "5-12"}, 1,
     "frames 5-12 are outside the clip (frames 0-11)"},
    {"frames_reversed", {"render", "good.mkv", "o.%04d.raw", "--frames", "5-2"}, 2, "ends before it starts"},
    {"output_is_input", {"render", "good.mkv", "./good.mkv", "--overwrite"}, 1, "is an input file"},
    {"unknown_option", {"render", "good.mkv", "o.mkv", "--speed", "2"}, 2, "unknown option '--speed'"},
    {"malformed_float", {"render", "good.mkv", "o.mkv", "--pixel-size", "1.2x"}, 2,
     "malformed value '1.2x' for --pixel-size"},
    {"malformed_nan", {"render", "good.mkv", "o.mkv", "--rgb-shift", "nan"}, 2, "malformed value 'nan'"},
    {"fractional_delay", {"render", "good.mkv", "o.mkv", "--frame-delay", "2.5"}, 2, "a whole number"},
    {"no_threads", {"render", "good.mkv", "o.mkv", "--threads", "0"}, 2,
     "--threads 0 is outside 1 to 1024"},
    {"negative_seed", {"render", "good.mkv", "o.mkv", "--seed", "-1"}, 2,
     "--seed -1 is outside 0 to 4294967295"},
    {"huge_seed", {"render", "good.mkv", "o.mkv", "--seed", "4294967296"}, 2,
     "--seed 4294967296 is outside 0 to 4294967295"},
    {"bad_depth", {"render", "good.mkv", "o.mkv", "--depth", "12"}, 2, "for --depth"},
    {"bad_rate", {"render", "good.mkv", "o.mkv", "--fps", "0"}, 2, "--fps 0 is not above 0"},
    {"huge_rate", {"render", "good.mkv", "o.mkv", "--fps", "1000000001"}, 2,
     "--fps 1000000001 is outside the rates quorvel times (whole numbers, decimals of up to 9 "
     "places and fractions N/D, N and D up to 1000000000)"},
    {"huge_frame", {"render", "good.mkv", "o.mkv", "--frames", "0-4294967296"}, 2,
     "frame 4294967296 of --frames 0-4294967296 is outside 0 to 2147483647"},
    {"huge_builtin", {"render", "builtin:demo@100000x16", "o.mkv"}, 1,
     "the built-in clip is 1 to 16384 pixels a side, not 100000x16"},
    {"signed_builtin", {"render", "builtin:demo@+16x16", "o.mkv"}, 1,
     "unknown built-in input 'builtin:demo@+16x16'"},
    {"bad_frames", {"render", "good.mkv", "o.mkv", "--frames", "a-b"}, 2, "for --frames"},
    {"bad_blend", {"render", "good.mkv", "o.mkv", "--blend", "multiply"}, 2, "for --blend"},
    {"missing_value", {"render", "good.mkv", "o.mkv", "--seed"}, 2, "--seed needs a value"},
    {"missing_output", {"render", "good.mkv"}, 2, "needs an INPUT and an OUTPUT"},
    {"video_with_frame_number", {"render", "good.mkv", "o.%04d.mkv"}, 1, "takes no frame number"},
    {"many_frames_one_image", {"render", "good.mkv", "o.raw"}, 1, "needs a frame number"},
    {"missing_folder", {"render", "good.mkv", "nowhere/o.mkv"}, 1, "does not exist"},
    {"empty_video", {"render", "empty.mkv", "o.mkv"}, 1, "cannot read empty.mkv: "},
    {"zero_frame_video", {"render", "no_frames.y4m", "o.mkv"}, 1,
     "cannot read no_frames.y4m: it holds no frames"},
    {"zero_frame_matroska", {"render", "no_frames.mkv", "o.mkv"}, 1, "cannot read no_frames.mkv: "},
    {"damaged_video", {"render", "damaged.mkv", "o.mkv"}, 1,
     "cannot read damaged.mkv: the video is damaged near frame"},
    {"wide_video_frame", {"render", "wide.y4m", "o.mkv"}, 1,
     "its frames are 20000x16, more than the 16384x16384 quorvel renders"},
    {"absurd_video_frame", {"render", "huge.y4m", "o.mkv"}, 1,
     "cannot read huge.y4m: Picture size 60000x60000 is invalid"},
#if defined(QUORVEL_HAVE_OIIO)
    {"missing_sequence", {"render", "none.%04d.png", "o.mkv"}, 1, "no files match it"},
    {"gap_in_sequence", {"render", "gap/seq.%04d.png", "o.mkv"}, 1, "seq.0002.png is missing"},
    {"truncated_image", {"render", "broken/seq.%04d.png", "o.%04d.raw"}, 1,
     "broken/seq.0003.png: the file is truncated"},
    {"damaged_image", {"render", "damaged/seq.%04d.png", "o.%04d.png", "--threads", "1"}, 1,
     "damaged/seq.0003.png: the file is damaged"},
    {"giant_frame", {"render", "giant.png", "o.mkv"}, 1,
     "its frames are 60000x60000, more than the 16384x16384 quorvel renders"},
    {"empty_image", {"render", "empty.png", "o.mkv"}, 1, "cannot read empty.png: not a PNG file"},
    {"larger_frame_in_sequence", {"render", "larger/seq.%04d.png", "o.%04d.png"}, 1,
     "cannot use larger/seq.0002.png: it is 48x30, the sequence starts at 40x24"},
    {"smaller_frame_in_sequence", {"render", "smaller/seq.%04d.png", "o.mkv"}, 1,
     "cannot use smaller/seq.0002.png: it is 32x20, the sequence starts at 40x24"},
    {"truncated_exr", {"render", "exr_cut/seq.%04d.exr", "o.%04d.exr"}, 1,
     "cannot read exr_cut/seq.0003.exr: "},
    {"garbled_exr", {"render", "exr_garbled/seq.%04d.exr", "o.mkv"}, 1,
     "cannot read exr_garbled/seq.0003.exr: "},
    {"sequence_output_is_input", {"render", "seq.%04d.png", "seq.%04d.png", "--overwrite"}, 1,
     "seq.0000.png is an input file"},
#endif
};

INSTANTIATE_TEST_SUITE_P(BadInput, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// Decoding runs ahead of the render, so it may reach a damaged frame the
// render never uses: that is no failure, however the threads are timed. The
// damaged frame itself, asked for, always fails the render. (An FPS
// Override of the clip's own rate makes output frame n show source frame n.)
TEST(Cli, DamageAfterTheLastFrameAskedForIsNoFailure)
{
    ScratchDir dir;
    // Makes its own set of inputs, as it is a plain test without the Refusals fixture and also
    // writes many outputs beside them.
    MakeInputs(dir);
    // A first render of the whole clip finds out which frame the flipped bit hit. That depends on
    // how the encoder laid out the file, so the number is read from the message and not written
    // down here.
    const Result full =
        RunQuorvel({"render", "damaged.mkv", "full.mkv", "--fps-override", "24"}, dir.path(), 60);
    ASSERT_EQ(full.status, 1) << full.err;
    const std::string near = "damaged near frame ";
    const size_t at = full.err.find(near);
    ASSERT_NE(at, std::string::npos) << full.err;
    // atoi stops at the first character that is not a digit and gives 0 when there is none, which
    // the next check turns into a failure.
    const int damaged = std::atoi(full.err.c_str() + at + near.size());
    // The good range ends one frame before the damaged one, so it needs a number above 0; from 2
    // on it holds at least two frames.
    ASSERT_GE(damaged, 2) << full.err;
    // The number is the first frame that must fail, counted from 0. The video's was just measured;
    // the sequence's is 3 because MakeInputs damages that member.
    const struct {
        const char* input;
        int damaged;
    } clips[] = {{"damaged.mkv", damaged}, {"damaged/seq.%04d.png", 3}};
    for (const auto& clip : clips) {
        // Picks the undamaged twin to compare with. The slash in the prefix matters, as
        // "damaged.mkv" begins with the same word.
        const std::string good =
            std::string(clip.input).rfind("damaged/", 0) == 0 ? "seq.%04d.png" : "good.mkv";
        // The last frame before the damage: for the sequence, with 3, the range is "0-2".
        const std::string last = "0-" + std::to_string(clip.damaged - 1);
        // --overwrite is needed because the second clip writes its reference over the files left
        // by the first.
        const Result reference = RunQuorvel({"render", good, "ref.%04d.raw", "--frames", last,
                                             "--fps-override", "24", "--overwrite"},
                                            dir.path(), 60);
        ASSERT_EQ(reference.status, 0) << reference.err;
        for (const char* threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string(clip.input) + " on " + threads + " threads");
            // How far decoding runs ahead varies from run to run, so one pass proves little; each
            // thread count gets three.
            for (int repeat = 0; repeat < 3; ++repeat) {
                const Result r =
                    RunQuorvel({"render", clip.input, "o.%04d.raw", "--frames", last,
                                "--fps-override", "24", "--threads", threads, "--overwrite"},
                               dir.path(), 60);
                ASSERT_EQ(r.status, 0) << r.err;
                for (int k = 0; k < clip.damaged; ++k) {
                    char name[32];
                    std::snprintf(name, sizeof name, "o.%04d.raw", k);
                    char ref[32];
                    std::snprintf(ref, sizeof ref, "ref.%04d.raw", k);
                    EXPECT_EQ(ReadFile(dir / name), ReadFile(dir / ref)) << name;
                }
            }
            // Listed again for each thread count, as the folder now holds the o and ref frames of
            // the successful renders, and only what the failing one leaves behind should count.
            const std::vector<std::string> before = Listing(dir.path());
            // Used as both ends of the range, for instance "3-3", so the damaged frame is the only
            // one asked for.
            const std::string frame = std::to_string(clip.damaged);
            const Result bad =
                RunQuorvel({"render", clip.input, "bad.mkv", "--frames", frame + "-" + frame,
                            "--fps-override", "24", "--threads", threads},
                           dir.path(), 60);
            EXPECT_EQ(bad.status, 1) << bad.err;
            EXPECT_EQ(Lines(bad.err), 1) << bad.err;
            EXPECT_NE(bad.err.find("damaged"), std::string::npos) << bad.err;
            EXPECT_EQ(Listing(dir.path()), before) << "output or temporary files were left";
        }
    }
}

TEST(Cli, VersionNamesTheCommandAndTheModule)
{
    ScratchDir dir;
    const Result r = RunQuorvel({"--version"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), 2) << r.out;
    // QUORVEL_TEST_VERSION has to be a string literal, since it is joined with its neighbours when
    // compiled. The first line is checked in full, the second only up to the module's name.
    EXPECT_EQ(r.out.rfind("quorvel " QUORVEL_TEST_VERSION "\nmodule MK Quorvel ", 0), 0u) << r.out;
}

TEST(Cli, ExistingOutputIsKeptUnlessOverwriteIsGiven)
{
    ScratchDir dir;
    // The file in the way is the second of the three to be written. A check made only when each
    // frame's turn came would already have left o.0000.raw behind, and the listing below rules
    // that out.
    WriteFile(dir / "o.0001.raw", Bytes{'k', 'e', 'e', 'p'});
    Result r = RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: o.0001.raw already exists (add --overwrite to replace it)\n");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"o.0001.raw"});
    EXPECT_EQ(ReadFile(dir / "o.0001.raw"), (Bytes{'k', 'e', 'e', 'p'}));

    r = RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-2", "--overwrite"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"o.0000.raw", "o.0001.raw", "o.0002.raw"}));
    // Four channels of one byte per pixel and no header, 3840 bytes, so the four bytes of "keep"
    // are gone.
    EXPECT_EQ(ReadFile(dir / "o.0001.raw").size(), 40u * 24u * 4u);
}

#if defined(QUORVEL_HAVE_FFMPEG) && defined(QUORVEL_HAVE_OIIO)
TEST(Cli, DemoWritesTheVideoAndAContactSheet)
{
    ScratchDir dir;
    const Result r = RunQuorvel({"demo", "d.mkv", "--frames", "0-7"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The sheet takes the video's name with the extension .png, and no temporary file stays beside
    // the two.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"d.mkv", "d.png"}));
    std::string error;
    auto video = quorvel::OpenVideo(dir / "d.mkv", &error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ(video->info().frame_count, 8);
    EXPECT_EQ(video->info().width, 1280);
    EXPECT_EQ(video->info().height, 720);
    auto sheet = quorvel::OpenReader(dir / "d.png", quorvel::Rate{}, &error);
    ASSERT_TRUE(sheet) << error;
    // Tiles of 320x180, a quarter of the video's 1280x720 each way, with 8 pixels between and
    // around them: four tiles and five gaps make 1320.
    EXPECT_EQ(sheet->info().width, 4 * 320 + 5 * 8);   // four frames across
    // Two rows and three gaps make 384.
    EXPECT_EQ(sheet->info().height, 2 * 180 + 3 * 8);  // before and after
    // A second run refuses to replace either file.
    const Result again = RunQuorvel({"demo", "d.mkv", "--frames", "0-7"}, dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
}
#endif

}  // namespace
