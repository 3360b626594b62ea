// quorvel render on each kind of footage, compared byte for byte with the
// same frames rendered in this process through the module and the host.
#include <gtest/gtest.h>

#include <functional>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/read/video_reader.h"

#ifdef QUORVEL_HAVE_OIIO
#include <OpenImageIO/imageio.h>
#endif

namespace {

using namespace tool_tests;

// Size and length of the fixture clip. The length has lower limits: the look delays by 2 frames,
// so a longer clip is needed to show a real delayed frame, and the numbering test renders timeline
// frames 2 to 4, which takes at least five.
constexpr A_long kW = 24, kH = 16, kFrames = 6;

// A look that runs every pass: delayed frame, screen blend, scanlines,
// channel shift, blocks of the default pixel size and jitter.
const std::vector<std::string> kLookArgs = {"--frame-delay", "2", "--blend", "screen",
                                            "--rgb-shift", "3", "--vertical-jitter", "4",
                                            "--scanline-opacity", "60", "--seed", "9"};
// The look of kLookArgs as Reference takes it: pairs of control index and value, here delay 2,
// blend mode 3 for screen, shift 3, jitter 4 and scanline opacity 60. The two must change
// together, or every comparison with a reference fails.
Look TheLook()
{
    Look look;
    look.controls = {{1, 2}, {2, 3}, {5, 3}, {6, 4}, {7, 60}};
    look.seed = 9;
    return look;
}

// Takes head by value and appends to that copy, so kLookArgs stays as it is for the next test. The
// command and file names come first, the options after them.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Formats one file name with the tool's own pattern parser: "in.%04d.png" and 3 give
// "in.0003.png". The parse error is dropped, so the pattern has to be a valid one.
std::string Name(const std::string& pattern, int64_t number)
{
    std::string error;
    return quorvel::ParsePattern(pattern, &error).Format(number);
}

#if defined(QUORVEL_HAVE_FFMPEG)
// Reads a file through FFmpeg's decoders (not OpenImageIO): an independent
// look at what a PNG holds.
std::shared_ptr<ohost::World> DecodeWithFfmpeg(const std::string& path, ohost::Depth depth)
{
    std::string error;
    auto reader = quorvel::OpenVideo(path, &error);
    EXPECT_TRUE(reader) << error;
    // EXPECT_TRUE records the failure but does not leave the function, so a missing reader has to
    // be caught before it is used. Callers must be ready for null.
    if (!reader) return nullptr;
    auto world = std::make_shared<ohost::World>(depth, reader->info().width, reader->info().height);
    EXPECT_TRUE(reader->Read(0, world.get(), &error)) << error;
    return world;
}
#endif

#if defined(QUORVEL_HAVE_OIIO)

// One way of storing the fixture clip, and the host frames it stands for.
struct Storage {
    const char* name;
    // With its dot, as it is appended directly to "in.%04d".
    const char* extension;
    int channels;
    // Picks the branch of WriteFixture, which writes host samples of the same width with no
    // further check. It therefore has to agree with depth: UINT8 with k8, UINT16 with k16, FLOAT
    // with kFloat.
    OIIO::TypeDesc type;
    ohost::Depth depth;  // the input's own depth
};
// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const Storage& s, std::ostream* os) { *os << s.name; }

// The first entry must stay an 8-bit PNG: the numbering and depth tests take kStorages[0] for
// their .png files, and the depth test reads its host rows as 8-bit samples.
const Storage kStorages[] = {
    {"png8_rgba", ".png", 4, OIIO::TypeDesc::UINT8, ohost::Depth::k8},
    {"png8_rgb", ".png", 3, OIIO::TypeDesc::UINT8, ohost::Depth::k8},
    {"png16_rgba", ".png", 4, OIIO::TypeDesc::UINT16, ohost::Depth::k16},
    {"exr_float_rgba", ".exr", 4, OIIO::TypeDesc::FLOAT, ohost::Depth::kFloat},
    {"tif16_rgba", ".tif", 4, OIIO::TypeDesc::UINT16, ohost::Depth::k16},
};

// Writes the fixture as files number first .. first + kFrames - 1 and
// returns the host frames they stand for: values as stored, 16-bit mapped
// by v * 32768 / 65535 to nearest, full alpha where the file has none.
Clip WriteFixture(const Storage& s, const std::string& pattern, int64_t first)
{
    Clip clip;
    for (A_long n = 0; n < kFrames; ++n) {
        OIIO::ImageSpec spec(kW, kH, s.channels, s.type);
        spec.alpha_channel = s.channels == 4 ? 3 : -1;
        // Marks the colour as not multiplied by alpha. Without it OpenImageIO takes the samples as
        // premultiplied and divides them by alpha when it writes a PNG, so the file would no
        // longer hold the fixture's values.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        auto out = OIIO::ImageOutput::create(Name(pattern, first + n));
        EXPECT_TRUE(out);
        EXPECT_TRUE(out->open(Name(pattern, first + n), spec));
        auto host = std::make_shared<ohost::World>(s.depth, kW, kH);
        if (s.type == OIIO::TypeDesc::UINT8) {
            auto px = FixturePixels<uint8_t>(kW, kH, n, s.channels, FixtureValue8);
            EXPECT_TRUE(out->write_image(s.type, px.data()));
            for (A_long y = 0; y < kH; ++y) {
                for (A_long x = 0; x < kW; ++x) {
                    // File pixels are packed with no gap between rows: with 4 channels, pixel (2,
                    // 1) starts at sample (1 * 24 + 2) * 4 = 104. The host side goes through
                    // row(y) instead, and holds alpha first, then red, green and blue.
                    const uint8_t* p = &px[(size_t(y) * kW + x) * s.channels];
                    uint8_t* q = host->row(y) + x * 4;
                    q[0] = s.channels == 4 ? p[3] : 255;
                    q[1] = p[0];
                    q[2] = p[1];
                    q[3] = p[2];
                }
            }
        } else if (s.type == OIIO::TypeDesc::UINT16) {
            auto px = FixturePixels<uint16_t>(kW, kH, n, s.channels, FixtureValue16);
            EXPECT_TRUE(out->write_image(s.type, px.data()));
            // Adding 32767, half the divisor rounded down, makes the integer division round to
            // nearest: 1 gives 65535 / 65535 = 1, and 65535 gives 32768. The largest sum is 65535
            // * 32768 + 32767 = 2147483647, so 32 bits are enough.
            const auto to_host = [](uint16_t v) {
                return static_cast<uint16_t>((uint32_t{v} * 32768u + 32767u) / 65535u);
            };
            for (A_long y = 0; y < kH; ++y) {
                for (A_long x = 0; x < kW; ++x) {
                    const uint16_t* p = &px[(size_t(y) * kW + x) * s.channels];
                    auto* q = reinterpret_cast<uint16_t*>(host->row(y)) + x * 4;
                    // Full alpha is 32768 here, not 65535: the host's 16-bit range ends there.
                    q[0] = s.channels == 4 ? to_host(p[3]) : 32768;
                    q[1] = to_host(p[0]);
                    q[2] = to_host(p[1]);
                    q[3] = to_host(p[2]);
                }
            }
        } else {
            auto px = FixturePixels<float>(kW, kH, n, s.channels, FixtureValueFloat);
            EXPECT_TRUE(out->write_image(s.type, px.data()));
            for (A_long y = 0; y < kH; ++y) {
                for (A_long x = 0; x < kW; ++x) {
                    const float* p = &px[(size_t(y) * kW + x) * s.channels];
                    auto* q = reinterpret_cast<float*>(host->row(y)) + x * 4;
                    // Float samples are copied as they are, with no scaling or clamping; only the
                    // channel order changes.
                    q[0] = s.channels == 4 ? p[3] : 1.0f;
                    q[1] = p[0];
                    q[2] = p[1];
                    q[3] = p[2];
                }
            }
        }
        // The file must be complete before the tool opens it, and a write error may only show up
        // on closing.
        EXPECT_TRUE(out->close());
        clip.push_back(host);
    }
    return clip;
}

// Holds no state of its own; it only carries the Storage, so each TEST_P below runs once for every
// entry of kStorages.
class Sequences : public ::testing::TestWithParam<Storage> {};

TEST_P(Sequences, RenderExactlyAsTheHostDoesInProcess)
{
    const Storage& s = GetParam();
    ScratchDir dir;
    const std::string input = std::string("in.%04d") + s.extension;
    const Clip clip = WriteFixture(s, dir / input, 0);
#if defined(QUORVEL_HAVE_FFMPEG)
    // Checks the fixture itself, with frame 3 as the sample: if the PNG held other values than the
    // clip, a mismatch further down would wrongly point at the render.
    if (std::string(s.extension) == ".png") {
        // The fixture files hold the values themselves, not premultiplied ones.
        const auto decoded = DecodeWithFfmpeg(Name(dir / input, 3), s.depth);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->SamePixels(*clip[3]));
    }
#endif
    const Result r = RunQuorvel(Args({"render", input, "out.%04d.raw"}, kLookArgs), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "quiet on stderr when it is not a terminal";
    const std::vector<Bytes> reference = Reference(clip, 0, kFrames, TheLook());
    ExpectRawFrames(dir / "out.%04d.raw", 0, reference);
}

// Written back in the same format, the rendered values survive exactly.
TEST_P(Sequences, WriteTheirOwnFormatExactly)
{
    const Storage& s = GetParam();
    ScratchDir dir;
    const std::string input = std::string("in.%04d") + s.extension;
    const std::string output = std::string("out.%04d") + s.extension;
    const Clip clip = WriteFixture(s, dir / input, 0);
    const Result r = RunQuorvel(Args({"render", input, output, "--quiet"}, kLookArgs), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Bytes> reference = Reference(clip, 0, kFrames, TheLook());
    for (A_long n = 0; n < kFrames; ++n) {
        const std::string file = Name(dir / output, n);
        // Stays null for formats other than PNG, in a build without FFmpeg, or when that decoder
        // cannot open the file; the tool's own reader then takes over below.
        std::shared_ptr<ohost::World> back;
#if defined(QUORVEL_HAVE_FFMPEG)
        if (std::string(s.extension) == ".png") back = DecodeWithFfmpeg(file, s.depth);
#endif
        if (!back) {
            std::string error;
            auto reader = quorvel::OpenReader(file, quorvel::Rate{}, &error);
            ASSERT_TRUE(reader) << error;
            back = std::make_shared<ohost::World>(s.depth, kW, kH);
            ASSERT_TRUE(reader->Read(0, back.get(), &error)) << error;
        }
        // For 16-bit files this asks that each host value, 0 to 32768, survive the trip to the
        // file's 0 to 65535 and back. It can, since the file has about two steps for each step of
        // the host.
        EXPECT_TRUE(RawBytes(*back) == reference[n]) << file;
    }
}

// The storage name becomes the end of the test name, as in
// Formats/Sequences.WriteTheirOwnFormatExactly/png8_rgb. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Sequences, ::testing::ValuesIn(kStorages),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Output numbers follow the input's, and --frames counts in them.
TEST(SequenceNumbers, FramesAreNumberedAsInTheInput)
{
    ScratchDir dir;
    // Writes shot_101.png to shot_106.png, so clip[0] is file 101 and the range 103-105 is clip[2]
    // to clip[4]. Taken as timeline positions, those numbers would lie far past the six frames.
    const Clip clip = WriteFixture(kStorages[0], dir / "shot_%03d.png", 101);
    const Result r = RunQuorvel(
        Args({"render", "shot_%03d.png", "out.%04d.raw", "--frames", "103-105"}, kLookArgs),
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The frames just outside the range exist in the input, so an end that is off by one would
    // leave one of these files behind.
    EXPECT_FALSE(fs::exists(dir / "out.0102.raw"));
    EXPECT_FALSE(fs::exists(dir / "out.0106.raw"));
    // Timeline frames 2 to 4, still reaching back to frame 0 for the delay.
    ExpectRawFrames(dir / "out.%04d.raw", 103, Reference(clip, 2, 3, TheLook()));
}

// The depth conversions of --depth on the way in.
TEST(SequenceDepths, AnEightBitInputRendersAtEveryDepth)
{
    ScratchDir dir;
    const Clip clip8 = WriteFixture(kStorages[0], dir / "in.%04d.png", 0);
    // The first pair spells out its type because the type of the whole list is deduced from it;
    // the second can then be plain braces.
    for (const auto& [arg, depth] : {std::pair<const char*, ohost::Depth>{"16", ohost::Depth::k16},
                                     {"32", ohost::Depth::kFloat}}) {
        Clip clip;
        for (const auto& f8 : clip8) {
            auto f = std::make_shared<ohost::World>(depth, kW, kH);
            quorvel::ChannelMap argb;  // the 8-bit host pixel read as a file pixel
            argb.a = 0;
            argb.r = 1;
            argb.g = 2;
            argb.b = 3;
            for (A_long y = 0; y < kH; ++y) {
                // The expected frames are converted with the tool's own function and rendered
                // afterwards. So this test shows that conversion comes before the look, but does
                // not check the arithmetic of the conversion independently.
                quorvel::FileRowToHost(f8->row(y), quorvel::Sample::kU8, argb, kW, depth, f->row(y));
            }
            clip.push_back(f);
        }
        // Both depths render into one directory, so the depth is part of the name and the second
        // run cannot be compared with files of the first.
        const std::string out = std::string("d") + arg + ".%04d.raw";
        const Result r = RunQuorvel(
            Args({"render", "in.%04d.png", out, "--depth", arg}, kLookArgs), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectRawFrames(dir / out, 0, Reference(clip, 0, kFrames, TheLook()));
    }
}

#endif  // QUORVEL_HAVE_OIIO

#if defined(QUORVEL_HAVE_FFMPEG)

// An FFV1 video made from the built-in clip holds its frames exactly, and
// renders like them.
TEST(Video, Ffv1IsLosslessAndRendersExactly)
{
    for (const auto& [arg, depth] : {std::pair<const char*, ohost::Depth>{"8", ohost::Depth::k8},
                                     {"16", ohost::Depth::k16}}) {
        ScratchDir dir;
        // The range includes both ends, giving 8 frames. With no look options and a delay of 0 the
        // render is expected to leave the picture alone, which is what lets the video be compared
        // with the bare built-in clip below.
        Result r = RunQuorvel({"render", "builtin:demo@40x24", "in.mkv", "--depth", arg, "--frames",
                               "0-7", "--frame-delay", "0", "--fps-override", "24"},
                              dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Clip clip = BuiltinClip("builtin:demo@40x24", depth, 8);
        std::string error;
        auto video = quorvel::OpenVideo(dir / "in.mkv", &error);
        ASSERT_TRUE(video) << error;
        EXPECT_EQ(video->info().frame_count, 8);
        // The second render is given no --depth, yet its reference is at this depth, so the file
        // must report the depth it was written with.
        EXPECT_EQ(video->info().native_depth, depth);
        EXPECT_EQ(quorvel::RateText(video->info().rate), "24");
        for (A_long n = 0; n < 8; ++n) {
            ohost::World frame(depth, 40, 24);
            ASSERT_TRUE(video->Read(n, &frame, &error)) << error;
            EXPECT_TRUE(frame.SamePixels(*clip[n])) << "frame " << n << " at depth " << arg;
        }
        r = RunQuorvel(Args({"render", "in.mkv", "out.%04d.raw"}, kLookArgs), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectRawFrames(dir / "out.%04d.raw", 0, Reference(clip, 0, 8, TheLook()));
    }
}

// H.264 and ProRes are lossy, so only their shape is checked: every frame
// is there, at the size, and ProRes 4444 keeps the transparent edge.
TEST(Video, Mp4AndMovHoldEveryFrameAndMovKeepsAlpha)
{
    ScratchDir dir;
    for (const char* name : {"out.mp4", "out.mov"}) {
        const Result r = RunQuorvel({"render", "builtin:demo@64x36", name, "--frames", "0-9"},
                                    dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string error;
        auto video = quorvel::OpenVideo(dir / name, &error);
        ASSERT_TRUE(video) << error;
        EXPECT_EQ(video->info().frame_count, 10) << name;
        EXPECT_EQ(video->info().width, 64);
        EXPECT_EQ(video->info().height, 36);
        ohost::World frame(ohost::Depth::k8, 64, 36);
        // Reading the last of the ten frames shows that the count is backed by a picture that
        // decodes, at the very end of the file.
        ASSERT_TRUE(video->Read(9, &frame, &error)) << error;
        // Row 18 is half way down. A pixel is 4 bytes with alpha first, so byte 0 is the alpha of
        // the left edge and byte 32 * 4 = 128 that of the pixel in the middle.
        const uint8_t edge_alpha = frame.row(18)[0], middle_alpha = frame.row(18)[32 * 4];
        EXPECT_EQ(middle_alpha, 255) << name;
        // The .mp4 carries no alpha, so its edge reads as opaque, 255, where the .mov still has
        // the clip's 0.
        EXPECT_EQ(edge_alpha, std::string(name) == "out.mov" ? 0 : 255) << name;
    }
}

#endif  // QUORVEL_HAVE_FFMPEG

}  // namespace
