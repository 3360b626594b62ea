// quorvel.so inside hosts other people wrote: FFmpeg's frei0r filter and
// MLT's melt, with FREI0R_PATH at the build, on a lossless RGBA clip whose
// alpha varies, compared byte for byte with quorvel render of the same
// frames and controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/frei0r/frei0r_support.h"

namespace {

using namespace frei0r_tests;

constexpr int kFrames = 20;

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
        std::string command = Quote(QUORVEL_EXE) + " render " + input +
                              ".%04d.png out.%04d.raw --fps 25 --quiet --overwrite --frames " +
                              std::to_string(first) + "-" + std::to_string(last);
        for (const std::string& a : args) command += " " + Quote(a);
        EXPECT_EQ(RunShell(dir.path(), command), 0) << Log(dir.path());
        return RawSequence(dir, "out", first, last);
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

    std::string HostEnv() const { return "env FREI0R_PATH=" + Quote(FREI0R_DIR) + " "; }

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

TEST_F(Frei0rHosts, DISABLED_MeltAnimatedRgbShiftMatchesQuorvelKeys)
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

}  // namespace
