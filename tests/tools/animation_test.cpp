// Animated controls and look files through the built command: a render with
// keys is exactly the renders of each frame with that frame's values, a
// chunk of frames renders as the whole does, looks round-trip, and bad keys
// or looks are refused in one line.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/write/commit_output.h"
#include "tools/quorvel/write/open_writer.h"

namespace {

using namespace tool_tests;

// Runs the command through RunQuorvel in a scratch directory and judges it by its exit status, its
// error text and the files it leaves. The rendering tests produce the same frames by two routes
// and compare the .raw bytes, so no expected picture is stored. The look tests also pin the text
// of a saved look and the rules for overriding and replacing one. The refusal tests run tables of
// malformed input and check that the directory is as it was before.
const char* const kClip = "builtin:demo@40x24";

// Seventeen significant digits bring a double back to the same value when the text is parsed, so
// the constants lose nothing on the command line. The longest such text has 24 characters, well
// within the buffer.
std::string Text(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Expects frames first..last of the .raw sequences `a` and `b` (printf
// patterns) in `dir` to hold the same bytes.
void ExpectSameFrames(const ScratchDir& dir, const char* a, const char* b, int first, int last)
{
    for (int n = first; n <= last; ++n) {
        char name_a[64], name_b[64];
        std::snprintf(name_a, sizeof name_a, a, n);
        std::snprintf(name_b, sizeof name_b, b, n);
        const Bytes bytes_a = ReadFile(dir / name_a);
        // Without this check, two reads that both came back empty would count as equal frames.
        EXPECT_FALSE(bytes_a.empty()) << name_a;
        EXPECT_TRUE(bytes_a == ReadFile(dir / name_b)) << name_a << " and " << name_b << " differ";
    }
}

// Every control animated over frames 0..8. The key spans are powers of two
// frames, so every value between keys is exact and its constant can be
// written in decimal; Frame Delay climbs by halves (rounded up in the host).
const std::vector<std::string> kKeys = {
    "--rgb-shift", "0@0,12@8",           "--frame-delay", "0@0,4@8",
    "--blend",     "add@0~screen@4",     "--fps-override", "24@0~12@6",
    "--vertical-jitter", "2@0,6@4",      "--pixel-size", "1@0,3@8",
    "--scanline-opacity", "80@2~10@6",   "--seed", "99"};

// The same controls as constants for frame n.
std::vector<std::string> ConstantsAt(int n)
{
    // This is n / 2 with halves rounded up: frame 3 is 1.5 and becomes 2, frame 7 is 3.5 and
    // becomes 4.
    const int delay[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    // A comma in kKeys means a ramp to the next key, a ~ means the value holds until it, and
    // outside the keys the nearest one holds. Frame 5 therefore has shift 7.5, blend screen, 24
    // fps, jitter 6 (held since frame 4), pixel size 2.25 and opacity 80. Change kKeys and this
    // table together, or the two routes no longer describe the same render.
    return {"--rgb-shift",       Text(1.5 * n),
            "--frame-delay",     std::to_string(delay[n]),
            "--blend",           n < 4 ? "add" : "screen",
            "--fps-override",    n < 6 ? "24" : "12",
            "--vertical-jitter", Text(n < 4 ? 2 + n : 6),
            "--pixel-size",      Text(1 + n / 4.0),
            "--scanline-opacity", n < 6 ? "80" : "10",
            "--seed",            "99"};
}

TEST(Animation, KeyedRenderIsEachFrameWithItsOwnConstants)
{
    ScratchDir dir;
    for (const char* protocol : {"smart", "classic"}) {
        SCOPED_TRACE(protocol);
        const std::string keyed = std::string(protocol) + ".%04d.raw";
        const Result r = RunQuorvel(With({"render", kClip, keyed, "--frames", "0-8", "--threads",
                                          "3", "--protocol", protocol},
                                         kKeys),
                                    dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // These runs name no protocol and serve as the reference for both keyed sequences, so smart
    // and classic must also agree with each other.
    for (int n = 0; n <= 8; ++n) {
        const std::string frames = std::to_string(n) + "-" + std::to_string(n);
        const Result r = RunQuorvel(
            With({"render", kClip, "c.%04d.raw", "--frames", frames}, ConstantsAt(n)), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ExpectSameFrames(dir, "c.%04d.raw", "smart.%04d.raw", 0, 8);
    ExpectSameFrames(dir, "c.%04d.raw", "classic.%04d.raw", 0, 8);
}

#if defined(QUORVEL_HAVE_OIIO)
// Keys are numbered as --frames numbers the input: a sequence's own file
// numbers. A chunk of the frames (as a cluster task renders it) gives the
// bytes of the same frames rendered in one go.
TEST(Animation, ChunksOfASequenceRenderAsTheWhole)
{
    ScratchDir dir;
    const Clip clip = BuiltinClip(kClip, ohost::Depth::k8, 12);
    // Every PNG gets its own writer with a frame count of 1, which is why Write takes index 0 each
    // time while the file name carries the number, 1001 to 1012.
    for (int n = 0; n < 12; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", 1001 + n);
        std::string error;
        quorvel::OutputInfo info;
        info.width = clip[0]->width();
        info.height = clip[0]->height();
        info.frame_count = 1;
        auto writer = quorvel::OpenWriter(dir / name, info, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(0, *clip[n], &error)) << error;
        ASSERT_TRUE(quorvel::CommitOutput(*writer, false, &error)) << error;
    }
    // The shift and delay keys use file numbers and the jitter keys use seconds, so both ways of
    // placing a key are tried on a sequence that does not start at 0.
    const std::vector<std::string> keys = {"--rgb-shift",   "0@1001,9@1004~3@1007,12@1011",
                                           "--frame-delay", "1@1001,7@1012",
                                           "--vertical-jitter", "0@0s,5@0.25s"};
    Result r = RunQuorvel(With({"render", "in.%04d.png", "whole.%04d.raw"}, keys), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The chunk borders cut through the animation: the shift's ramp from 1007 to 1011 crosses from
    // the second chunk into the third. Frame 1005 has Frame Delay 1 + 6 x 4/11 = 3.18, rounded to
    // 3, so it reaches back to an input before its own chunk. A chunk that counted keys or input
    // from its own first frame would fail here.
    for (const char* frames : {"1001-1004", "1005-1008", "1009-1012"}) {
        r = RunQuorvel(With({"render", "in.%04d.png", "chunk.%04d.raw", "--frames", frames}, keys),
                       dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ExpectSameFrames(dir, "whole.%04d.raw", "chunk.%04d.raw", 1001, 1012);
    // Frame 1004 has its key's 9 and Frame Delay 1 + 6 x 3/11, rounded to 3;
    // 0.25 s is 6 frames after the first file, so its jitter is 2.5. (Keys
    // counted from the first file as 0 would put every frame after the last
    // key, holding 12 and 7.)
    r = RunQuorvel({"render", "in.%04d.png", "nine.%04d.raw", "--frames", "1004-1004",
                    "--rgb-shift", "9", "--frame-delay", "3", "--vertical-jitter", "2.5"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameFrames(dir, "nine.%04d.raw", "whole.%04d.raw", 1004, 1004);
}
#endif

TEST(Animation, OutOfRangeKeysWarnOnceAndReachTheEffect)
{
    ScratchDir dir;
    const Result r = RunQuorvel({"render", kClip, "w.%04d.raw", "--frames", "0-4", "--rgb-shift",
                                 "0@0,80@4", "--frame-delay", "2@0~-3@2"},
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each option, not for each frame: the shift is above 50 at frames 3 (60) and 4
    // (80), and the delay is below 0 from frame 2 on.
    EXPECT_EQ(Lines(r.err), 2) << r.err;
    EXPECT_NE(r.err.find("quorvel: warning: --rgb-shift 0@0,80@4 is outside 0 to 50; the effect "
                         "clamps it\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--frame-delay 2@0~-3@2 is outside 0 to 15"), std::string::npos) << r.err;
    // Frame 4 shifts by 80, which the effect reads as 50.
    const Result clamped = RunQuorvel({"render", kClip, "c.%04d.raw", "--frames", "4-4",
                                       "--rgb-shift", "50", "--frame-delay", "0"},
                                      dir.path());
    ASSERT_EQ(clamped.status, 0) << clamped.err;
    // The delay at frame 4 is -3, which the effect takes as 0, hence the constant 0 in the second
    // render.
    EXPECT_TRUE(ReadFile(dir / "w.0004.raw") == ReadFile(dir / "c.0004.raw"));
}

// ---- Looks ----

void WriteText(const fs::path& path, const std::string& text)
{
    WriteFile(path.string(), Bytes(text.begin(), text.end()));
}

std::string ReadText(const fs::path& path)
{
    const Bytes bytes = ReadFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

TEST(Looks, SavedLookRendersTheSameAndSavesTheSameBytes)
{
    ScratchDir dir;
    const std::vector<std::string> controls = {"--rgb-shift", "0@0,12@8", "--blend", "Screen",
                                               "--frame-delay", "5", "--scanline-opacity", "60"};
    // The shift's last key, frame 8, lies beyond the rendered range 0-5; the look must still keep
    // the whole key text and not just the part in use.
    Result r = RunQuorvel(
        With({"render", kClip, "a.%04d.raw", "--frames", "0-5", "--save-look", "a.look"}, controls),
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The controls come in a fixed order, whatever the order of the options: frame-delay is first
    // here although --rgb-shift was given first. Values stay as typed, so "Screen" keeps its
    // capital.
    EXPECT_EQ(ReadText(dir.path() / "a.look"),
              "# quorvel look: one control a line, its value as the option takes it.\n"
              "# Commented lines are at the effect's default.\n"
              "frame-delay = \"5\"\n"
              "blend = \"Screen\"\n"
              "# pixel-size = \"1.2\"\n"
              "# fps-override = \"25\"\n"
              "rgb-shift = \"0@0,12@8\"\n"
              "# vertical-jitter = \"0.0\"\n"
              "scanline-opacity = \"60\"\n");
    r = RunQuorvel({"render", kClip, "b.%04d.raw", "--frames", "0-5", "--look", "a.look",
                    "--save-look", "b.look"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Equal bytes also show that reading a look leaves its commented lines at their defaults,
    // since they come out commented again.
    EXPECT_TRUE(ReadFile(dir / "a.look") == ReadFile(dir / "b.look"));
    ExpectSameFrames(dir, "a.%04d.raw", "b.%04d.raw", 0, 5);
}

// A TOML number in a look, however TOML spells it, is saved as the option
// would take it: plain decimals.
TEST(Looks, NumbersOfALookAreSavedAsTheOptionsTakeThem)
{
    ScratchDir dir;
    WriteText(dir.path() / "t.look", "rgb-shift = 1.5e1\nvertical-jitter = 25e-2\n"
                                     "frame-delay = 0x3\n");
    const Result r = RunQuorvel({"render", kClip, "t.%04d.raw", "--frames", "0-0", "--look",
                                 "t.look", "--save-look", "saved.look"},
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = ReadText(dir.path() / "saved.look");
    EXPECT_NE(saved.find("\nframe-delay = \"3\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nrgb-shift = \"15\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nvertical-jitter = \"0.25\"\n"), std::string::npos) << saved;
}

TEST(Looks, OptionsOnTheCommandLineOverrideTheLook)
{
    ScratchDir dir;
    // Numbers may stand without quotes in a look. The 8 for rgb-shift must lose to the option's 2,
    // even though --look comes later on the command line; the other two controls must come from
    // the look.
    WriteText(dir.path() / "v.look", "# hand-written\nrgb-shift = 8\nvertical-jitter = 4.5\n"
                                     "blend = \"add\"\n");
    Result r = RunQuorvel({"render", kClip, "l.%04d.raw", "--frames", "0-3", "--rgb-shift", "2",
                           "--look", "v.look"},
                          dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-3", "--rgb-shift", "2",
                    "--vertical-jitter", "4.5", "--blend", "add"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameFrames(dir, "l.%04d.raw", "o.%04d.raw", 0, 3);
}

TEST(Looks, AnExistingLookIsReplacedOnlyWithOverwrite)
{
    ScratchDir dir;
    WriteText(dir.path() / "keep.look", "rgb-shift = \"3\"\n");
    Result r = RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-1", "--save-look",
                           "keep.look"},
                          dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: keep.look already exists (add --overwrite to replace it)\n");
    // The refusal has to come before any output: not even the first frame may be left behind.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"keep.look"});
    EXPECT_EQ(ReadText(dir.path() / "keep.look"), "rgb-shift = \"3\"\n");

    r = RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-1", "--rgb-shift", "4",
                    "--save-look", "keep.look", "--overwrite"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline makes the match start at the beginning of a line, so a commented default
    // such as "# rgb-shift" cannot satisfy it.
    EXPECT_NE(ReadText(dir.path() / "keep.look").find("\nrgb-shift = \"4\"\n"), std::string::npos);
    // Comparing the full listing also catches any temporary file left over from replacing the
    // look.
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"keep.look", "o.0000.raw", "o.0001.raw"}));
}

// Each look the repository ships renders, and differs from the defaults.
TEST(Looks, ShippedLooksRender)
{
    ScratchDir dir;
    const fs::path looks = fs::path(QUORVEL_SOURCE_DIR) / "looks";
    // One render with the defaults is the reference for every look, at the same frame 20.
    Result r = RunQuorvel({"render", kClip, "plain.%04d.raw", "--frames", "20-20"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(looks)) {
        if (entry.path().extension() != ".look") continue;
        ++count;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        r = RunQuorvel({"render", kClip, name + ".%04d.raw", "--frames", "20-20", "--look",
                        entry.path().string()},
                       dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // An empty error text means that no shipped look sets off a warning, such as the one for
        // values outside a control's range.
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(ReadFile(dir / (name + ".0020.raw")) == ReadFile(dir / "plain.0020.raw"));
    }
    // If the directory held no looks the loop would check nothing and still pass; this lower bound
    // prevents that.
    EXPECT_GE(count, 3);
}

// ---- Refusals: one line naming what is wrong, status 2, nothing written ----

struct BadLook {
    const char* what;
    std::string text;     // the look file's contents; empty: no file
    const char* message;  // part of the one line
};
// GoogleTest finds this overload through the argument's namespace and uses it to print the case's
// name in failure messages instead of its raw bytes.
void PrintTo(const BadLook& c, std::ostream* os) { *os << c.what; }

class BadLooks : public ::testing::TestWithParam<BadLook> {};

TEST_P(BadLooks, OneLineNamingFileAndLine)
{
    const BadLook& c = GetParam();
    ScratchDir dir;
    // The "missing" case has empty text and so gets no file. An empty look therefore cannot be
    // tested through this table.
    if (!c.text.empty()) WriteText(dir.path() / "bad.look", c.text);
    // Taken after the look is written, so the comparison at the end sees only what the command
    // itself added or removed.
    const std::vector<std::string> before = Listing(dir.path());
    const Result r =
        RunQuorvel({"render", kClip, "o.%04d.raw", "--frames", "0-1", "--look", "bad.look"},
                   dir.path(), 60);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(r.err.rfind("quorvel render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Listing(dir.path()), before);
}

const BadLook kBadLooks[] = {
    {"missing", "", "cannot read the look bad.look: no such file"},
    {"unknown_control", "rgb-shift = \"2\"\n\nrgb-shfit = \"4\"\n",
     "bad.look:3: 'rgb-shfit' is not a control (frame-delay, blend, pixel-size"},
    {"bad_keys", "# keys\nrgb-shift = \"0@0,,12@24\"\n", "bad.look:2: rgb-shift \"0@0,,12@24\": key 2 is empty"},
    {"whole_number", "frame-delay = 2.5\n", "bad.look:1: frame-delay \"2.5\": '2.5' is not a whole number"},
    {"unknown_blend", "blend = \"multiply\"\n", "bad.look:1: blend \"multiply\": 'multiply' is not normal"},
    {"not_a_string", "rgb-shift = true\n", "bad.look:1: rgb-shift takes a string"},
    {"table", "[look]\nrgb-shift = \"2\"\n", "bad.look:1: 'look' is not a control"},
    {"unterminated", "blend = \"add\"\nrgb-shift = \"2\n", "bad.look:2: "},
    {"twice", "rgb-shift = \"2\"\nrgb-shift = \"3\"\n", "bad.look:2: "},
    {"not_toml", "{\"rgb-shift\": \"2\"}\n", "bad.look:1: "},
    {"too_large", "#" + std::string(1 << 20, ' ') + "\n",
     "cannot read the look bad.look: it is 1048578 bytes, larger than a look file can be "
     "(1048576 bytes, 1 MiB, at most)"},
    {"hexadecimal_string", "rgb-shift = \"0x10\"\n",
     "bad.look:1: rgb-shift \"0x10\": '0x10' is not a number"},
};

// The `what` text becomes part of the test's name, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Looks, BadLooks, ::testing::ValuesIn(kBadLooks),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(Animation, MalformedKeysAreRefusedInOneLine)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--rgb-shift", "0@0,,12@24"}, "malformed value '0@0,,12@24' for --rgb-shift: key 2 is empty"},
        {{"--blend", "normal@0~sepia@4"}, "for --blend: key 2: 'sepia' is not normal, add or screen"},
        {{"--frame-delay", "0@0,2.5@4"}, "for --frame-delay: key 2: '2.5' is not a whole number"},
        {{"--rgb-shift", "1@12,2@0.25s"}, "--rgb-shift 1@12,2@0.25s: key 2 is not later than the key before it"},
        // One grammar of numbers: no hexadecimal, no exponent, in values and
        // in frames and seconds alike; a frame too large says the limit.
        {{"--rgb-shift", "0x10", "--save-look", "hex.look"},
         "malformed value '0x10' for --rgb-shift: '0x10' is not a number"},
        {{"--rgb-shift", "5@1e99s"}, "key 1: '1e99s' is not a frame number or seconds"},
        {{"--rgb-shift", "5@1e3"}, "key 1: '1e3' is not a frame number or seconds"},
        {{"--rgb-shift", "50@4294967296"},
         "--rgb-shift 50@4294967296: key 1: frame 4294967296 is outside -2147483648 to "
         "2147483647"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const Result r = RunQuorvel(With({"render", kClip, "o.%04d.raw", "--frames", "0-1"}, c.args),
                                    dir.path(), 60);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(Listing(dir.path()).empty()) << c.message;
    }
}

}  // namespace
