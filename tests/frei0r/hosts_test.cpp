// quorvel.so inside hosts other people wrote: FFmpeg's frei0r filter and
// MLT's melt, with FREI0R_PATH at the build ahead of the system's frei0r
// folders, on a lossless RGBA clip whose alpha varies and on H.264 and FFV1
// footage, compared frame by frame with quorvel render of the same frames
// and controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frei0r/frei0r_support.h"

namespace {

using namespace frei0r_tests;

constexpr int kFrames = 20;

// The build's folder ahead of MLT's own list of frei0r folders: MLT looks
// only where FREI0R_PATH says once it is set (FFmpeg tries its own folders
// after it), and the first folder holding quorvel.so wins in both.
std::string HostEnv()
{
    return "env FREI0R_PATH=" + Quote(FREI0R_DIR) +
           ":/usr/lib/frei0r-1:/usr/lib64/frei0r-1:/opt/local/lib/frei0r-1:"
           "/usr/local/lib/frei0r-1:\"$HOME/.frei0r-1/lib\" ";
}

// quorvel render of frames first..last (numbered from 1) of the PNG sequence
// `input`.%04d.png at `fps`, in frei0r's channel order.
Bytes QuorvelRenderPngs(const ScratchDir& dir, const std::vector<std::string>& args,
                        const std::string& input, int first, int last, const std::string& fps)
{
    std::string command = Quote(QUORVEL_EXE) + " render " + input +
                          ".%04d.png out.%04d.raw --fps " + fps + " --quiet --overwrite --frames " +
                          std::to_string(first) + "-" + std::to_string(last);
    for (const std::string& a : args) command += " " + Quote(a);
    EXPECT_EQ(RunShell(dir.path(), command), 0) << Log(dir.path());
    return RawSequence(dir, "out", first, last);
}

// The frames (from 0) in which two runs of frames of `frame_bytes` differ,
// as text; empty when they are equal.
std::string DifferingFrames(const Bytes& got, const Bytes& expected, size_t frame_bytes)
{
    if (got.size() != expected.size()) {
        return std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size());
    }
    std::string frames;
    for (size_t at = 0; at < got.size(); at += frame_bytes) {
        if (!std::equal(got.begin() + at, got.begin() + at + frame_bytes, expected.begin() + at)) {
            frames += " " + std::to_string(at / frame_bytes);
        }
    }
    return frames;
}

// A 25 fps clip, 48 x 32 (FFmpeg hands frei0r its rows as they lie in
// memory, so the width keeps them unpadded), as a PNG sequence for FFmpeg and
// quorvel and as FFV1 for melt; every pixel's alpha differs from its
// neighbours' and changes from frame to frame.
class Frei0rHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string make =
            Quote(FFMPEG_EXE) +
            " -v error -f lavfi -i \"testsrc2=size=48x32:rate=25,format=rgba,"
            "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3+N*7,256)'\" -frames:v " +
            std::to_string(kFrames) + " in.%04d.png";
        ASSERT_EQ(RunShell(dir.path(), make), 0) << Log(dir.path());
        ASSERT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) +
                                           " -v error -framerate 25 -i in.%04d.png -c:v ffv1 "
                                           "-pix_fmt bgra in.mkv"),
                  0)
            << Log(dir.path());
    }

    // quorvel render of the PNG sequence's frames first..last (numbered from
    // 1), in frei0r's channel order.
    Bytes QuorvelRender(const std::vector<std::string>& args, const std::string& input = "in",
                        int first = 1, int last = kFrames)
    {
        return QuorvelRenderPngs(dir, args, input, first, last, "25");
    }

    // A video the host wrote, decoded to RGBA.
    Bytes Decoded(const std::string& file)
    {
        EXPECT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) + " -v error -i " + file +
                                           " -f rawvideo -pix_fmt rgba -y decoded.rgba"),
                  0)
            << Log(dir.path());
        return ReadFile(dir / "decoded.rgba");
    }

    ScratchDir dir;
};

struct HostCase {
    const char* name;
    std::string ffmpeg_params;             // filter_params, '|' between values
    std::vector<std::string> melt_params;  // melt's name=value properties
    std::vector<std::string> quorvel_args;
};

const std::vector<HostCase>& Cases()
{
    static const std::vector<HostCase> cases = {
        {"defaults", "", {}, {}},
        // Blend Screen with every pass on and a fixed seed; melt takes
        // parameters by index or by name.
        {"screen, every pass, seed 7",
         "0.4|1|0.3333333333333333|0.3898305084745763|0.1|0.1|0.5|1.6298145089e-09",
         {"0=0.4", "1=1", "Pixel Size=0.3333333333333333", "3=0.3898305084745763", "4=0.1",
          "Vertical Jitter=0.1", "6=0.5", "Seed=1.6298145089e-09"},
         {"--frame-delay", "6", "--blend", "screen", "--pixel-size", "4", "--fps-override", "24",
          "--rgb-shift", "5", "--vertical-jitter", "5", "--scanline-opacity", "50", "--seed", "7"}},
        {"frame delay 15", "1", {"Frame Delay=1"}, {"--frame-delay", "15"}},
    };
    return cases;
}

