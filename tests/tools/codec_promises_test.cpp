// The promises every output choice keeps, checked codec by codec with
// several renders each (so in the plain build only): the same bytes on
// every run, for every --threads and however many cores the encoders see;
// lossy files that decode to the lossless render within their codec's
// loss; cluster chunks joined without encoding again, to exactly a
// one-machine render for intra-frame codecs and to exactly their chunks for
// long-GOP ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/tools/ffmpeg_commands.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"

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
    const Result first = RunQuorvel(Join(render, {"--threads", "1"}), dir.path(), 300);
    ASSERT_EQ(first.status, 0) << first.err;
    const Bytes one = ReadFile(dir / c.output);
    const Result r = RunQuorvel(Join(render, {"--threads", "3", "--overwrite"}), dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / c.output) == one) << "--threads 3 differs from --threads 1";
    // Its warnings, if any, are all it says.
    ASSERT_EQ(Shell(dir.path(), "taskset -c 0 " + Quote(QuorvelPath()) +
                                    Words(Join(render, {"--threads", "3", "--overwrite"}))),
              first.err);
    EXPECT_TRUE(ReadFile(dir / c.output) == one) << "one core differs from all of them";
}

INSTANTIATE_TEST_SUITE_P(Codecs, SameBytes, ::testing::ValuesIn(kChoices),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
    ohost::Depth depth;  // the render's
    std::string ffmpeg;  // the same codec and settings as ffmpeg's options
    bool alpha;          // the format keeps alpha
};
void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }

constexpr A_long kLossW = 256, kLossH = 120;

const Loss kLosses[] = {
    {"h264_8", "out.mp4", {}, ohost::Depth::k8, "-c:v libx264 -crf 18 -pix_fmt yuv420p", false},
    {"h264_10", "out.mp4", {}, ohost::Depth::k16, "-c:v libx264 -crf 18 -pix_fmt yuv420p10le",
     false},
    {"h264_444", "out.mkv", {"--codec", "h264", "--pix-fmt", "yuv444p10le"}, ohost::Depth::k16,
     "-c:v libx264 -crf 18 -pix_fmt yuv444p10le", false},
    {"hevc_8", "out.mp4", {"--codec", "hevc"}, ohost::Depth::k8,
     "-c:v libx265 -crf 22 -pix_fmt yuv420p -x265-params log-level=none", false},
    {"hevc_10", "out.mov", {"--codec", "hevc"}, ohost::Depth::kFloat,
     "-c:v libx265 -crf 22 -pix_fmt yuv420p10le -x265-params log-level=none", false},
    {"prores_4444", "out.mov", {}, ohost::Depth::k8,
     "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", true},
    {"prores_4444xq", "out.mov", {"--profile", "4444xq"}, ohost::Depth::k16,
     "-c:v prores_ks -profile:v 4444xq -pix_fmt yuva444p10le", true},
    {"prores_proxy", "out.mov", {"--profile", "proxy"}, ohost::Depth::k8,
     "-c:v prores_ks -profile:v proxy -pix_fmt yuv422p10le", false},
    {"prores_hq", "out.mov", {"--profile", "hq"}, ohost::Depth::k16,
     "-c:v prores_ks -profile:v hq -pix_fmt yuv422p10le", false},
    {"dnxhr_lb", "out.mov", {"--codec", "dnxhr", "--profile", "lb"}, ohost::Depth::k8,
     "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", false},
    {"dnxhr_hq", "out.mov", {"--codec", "dnxhr"}, ohost::Depth::k8,
     "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", false},
    {"dnxhr_hqx", "out.mov", {"--codec", "dnxhr"}, ohost::Depth::k16,
     "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le", false},
    {"dnxhr_444", "out.mov", {"--codec", "dnxhr", "--profile", "444"}, ohost::Depth::kFloat,
     "-c:v dnxhd -profile:v dnxhr_444 -pix_fmt yuv444p10le", false},
    {"ffv1_yuv", "out.mkv", {"--pix-fmt", "yuv444p10le"}, ohost::Depth::k16,
     "-c:v ffv1 -pix_fmt yuv444p10le", false},
};

