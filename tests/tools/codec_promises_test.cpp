// The promises every output choice keeps, checked codec by codec with
// several renders each (so in the plain build only): the same bytes on
// every run, for every --threads and however many cores the encoders see;
// lossy files that decode to the lossless render within their codec's
// loss; cluster chunks joined without encoding again, to exactly a
// one-machine render for intra-frame codecs and to exactly their chunks for
// long-GOP ones.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/ffmpeg_commands.h"
#include "tests/tools/tool_support.h"

namespace {

using namespace tool_tests;

const std::vector<std::string> kLook = {"--rgb-shift", "3", "--vertical-jitter", "2",
                                        "--scanline-opacity", "40", "--seed", "5"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Words(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) line += " " + Quote(a);
    return line;
}

// ---- The same bytes ----

struct Choice {
    const char* name;
    std::string input, output;
    std::vector<std::string> args;
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

// Pictures big enough for x264 and x265 to split them between threads.
constexpr const char* kWide = "builtin:demo@320x240";

const Choice kChoices[] = {
    {"h264_8", kWide, "out.mp4", {}},
    {"h264_10", kWide, "out.mp4", {"--depth", "16"}},
    {"h264_bitrate", kWide, "out.mov", {"--codec", "h264", "--bitrate", "400k"}},
    {"hevc_8", kWide, "out.mp4", {"--codec", "hevc"}},
    {"hevc_10", kWide, "out.mkv", {"--codec", "hevc", "--depth", "32"}},
    {"hevc_bitrate", kWide, "out.mp4", {"--codec", "hevc", "--bitrate", "300k", "--preset", "slow"}},
    {"prores_4444", kWide, "out.mov", {}},
    {"prores_hq", kWide, "out.mov", {"--profile", "hq", "--depth", "16"}},
    {"dnxhr_hq", kWide, "out.mov", {"--codec", "dnxhr"}},
    {"dnxhr_hqx", kWide, "out.mov", {"--codec", "dnxhr", "--depth", "16"}},
    {"ffv1_8", kWide, "out.mkv", {}},
    {"ffv1_16", kWide, "out.mkv", {"--depth", "16"}},
};

class SameBytes : public ::testing::TestWithParam<Choice> {};

// Three renders: one thread and three, and three threads with the encoders
// seeing one core (their own thread counts, where they choose them, follow
// the cores).
TEST_P(SameBytes, EveryRunAndThreadCount)
{
    const Choice& c = GetParam();
    ScratchDir dir;
    const std::vector<std::string> render =
        Join(Join({"render", c.input, c.output, "--frames", "0-9", "--quiet"}, kLook), c.args);
    Result r = RunQuorvel(Join(render, {"--threads", "1"}), dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes one = ReadFile(dir / c.output);
    r = RunQuorvel(Join(render, {"--threads", "3", "--overwrite"}), dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / c.output) == one) << "--threads 3 differs from --threads 1";
    ASSERT_EQ(Shell(dir.path(), "taskset -c 0 " + Quote(QuorvelPath()) +
                                    Words(Join(render, {"--threads", "3", "--overwrite"}))),
              "");
    EXPECT_TRUE(ReadFile(dir / c.output) == one) << "one core differs from all of them";
}

INSTANTIATE_TEST_SUITE_P(Codecs, SameBytes, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Within the codec's loss ----

// Every frame of a file decoded into host pixels at `depth`.
std::vector<std::shared_ptr<ohost::World>> DecodeAll(const std::string& path, ohost::Depth depth)
{
    std::string error;
    auto reader = quorvel::OpenReader(path, quorvel::Rate{}, &error);
    EXPECT_TRUE(reader) << error;
    std::vector<std::shared_ptr<ohost::World>> frames;
    for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
        auto frame =
            std::make_shared<ohost::World>(depth, reader->info().width, reader->info().height);
        EXPECT_TRUE(reader->Read(n, frame.get(), &error)) << error;
        frames.push_back(frame);
    }
    return frames;
}

// Channel c (0 alpha, 1 red, 2 green, 3 blue) of pixel x, y from 0 to 1.
double Sample(const ohost::World& w, A_long x, A_long y, int c)
{
    switch (w.depth()) {
        case ohost::Depth::k8: return w.row(y)[4 * x + c] / 255.0;
        case ohost::Depth::k16:
            return reinterpret_cast<const uint16_t*>(w.row(y))[4 * x + c] / 32768.0;
        case ohost::Depth::kFloat:
            return std::clamp(double(reinterpret_cast<const float*>(w.row(y))[4 * x + c]), 0.0, 1.0);
    }
    return 0;
}

// Peak signal-to-noise ratio of channels [from, to] over whole clips, dB.
double Psnr(const std::vector<std::shared_ptr<ohost::World>>& a,
            const std::vector<std::shared_ptr<ohost::World>>& b, int from, int to)
{
    double sum = 0;
    size_t n = 0;
    for (size_t f = 0; f < a.size() && f < b.size(); ++f) {
        for (A_long y = 0; y < a[f]->height(); ++y) {
            for (A_long x = 0; x < a[f]->width(); ++x) {
                for (int c = from; c <= to; ++c) {
                    const double d = Sample(*a[f], x, y, c) - Sample(*b[f], x, y, c);
                    sum += d * d;
                    ++n;
                }
            }
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(double(n) / sum);
}

struct Loss {
    const char* name;
    std::string output;
    std::vector<std::string> args;
    ohost::Depth depth;
    double min_psnr;        // red, green and blue
    double min_alpha_psnr;  // 0 when the format holds no alpha
};
void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }

constexpr const char* kLossClip = "builtin:demo@256x120";

const Loss kLosses[] = {
    {"h264_8", "out.mp4", {}, ohost::Depth::k8, 30, 0},
    {"h264_10", "out.mp4", {"--depth", "16"}, ohost::Depth::k16, 30, 0},
    {"h264_444", "out.mkv", {"--codec", "h264", "--pix-fmt", "yuv444p10le", "--depth", "16"},
     ohost::Depth::k16, 30, 0},
    {"hevc_8", "out.mp4", {"--codec", "hevc"}, ohost::Depth::k8, 30, 0},
    {"hevc_10", "out.mov", {"--codec", "hevc", "--depth", "32"}, ohost::Depth::kFloat, 30, 0},
    {"prores_4444", "out.mov", {}, ohost::Depth::k8, 36, 48},
    {"prores_4444xq", "out.mov", {"--profile", "4444xq", "--depth", "16"}, ohost::Depth::k16, 36,
     48},
    {"prores_proxy", "out.mov", {"--profile", "proxy"}, ohost::Depth::k8, 24, 0},
    {"prores_hq", "out.mov", {"--profile", "hq", "--depth", "16"}, ohost::Depth::k16, 34, 0},
    {"dnxhr_lb", "out.mov", {"--codec", "dnxhr", "--profile", "lb"}, ohost::Depth::k8, 24, 0},
    {"dnxhr_hq", "out.mov", {"--codec", "dnxhr"}, ohost::Depth::k8, 30, 0},
    {"dnxhr_hqx", "out.mov", {"--codec", "dnxhr", "--depth", "16"}, ohost::Depth::k16, 30, 0},
    {"dnxhr_444", "out.mov", {"--codec", "dnxhr", "--profile", "444", "--depth", "32"},
     ohost::Depth::kFloat, 34, 0},
    {"ffv1_yuv", "out.mkv", {"--pix-fmt", "yuv444p10le", "--depth", "16"}, ohost::Depth::k16, 45,
     0},
};

class WithinTheirLoss : public ::testing::TestWithParam<Loss> {};

// Decoded against the render written losslessly (.raw, at the render's
// depth): a colour matrix, range, channel order or bit depth gone wrong
// costs far more than any of these codecs loses.
TEST_P(WithinTheirLoss, DecodeToTheLosslessRender)
{
    const Loss& c = GetParam();
    ScratchDir dir;
    const std::vector<std::string> frames = {"--frames", "0-5", "--quiet"};
    std::vector<std::string> depth;
    for (size_t i = 0; i + 1 < c.args.size(); ++i) {
        if (c.args[i] == "--depth") depth = {"--depth", c.args[i + 1]};
    }
    Result r = RunQuorvel(Join(Join(Join({"render", kLossClip, "ref.%04d.raw"}, frames), kLook),
                               depth),
                          dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQuorvel(Join(Join(Join({"render", kLossClip, c.output}, frames), kLook), c.args),
                   dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = DecodeAll(dir / c.output, c.depth);
    std::vector<std::shared_ptr<ohost::World>> want;
    for (int n = 0; n < 6; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "ref.%04d.raw", n);
        const Bytes bytes = ReadFile(dir / name);
        auto frame = std::make_shared<ohost::World>(c.depth, 256, 120);
        const size_t row = size_t{256} * ohost::PixelBytes(c.depth);
        ASSERT_EQ(bytes.size(), row * 120);
        for (A_long y = 0; y < 120; ++y) std::memcpy(frame->row(y), &bytes[row * y], row);
        want.push_back(frame);
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GE(Psnr(got, want, 1, 3), c.min_psnr);
    if (c.min_alpha_psnr > 0) EXPECT_GE(Psnr(got, want, 0, 0), c.min_alpha_psnr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WithinTheirLoss, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Cluster chunks ----

struct JoinCase {
    const char* name;
    std::string input, output;
    std::vector<std::string> args;
    bool intra;  // each frame coded on its own
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

const JoinCase kJoins[] = {
    {"prores_hq", "builtin:demo@64x48", "out.mov", {"--profile", "hq"}, true},
    {"dnxhr_hqx", "builtin:demo@256x120", "out.mov", {"--codec", "dnxhr", "--depth", "16"}, true},
    {"ffv1_16", "builtin:demo@64x48", "out.mkv", {"--depth", "16"}, true},
    {"hevc", "builtin:demo@64x48", "out.mp4", {"--codec", "hevc"}, false},
};

class ClusterJoins : public ::testing::TestWithParam<JoinCase> {};

// The chunks a cluster's tasks write (`quorvel render --frames` with the
// job's options into the hidden chunk folder) joined by `quorvel join`.
TEST_P(ClusterJoins, KeepTheCodecAndItsFrames)
{
    const JoinCase& c = GetParam();
    ScratchDir dir;
    const std::string ext = c.output.substr(c.output.rfind('.'));
    const std::string chunks = "." + c.output + ".quorvel-chunks";
    fs::create_directory(dir.path() / chunks);
    std::vector<std::shared_ptr<ohost::World>> chunk_frames;
    for (int from : {0, 4, 8}) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames-%06d-%06d", from, from + 3);
        const std::string chunk = chunks + name + ext;
        const Result r = RunQuorvel(
            Join(Join({"render", c.input, chunk, "--quiet", "--frames",
                       std::to_string(from) + "-" + std::to_string(from + 3)},
                      kLook),
                 c.args),
            dir.path(), 120);
        ASSERT_EQ(r.status, 0) << r.err;
        for (auto& frame : DecodeAll(dir / chunk, ohost::Depth::k16)) chunk_frames.push_back(frame);
    }
    Result r = RunQuorvel({"join", "--frames", "0-11", "--chunk", "4", "--", c.output}, dir.path(),
                          60);
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQuorvel(Join(Join({"render", c.input, "one" + ext, "--quiet", "--frames", "0-11"}, kLook),
                        c.args),
                   dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string what = "stream=codec_name,profile,pix_fmt";
    EXPECT_EQ(Probe(dir, c.output, "v", what), Probe(dir, "one" + ext, "v", what));
    const auto joined = DecodeAll(dir / c.output, ohost::Depth::k16);
    ASSERT_EQ(joined.size(), 12u);
    const auto expected = c.intra ? DecodeAll(dir / ("one" + ext), ohost::Depth::k16) : chunk_frames;
    ASSERT_EQ(expected.size(), 12u);
    for (size_t n = 0; n < 12; ++n) {
        EXPECT_TRUE(RawBytes(*joined[n]) == RawBytes(*expected[n])) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ClusterJoins, ::testing::ValuesIn(kJoins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