TEST_F(Frei0rHosts, FfmpegMatchesQuorvelRender)
{
    for (const HostCase& c : Cases()) {
        std::string filter = "frei0r=filter_name=quorvel";
        if (!c.ffmpeg_params.empty()) filter += ":filter_params=" + c.ffmpeg_params;
        const std::string command = HostEnv() + Quote(FFMPEG_EXE) +
                                    " -v error -framerate 25 -i in.%04d.png -vf " + Quote(filter) +
                                    " -f rawvideo -pix_fmt rgba -y ffmpeg.rgba";
        ASSERT_EQ(RunShell(dir.path(), command), 0) << c.name << "\n" << Log(dir.path());
        const Bytes got = ReadFile(dir / "ffmpeg.rgba");
        const Bytes expected = QuorvelRender(c.quorvel_args);
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

std::string MeltCommand(const std::string& env, const std::vector<std::string>& params,
                        const std::string& range)
{
    std::string command = env + Quote(MELT_EXE) + " -silent in.mkv -filter frei0r.quorvel";
    for (const std::string& p : params) command += " " + Quote(p);
    // real_time=0: every frame rendered in order, none dropped.
    return command + " -consumer avformat:melt.mkv vcodec=ffv1 pix_fmt=bgra an=1 real_time=0 " +
           range;
}

TEST_F(Frei0rHosts, MeltMatchesQuorvelRender)
{
    for (const HostCase& c : Cases()) {
        const std::string range = "in=0 out=" + std::to_string(kFrames - 1);
        ASSERT_EQ(RunShell(dir.path(), MeltCommand(HostEnv(), c.melt_params, range)), 0)
            << c.name << "\n"
            << Log(dir.path());
        const Bytes got = Decoded("melt.mkv");
        const Bytes expected = QuorvelRender(c.quorvel_args);
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST_F(Frei0rHosts, MeltFromAnInPointUsesTheFirstFrameForEarlierOnes)
{
    // Frames 5 to 12 of the clip (0-based): the filter starts its history at
    // frame 5, which stands in for every earlier frame the rules pick. That
    // is quorvel render of a clip whose frames 0 to 4 are copies of frame 5.
    for (int n = 1; n <= kFrames; ++n) {
        char from[32], to[32];
        std::snprintf(from, sizeof(from), "in.%04d.png", n <= 6 ? 6 : n);
        std::snprintf(to, sizeof(to), "held.%04d.png", n);
        fs::copy_file(dir / from, dir / to);
    }
    const std::vector<std::string> params = {"Vertical Jitter=0.2", "Seed=0.5"};
    ASSERT_EQ(RunShell(dir.path(), MeltCommand(HostEnv(), params, "in=5 out=12")), 0)
        << Log(dir.path());
    const Bytes got = Decoded("melt.mkv");
    const Bytes expected =
        QuorvelRender({"--vertical-jitter", "10", "--seed", "2147483648"}, "held", 6, 13);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(Frei0rHosts, MeltAnimatedRgbShiftMatchesQuorvelKeys)
{
    // MLT's keys on the 0..1 parameter: frame=value, '|=' holding until the
    // next key. RGB Shift spans 0..50, and melt's frame n is the sequence's
    // file n + 1, which is how quorvel numbers its keys.
    ASSERT_EQ(RunShell(dir.path(), MeltCommand(HostEnv(), {"RGB Shift=0=0;6|=0.2;12=0.1;19=0.04"},
                                               "in=0 out=" + std::to_string(kFrames - 1))),
              0)
        << Log(dir.path());
    const Bytes got = Decoded("melt.mkv");
    const Bytes expected = QuorvelRender({"--rgb-shift", "0@1,10@7~5@13,2@20"});
    ASSERT_EQ(got.size(), expected.size());
    const size_t frame_bytes = got.size() / kFrames;
    for (int n = 0; n < kFrames; ++n) {
        const auto from = static_cast<std::ptrdiff_t>(n * frame_bytes);
        const auto to = from + static_cast<std::ptrdiff_t>(frame_bytes);
        EXPECT_TRUE(Bytes(got.begin() + from, got.begin() + to) ==
                    Bytes(expected.begin() + from, expected.begin() + to))
            << "frame " << n;
    }
}

// ---- Footage FFmpeg converts before the filter ----
// FFmpeg 5.1's frei0r filter copies a frame whose rows lie otherwise than in
// its own buffers (rows of a multiple of 16 pixels; other filters round
// theirs up to 32 or 64 pixels on machines with AVX) and hands the copy over
// without its time. The filter then counts the frames in order on the clock
// learned so far; with no time at all that is Clip Rate's, or 24 fps, which
// quorvel render also takes for an image sequence. The clips without Clip
// Rate are 24 fps, so the comparison holds whether this FFmpeg on this
// machine repacks them or not.

constexpr int kFootageFrames = 12;

struct Footage {
    const char* file;
    const char* source;  // lavfi filters after testsrc2
    const char* encode;  // ffmpeg's output options
    size_t width, height;
};

struct FootageCase {
    const char* name;
    std::string ffmpeg_params;
    std::vector<std::string> quorvel_args;
};

// Makes `clip` at `rate` inside `dir`, `frames` long, and its frames as
// FFmpeg converts them for the filter (after `vf`), as `prefix`.%04d.png.
void MakeFootage(const ScratchDir& dir, const Footage& clip, int rate, const std::string& vf,
                 const std::string& prefix, int frames = kFootageFrames)
{
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    ASSERT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) + " -v error -f lavfi -i " +
                                       Quote("testsrc2=size=" + size +
                                             ":rate=" + std::to_string(rate) + clip.source) +
                                       " -frames:v " + std::to_string(frames) + " " + clip.encode +
                                       " " + clip.file),
              0)
        << Log(dir.path());
    ASSERT_EQ(RunShell(dir.path(), Quote(FFMPEG_EXE) + " -v error -i " + clip.file +
                                       (vf.empty() ? "" : " -vf " + Quote(vf)) + " -pix_fmt rgba " +
                                       prefix + ".%04d.png"),
              0)
        << Log(dir.path());
}

// FFmpeg's output of `vf` on `file`, as RGBA frames.
Bytes FfmpegFiltered(const ScratchDir& dir, const std::string& file, const std::string& vf)
{
    EXPECT_EQ(
        RunShell(dir.path(), HostEnv() + Quote(FFMPEG_EXE) + " -v error -i " + file + " -vf " +
                                 Quote(vf) + " -f rawvideo -pix_fmt rgba -y ffmpeg.rgba"),
        0)
        << Log(dir.path());
    return ReadFile(dir / "ffmpeg.rgba");
}

TEST(Frei0rFootage, FfmpegCountsTheFramesItRepacksInOrder)
{
    const Footage kClips[] = {
        {"h264.mp4", "", "-c:v libx264 -pix_fmt yuv420p", 176, 144},
        // Alpha that differs from pixel to pixel and frame to frame.
        {"ffv1.mkv", ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3+N*7,256)'",
         "-c:v ffv1 -pix_fmt bgra", 160, 120},
    };
    const FootageCase kCases[] = {
        {"Frame Delay 3, Screen", "0.2|1", {"--frame-delay", "3", "--blend", "screen"}},
        // An override above half the clip's rate, so that no frame the
        // rules pick is still to come.
        {"Frame Delay 1 at 15 fps, values to three decimals",
         "0.067|0|0|0.237",
         {"--frame-delay", "1", "--blend", "normal", "--pixel-size", "1", "--fps-override", "15"}},
    };
    for (const Footage& clip : kClips) {
        ScratchDir dir;
        MakeFootage(dir, clip, 24, "", "decoded");
        for (const FootageCase& c : kCases) {
            const Bytes got = FfmpegFiltered(
                dir, clip.file, "frei0r=filter_name=quorvel:filter_params=" + c.ffmpeg_params);
            const Bytes expected =
                QuorvelRenderPngs(dir, c.quorvel_args, "decoded", 1, kFootageFrames, "24");
            EXPECT_EQ(DifferingFrames(got, expected, clip.width * clip.height * 4), "")
                << clip.file << ", " << c.name << ": frames that differ";
        }
    }
}

// How often `text` holds `word`.
size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Frei0rFootage, ClipRateGivesRepackedFramesTheClipsRate)
{
    // 352 x 288 is a multiple of 16 pixels but not of 32 or 64, so FFmpeg
    // repacks every frame on a machine with AVX and passes no time. At 25
    // fps, counting at 24 puts FPS Override's grid a frame behind over
    // frames 1-11 and 25-29 of 30; told 25, the filter counts as quorvel
    // render does.
    constexpr int kCifFrames = 30;
    const Footage kClips[] = {
        {"cif.mp4", "", "-c:v libx264 -pix_fmt yuv420p", 352, 288},
        {"cif.mkv", ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3+N*7,256)'",
         "-c:v ffv1 -pix_fmt bgra", 352, 288},
    };
    const std::vector<std::string> controls = {"--frame-delay", "3", "--blend", "screen"};
    for (const Footage& clip : kClips) {
        ScratchDir dir;
        MakeFootage(dir, clip, 25, "", "decoded", kCifFrames);
        const size_t frame_bytes = clip.width * clip.height * 4;
        const Bytes at25 = QuorvelRenderPngs(dir, controls, "decoded", 1, kCifFrames, "25");

        // The doubles left as they were (NaN), then Clip Rate.
        const Bytes told = FfmpegFiltered(
            dir, clip.file,
            "frei0r=filter_name=quorvel:filter_params=0.2|1|nan|nan|nan|nan|nan|nan|25");
        EXPECT_EQ(Occurrences(Log(dir.path()), "quorvel"), 0u) << clip.file << "\n"
                                                               << Log(dir.path());
        EXPECT_EQ(DifferingFrames(told, at25, frame_bytes), "")
            << clip.file << ", Clip Rate 25: frames that differ";

        // Without it: said once when FFmpeg passes no times, and counted
        // at 24 fps then (the clip's rate otherwise).
        const Bytes untold =
            FfmpegFiltered(dir, clip.file, "frei0r=filter_name=quorvel:filter_params=0.2|1");
        const std::string said = Log(dir.path());
        const size_t lines = Occurrences(said, "Clip Rate");
        EXPECT_LE(lines, 1u) << clip.file << "\n" << said;
        EXPECT_EQ(Occurrences(said, "quorvel (frei0r)"), lines) << clip.file << "\n" << said;
        const Bytes expected =
            lines == 1 ? QuorvelRenderPngs(dir, controls, "decoded", 1, kCifFrames, "24") : at25;
        EXPECT_EQ(DifferingFrames(untold, expected, frame_bytes), "")
            << clip.file << ", no Clip Rate" << (lines == 1 ? ", said" : ", not said")
            << ": frames that differ";
        if (lines == 0) std::cout << clip.file << ": FFmpeg passed the times here\n";
    }
}