class WithinTheirLoss : public ::testing::TestWithParam<Loss> {};

// The lossless render (.raw at the render's depth) against the file
// quorvel writes and against what ffmpeg makes of the same frames with the
// same codec and settings: quorvel's file loses no more than the codec
// does (a colour matrix, range, channel order or bit depth gone wrong would
// cost far more), and keeps the alpha where the format holds it. The
// footage is FFmpeg's test pattern at 16 bits with an alpha ramp.
TEST_P(WithinTheirLoss, LoseNoMoreThanTheCodecDoes)
{
    const Loss& c = GetParam();
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=256x120:rate=24:duration=0.25 -vf "
                "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'\" -c:v ffv1 "
                "-pix_fmt rgba64le in.mkv");
    const std::vector<std::string> common = {
        "--quiet", "--depth",
        c.depth == ohost::Depth::k8 ? "8" : c.depth == ohost::Depth::k16 ? "16" : "32"};
    for (const std::string& out : {std::string("ref.%04d.raw"), std::string("lossless.mkv")}) {
        const Result r = RunQuorvel(Join(Join({"render", "in.mkv", out}, common), kLook),
                                    dir.path(), 300);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Result r =
        RunQuorvel(Join(Join(Join({"render", "in.mkv", c.output}, common), kLook), c.args),
                   dir.path(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ext = c.output.substr(c.output.rfind('.'));
    FFMPEG(dir, "-i lossless.mkv " + c.ffmpeg + " ffmpeg" + ext);

    std::vector<std::shared_ptr<ohost::World>> want;
    for (int n = 0; n < 6; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "ref.%04d.raw", n);
        const Bytes bytes = ReadFile(dir / name);
        auto frame = std::make_shared<ohost::World>(c.depth, kLossW, kLossH);
        const size_t row = size_t{kLossW} * ohost::PixelBytes(c.depth);
        ASSERT_EQ(bytes.size(), row * kLossH);
        for (A_long y = 0; y < kLossH; ++y) std::memcpy(frame->row(y), &bytes[row * y], row);
        want.push_back(frame);
    }
    const auto ours = DecodeAll(dir / c.output, c.depth);
    const auto theirs = DecodeAll(dir / ("ffmpeg" + ext), c.depth);
    ASSERT_EQ(ours.size(), want.size());
    ASSERT_EQ(theirs.size(), want.size());
    EXPECT_GE(Psnr(ours, want, 1, 3), Psnr(theirs, want, 1, 3) - 1.0);
    if (c.alpha) {
        EXPECT_GE(Psnr(ours, want, 0, 0), 48.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, WithinTheirLoss, ::testing::ValuesIn(kLosses),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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

// A cluster job run by hand: quorvel slurm writes it, each task renders its
// chunk into the hidden chunk folder, and quorvel join joins them.
TEST_P(ClusterJoins, KeepTheCodecAndItsFrames)
{
    const JoinCase& c = GetParam();
    ScratchDir dir;
    const std::string ext = c.output.substr(c.output.rfind('.'));
    const std::vector<std::string> job =
        Join(Join({c.input, c.output, "--quiet", "--frames", "0-11", "--chunk", "4"}, kLook),
             c.args);
    Result r = RunQuorvel(Join({"slurm"}, job), dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int task = 0; task < 3; ++task) {
        r = RunQuorvel(Join(Join({"slurm"}, job), {"--task", std::to_string(task)}), dir.path(),
                       120);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<fs::path> chunk_files;
    for (const auto& entry : fs::directory_iterator(dir.path() / ("." + c.output + ".quorvel-chunks"))) {
        if (entry.path().extension() == ext) chunk_files.push_back(entry.path());
    }
    std::sort(chunk_files.begin(), chunk_files.end());
    ASSERT_EQ(chunk_files.size(), 3u);
    std::vector<std::shared_ptr<ohost::World>> chunk_frames;
    for (const fs::path& chunk : chunk_files) {
        for (auto& frame : DecodeAll(chunk.string(), ohost::Depth::k16)) chunk_frames.push_back(frame);
    }
    r = RunQuorvel(Join({"join"}, job), dir.path(), 120);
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
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