// The first `width` pixels of every row of frames `frame_width` wide.
Bytes CropWidth(const Bytes& frames, size_t frame_width, size_t width)
{
    Bytes cropped;
    for (size_t row = 0; row < frames.size(); row += frame_width * 4) {
        cropped.insert(cropped.end(), frames.begin() + row, frames.begin() + row + width * 4);
    }
    return cropped;
}

TEST(Frei0rFootage, PaddingToAWidthOf64PixelsKeepsTheTimesAndTheClipsRate)
{
    // 176 pixels, padded to 192 for the filter and cropped again: FFmpeg
    // hands over the times, so the filter counts at the clip's 25 fps, where
    // the default FPS Override of 25 leaves every frame in place.
    const Footage clip = {"h264.mp4", "", "-c:v libx264 -pix_fmt yuv420p", 176, 144};
    ScratchDir dir;
    const std::string pad = "format=rgba,pad=w=ceil(iw/64)*64:h=ih";
    MakeFootage(dir, clip, 25, pad, "padded");
    const Bytes got = FfmpegFiltered(
        dir, clip.file, pad + ",frei0r=filter_name=quorvel:filter_params=0.2|1,crop=176:144:0:0");
    const Bytes expected =
        CropWidth(QuorvelRenderPngs(dir, {"--frame-delay", "3", "--blend", "screen"}, "padded", 1,
                                    kFootageFrames, "25"),
                  192, 176);
    EXPECT_EQ(DifferingFrames(got, expected, clip.width * clip.height * 4), "");
}

// ---- FREI0R_PATH ----

// The frei0r filters melt lists under `env`.
std::set<std::string> MeltFrei0rFilters(const ScratchDir& dir, const std::string& env)
{
    EXPECT_EQ(RunShell(dir.path(), env + Quote(MELT_EXE) + " -query filters"), 0)
        << Log(dir.path());
    std::set<std::string> names;
    std::istringstream lines(Log(dir.path()));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("- frei0r.");
        if (at != std::string::npos) names.insert(line.substr(at + 2));
    }
    return names;
}

TEST(Frei0rPath, TheValueTheTestsUseKeepsTheSystemsFiltersInMelt)
{
    // FREI0R_PATH at the build alone hides every other frei0r filter from
    // MLT (and from Kdenlive and Shotcut with it).
    ScratchDir dir;
    const std::set<std::string> system = MeltFrei0rFilters(dir, "env -u FREI0R_PATH ");
    std::set<std::string> others = system;
    others.erase("frei0r.quorvel");
    if (others.empty()) GTEST_SKIP() << "no other frei0r filter installed (frei0r-plugins)";
    const std::set<std::string> with_build = MeltFrei0rFilters(dir, HostEnv());
    EXPECT_EQ(with_build.count("frei0r.quorvel"), 1u);
    for (const std::string& name : system) EXPECT_EQ(with_build.count(name), 1u) << name;
}

}  // namespace
