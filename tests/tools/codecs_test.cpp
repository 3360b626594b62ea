// quorvel render's output choices, end to end: each codec in each container
// at each depth, read back with ffprobe (codec, profile, tag, pixel format
// and so bit depth); what cannot be written refused before rendering; the
// image formats' compressions and depths read back with OpenImageIO; audio
// and colour tags kept whatever the codec.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/ffmpeg_commands.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/convert/sample_conversion.h"

namespace {

using namespace tool_tests;

// Both sides are even, as 4:2:0 needs, but the picture is smaller than DNxHR's minimum, and the
// refusal test relies on that.
constexpr const char* kSmall = "builtin:demo@64x48";  // 8-bit, with alpha that fades out
constexpr const char* kDnxhrSize = "builtin:demo@256x120";  // DNxHR's smallest picture
// A name inside the scratch directory. The Codecs test makes the file when a case's input equals
// this string.
constexpr const char* kDeepVideo = "in10.mkv";              // 10-bit 4:2:0, made by ffmpeg
// Image outputs are 65 pixels wide: OpenImageIO 2.4's DPX reader loses the
// last sample of a 10-bit RGBA row whose sample count is one over a
// multiple of three (64 wide), though the file holds it (FFmpeg reads it).
constexpr const char* kImageClip = "builtin:demo@65x48";

// Frames 0-2 are why the summaries say "3 frames" and why a frame 1 exists for the image tests to
// read back.
const std::vector<std::string> kLook = {"--rgb-shift", "3", "--scanline-opacity", "40",
                                        "--frames", "0-2"};

// Takes its first list by value and returns that copy extended, so shared lists such as kLook stay
// unchanged. Nested calls keep the order: command and files, then the look, then the case's own
// options.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Codec x container x depth ----

struct CodecCase {
    // Also the suffix of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::string input;
    std::vector<std::string> args;
    // The extension chooses the container and, when the case gives no --codec, the codec too: .mp4
    // gives H.264, .mov ProRes and .mkv FFV1.
    std::string output;
    // ffprobe's codec_name, profile, codec_tag_string and pix_fmt (the
    // decoder's format: ProRes 4444 decodes to 12 bits).
    std::string codec, profile, tag, pix_fmt;
    // Matched exactly, as the text between the picture size and the frame rate.
    std::string summary;                // the format in the summary line
    // The length counts too: stderr must have exactly this many lines, so an empty list means a
    // silent render.
    std::vector<std::string> warnings;  // the start of each line on stderr
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, where
// it would otherwise dump the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// Just the start of the message, since what follows differs by output. It must stay above the
// table: objects in one file are initialised in order, and the table copies this string while it
// is being built.
const std::string kAlphaDropped = "quorvel: warning: the input's alpha is not written: ";

// Render depth and stored depth are separate here. mov_dnxhr_lb_16 renders in 16-bit, yet its
// pixel format is yuv422p and its summary says 8-bit, so it expects two warnings: one for alpha,
// one for the lost depth. The same alpha input expects a warning from H.264 in .mov and .mkv but
// none in .mp4.
const CodecCase kCodecCases[] = {
    // .mp4: H.264 (default) or HEVC; 10 bits for 16-bit and float renders.
    {"mp4_h264_8", kSmall, {}, "out.mp4", "h264", "High", "avc1", "yuv420p",
     "8-bit 4:2:0 H.264", {}},
    {"mp4_h264_16", kSmall, {"--depth", "16"}, "out.mp4", "h264", "High 10", "avc1",
     "yuv420p10le", "10-bit 4:2:0 H.264, rendered in 16-bit", {}},
    {"mp4_h264_deep_footage", kDeepVideo, {}, "out.mp4", "h264", "High 10", "avc1",
     "yuv420p10le", "10-bit 4:2:0 H.264, rendered in 16-bit", {}},
    {"mp4_h264_16_forced_8", kSmall, {"--depth", "16", "--pix-fmt", "yuv420p"}, "out.mp4", "h264",
     "High", "avc1", "yuv420p", "8-bit 4:2:0 H.264, rendered in 16-bit", {}},
    {"mp4_h264_444", kSmall, {"--pix-fmt", "yuv444p", "--crf", "10", "--preset", "fast"},
     "out.mp4", "h264", "High 4:4:4 Predictive", "avc1", "yuv444p", "8-bit 4:4:4 H.264", {}},
    {"mp4_hevc_8", kSmall, {"--codec", "hevc"}, "out.mp4", "hevc", "Main", "hvc1", "yuv420p",
     "8-bit 4:2:0 HEVC", {}},
    {"mp4_hevc_float", kSmall, {"--codec", "hevc", "--depth", "32", "--bitrate", "500k"},
     "out.mp4", "hevc", "Main 10", "hvc1", "yuv420p10le", "10-bit 4:2:0 HEVC, rendered in float",
     {}},
    // .mov: ProRes (default, 4444 with alpha), H.264, HEVC, DNxHR.
    {"mov_prores_8", kSmall, {}, "out.mov", "prores", "4444", "ap4h", "yuva444p12le",
     "10-bit 4:4:4 ProRes 4444 with alpha, rendered in 8-bit", {}},
    {"mov_prores_4444xq", kSmall, {"--profile", "4444xq", "--depth", "16"}, "out.mov", "prores",
     "XQ", "ap4x", "yuva444p12le", "10-bit 4:4:4 ProRes 4444 XQ with alpha, rendered in 16-bit",
     {}},
    {"mov_prores_4444_no_alpha", kSmall, {"--pix-fmt", "yuv444p10le"}, "out.mov", "prores",
     "4444", "ap4h", "yuv444p12le", "10-bit 4:4:4 ProRes 4444, rendered in 8-bit",
     {kAlphaDropped}},
    {"mov_prores_proxy", kSmall, {"--profile", "proxy"}, "out.mov", "prores", "Proxy", "apco",
     "yuv422p10le", "10-bit 4:2:2 ProRes 422 Proxy, rendered in 8-bit", {kAlphaDropped}},
    {"mov_prores_lt", kSmall, {"--profile", "lt"}, "out.mov", "prores", "LT", "apcs",
     "yuv422p10le", "10-bit 4:2:2 ProRes 422 LT, rendered in 8-bit", {kAlphaDropped}},
    {"mov_prores_standard", kSmall, {"--profile", "standard", "--depth", "16"}, "out.mov",
     "prores", "Standard", "apcn", "yuv422p10le", "10-bit 4:2:2 ProRes 422, rendered in 16-bit",
     {kAlphaDropped}},
    {"mov_prores_hq", kSmall, {"--profile", "hq", "--depth", "32"}, "out.mov", "prores", "HQ",
     "apch", "yuv422p10le", "10-bit 4:2:2 ProRes 422 HQ, rendered in float", {kAlphaDropped}},
    {"mov_h264_16", kSmall, {"--codec", "h264", "--depth", "16"}, "out.mov", "h264", "High 10",
     "avc1", "yuv420p10le", "10-bit 4:2:0 H.264, rendered in 16-bit", {kAlphaDropped}},
    {"mov_hevc_8", kSmall, {"--codec", "hevc", "--preset", "ultrafast"}, "out.mov", "hevc", "Main",
     "hvc1", "yuv420p", "8-bit 4:2:0 HEVC", {kAlphaDropped}},
    {"mov_dnxhr_8", kDnxhrSize, {"--codec", "dnxhr"}, "out.mov", "dnxhd", "DNXHR HQ", "AVdh",
     "yuv422p", "8-bit 4:2:2 DNxHR HQ", {kAlphaDropped}},
    {"mov_dnxhr_16", kDnxhrSize, {"--codec", "dnxhr", "--depth", "16"}, "out.mov", "dnxhd",
     "DNXHR HQX", "AVdh", "yuv422p10le", "10-bit 4:2:2 DNxHR HQX, rendered in 16-bit",
     {kAlphaDropped}},
    {"mov_dnxhr_lb_16", kDnxhrSize, {"--codec", "dnxhr", "--profile", "lb", "--depth", "16"},
     "out.mov", "dnxhd", "DNXHR LB", "AVdh", "yuv422p", "8-bit 4:2:2 DNxHR LB, rendered in 16-bit",
     {kAlphaDropped, "quorvel: warning: out.mov is 8-bit: DNxHR LB holds 8 bits"}},
    {"mov_dnxhr_sq", kDnxhrSize, {"--codec", "dnxhr", "--profile", "sq"}, "out.mov", "dnxhd",
     "DNXHR SQ", "AVdh", "yuv422p", "8-bit 4:2:2 DNxHR SQ", {kAlphaDropped}},
    {"mov_dnxhr_444", kDnxhrSize, {"--codec", "dnxhr", "--profile", "444", "--depth", "32"},
     "out.mov", "dnxhd", "DNXHR 444", "AVdh", "yuv444p10le",
     "10-bit 4:4:4 DNxHR 444, rendered in float", {kAlphaDropped}},
    // .mkv: FFV1 (default, lossless RGBA), H.264, HEVC.
    {"mkv_ffv1_8", kSmall, {}, "out.mkv", "ffv1", "unknown", "FFV1", "bgra",
     "8-bit RGBA FFV1 (lossless)", {}},
    {"mkv_ffv1_16", kSmall, {"--depth", "16"}, "out.mkv", "ffv1", "unknown", "FFV1", "gbrap16le",
     "16-bit RGBA FFV1 (lossless)", {}},
    {"mkv_ffv1_yuv", kSmall, {"--pix-fmt", "yuv444p10le", "--depth", "16"}, "out.mkv", "ffv1",
     "unknown", "FFV1", "yuv444p10le", "10-bit 4:4:4 FFV1, rendered in 16-bit", {kAlphaDropped}},
    {"mkv_h264_8", kSmall, {"--codec", "h264"}, "out.mkv", "h264", "High", "[0][0][0][0]",
     "yuv420p", "8-bit 4:2:0 H.264", {kAlphaDropped}},
    {"mkv_hevc_16", kSmall, {"--codec", "hevc", "--depth", "16"}, "out.mkv", "hevc", "Main 10",
     "[0][0][0][0]", "yuv420p10le", "10-bit 4:2:0 HEVC, rendered in 16-bit", {kAlphaDropped}},
};

class Codecs : public ::testing::TestWithParam<CodecCase> {};

// Renders one case, then checks it from both sides: what the tool says on stdout and stderr, and
// what ffprobe finds in the file. A codec that is announced but not written, or written but not
// announced, fails either way.
TEST_P(Codecs, WriteWhatTheyAreAskedFor)
{
    const CodecCase& c = GetParam();
    ScratchDir dir;
    // Six frames (0.25 s at 24 fps), enough for frames 0-2. FFV1 is lossless, so the 10-bit
    // samples reach the render unchanged, and no --depth is given: the 16-bit render must follow
    // from the footage itself.
    if (c.input == kDeepVideo) {
        // HDR as a camera or a grade leaves it: 10-bit, PQ, BT.2020.
        FFMPEG(dir, "-f lavfi -i testsrc2=size=64x48:rate=24:duration=0.25 -c:v ffv1 "
                    "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 "
                    "-colorspace bt2020nc in10.mkv");
    }
    const Result r =
        RunQuorvel(Join(Join({"render", c.input, c.output}, kLook), c.args), dir.path(), 120);
    // Stops the case here, because the checks below read a file that a failed render may not have
    // left.
    ASSERT_EQ(r.status, 0) << r.err;
    // The deep footage is made at 64x48 as well, so the DNxHR input is the one exception.
    const std::string size = c.input == kDnxhrSize ? "256x120" : "64x48";
    // For mp4_h264_8 the whole of stdout is "wrote out.mp4: 3 frames, 64x48, 8-bit 4:2:0 H.264, 24
    // fps" and a newline.
    EXPECT_EQ(r.out, "wrote " + c.output + ": 3 frames, " + size + ", " + c.summary + ", 24 fps\n");
    // One line for each thing not kept, said before rendering.
    EXPECT_EQ(Lines(r.err), static_cast<int>(c.warnings.size())) << r.err;
    // Searched for anywhere in stderr, so the order of warnings is free. Together with the line
    // count above, an extra or missing warning fails.
    for (const std::string& w : c.warnings) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
    // ffprobe prints fields in its own order, not the order asked for. The expected text follows
    // ffprobe's: codec, profile, tag, pixel format.
    EXPECT_EQ(Probe(dir, c.output, "v", "stream=codec_name,profile,codec_tag_string,pix_fmt"),
              c.codec + "\n" + c.profile + "\n" + c.tag + "\n" + c.pix_fmt + "\n");
    // With -count_frames ffprobe decodes the stream and counts, so this is the number of frames
    // really readable, not one stated in a header.
    EXPECT_EQ(Probe(dir, c.output, "v", "stream=nb_read_frames", "-count_frames"), "3\n");
    // The values are the ones given to ffmpeg above, in ffprobe's order: matrix, transfer,
    // primaries. Losing them would make a player show PQ footage with the wrong brightness and
    // colours.
    if (c.input == kDeepVideo) {
        EXPECT_EQ(Probe(dir, c.output, "v", "stream=color_space,color_transfer,color_primaries"),
                  "bt2020nc\nsmpte2084\nbt2020\n");
    }
}

// Names each instance after its case, as in Outputs/Codecs.WriteWhatTheyAreAskedFor/mp4_h264_8, so
// that a test filter keeps working when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Outputs, Codecs, ::testing::ValuesIn(kCodecCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What cannot be written is refused before rendering, in one line, and
// leaves nothing behind.
TEST(CodecChoices, WhatCannotBeWrittenIsRefusedBeforeRendering)
{
    ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{kSmall, "out.mp4", "--codec", "prores"}, 1,
         "quorvel: cannot write out.mp4: .mp4 holds h264 or hevc, not prores (prores goes in "
         ".mov)"},
        {{kSmall, "out.mov", "--crf", "20"}, 1, "quorvel: --crf is for h264 and hevc"},
        {{kSmall, "out.mov", "--profile", "hq", "--pix-fmt", "yuv444p10le"}, 1,
         "quorvel: cannot write out.mov: ProRes 422 HQ is coded from yuv422p10le"},
        {{kSmall, "out.mp4", "--pix-fmt", "rgb24"}, 1,
         "quorvel: cannot write out.mp4: H.264 (libx264) takes yuv420p"},
        {{kSmall, "out.mov", "--codec", "dnxhr"}, 1,
         "quorvel: cannot write out.mov: DNxHR needs at least 256x120 (this is 64x48)"},
        {{"builtin:demo@63x47", "out.mkv", "--codec", "hevc"}, 1,
         "quorvel: cannot write out.mkv: HEVC at 4:2:0 needs an even width and height"},
        {{"builtin:demo@8x8", "out.mp4", "--codec", "hevc"}, 1,
         "quorvel: cannot write out.mp4: HEVC needs at least 16x16 (this is 8x8); write H.264 "
         "(.mp4's default) instead\n"},
        // QuickTime's frame durations are 32-bit: here of 1/16384 s.
        {{kSmall, "out.mp4", "--fps", "1/1000000"}, 1,
         "quorvel: cannot write out.mp4: .mp4 holds frames at most 131071 s apart (each frame's "
         "duration is 32 bits of 1/16384 s), not 1/1000000 fps; write .mkv instead\n"},
        {{kSmall, "out.%04d.png", "--compression", "lzw"}, 1,
         "quorvel: PNG has no compression lzw"},
        {{kSmall, "out.%04d.exr", "--codec", "h264"}, 1, "quorvel: --codec is for video outputs"},
        {{kSmall, "out.mp4", "--crf", "fine"}, 2, "quorvel render: malformed value 'fine' for --crf"},
        {{kSmall, "out.mp4", "--half=1"}, 2, "quorvel render: --half takes no value"},
    };
    for (const auto& c : cases) {
        const Result r = RunQuorvel(Join({"render"}, c.args), dir.path(), 60);
        EXPECT_EQ(r.status, c.status) << c.error;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Listing(dir.path()).empty()) << c.error;
    }
}

// DNxHR codes whole frames only: interlaced NTSC is refused before
// anything is rendered, with the codecs that code its fields; the same
// picture progressive is written.
TEST(CodecChoices, DnxhrRefusesInterlacedVideoAndSaysWhatCodesIt)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 2 -vf setfield=tff "
                "-c:v mpeg2video -flags +ilme+ildct -top 1 ntsc.mpg");
    FFMPEG(dir, "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 2 -c:v mpeg2video "
                "progressive.mpg");
    ASSERT_EQ(Probe(dir, "ntsc.mpg", "v", "stream=field_order"), "tt\n");
    const std::vector<std::string> before = Listing(dir.path());
    Result r = RunQuorvel({"render", "ntsc.mpg", "out.mov", "--codec", "dnxhr"}, dir.path(), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel: cannot write out.mov: DNxHR codes no interlaced video (the input is "
              "interlaced); write ProRes (.mov's default) or H.264 (--codec h264), which code the "
              "fields, instead\n");
    EXPECT_EQ(Listing(dir.path()), before);
    r = RunQuorvel({"render", "progressive.mpg", "out.mov", "--codec", "dnxhr", "--quiet"},
                   dir.path(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "out.mov", "v", "stream=codec_name,profile"), "dnxhd\nDNXHR HQ\n");
}

// The input's audio and colour tags go into every codec's file.
TEST(CodecChoices, AudioAndColourTagsAreKeptByEveryCodec)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=256x120:rate=24:duration=0.25 -f lavfi -i "
                "sine=frequency=440:duration=0.25 -c:v libx264 -pix_fmt yuv420p "
                "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -shortest "
                "src.mp4");
    const struct {
        std::string output;
        std::vector<std::string> args;
    } cases[] = {
        {"a.mp4", {}},
        {"b.mp4", {"--codec", "hevc", "--depth", "16"}},
        {"c.mov", {}},
        {"d.mov", {"--profile", "lt"}},
        {"e.mov", {"--codec", "dnxhr"}},
        // RGB: the colour atom needs the matrix named too (identity).
        {"e444.mov", {"--codec", "dnxhr", "--profile", "444", "--pix-fmt", "gbrp10le"}},
        {"f.mov", {"--codec", "h264"}},
        {"g.mkv", {}},
        {"h.mkv", {"--codec", "hevc"}},
    };
    for (const auto& c : cases) {
        const Result r = RunQuorvel(Join({"render", "src.mp4", c.output, "--quiet"}, c.args),
                                    dir.path(), 120);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_EQ(Probe(dir, c.output, "a", "stream=codec_type"), "audio\n") << c.output;
        EXPECT_EQ(Probe(dir, c.output, "v", "stream=color_primaries,color_transfer"),
                  "bt709\nbt709\n")
            << c.output;
    }
}

// ---- Image formats ----

// Pixels of a file as floats, as OpenImageIO reads them, with what its
// header says.
struct ImageRead {
    // Row by row with channels interleaved, width x height x channels values in all.
    std::vector<float> pixels;
    // The type the reader reports for the file, not that of the pixels above, which are converted
    // to float.
    OIIO::TypeDesc format;
    std::string compression;
    // Stays 0 when the header does not give it.
    int bits = 0;
};
// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros need a function returning
// void. A file that won't open therefore records a failure and returns an empty image, and the
// caller carries on.
ImageRead ReadImage(const std::string& file)
{
    ImageRead image;
    OIIO::ImageSpec config;
    // Asks for colour as stored, not multiplied by alpha. OpenImageIO otherwise premultiplies
    // formats with unassociated alpha, and the rounding of that would blur a comparison meant to
    // be exact.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    EXPECT_TRUE(in) << file << ": " << OIIO::geterror();
    if (!in) return image;
    const OIIO::ImageSpec& spec = in->spec();
    image.format = spec.format;
    image.compression = spec.get_string_attribute("compression");
    image.bits = spec.get_int_attribute("oiio:BitsPerSample");
    // The cast comes first so that the whole product is computed in size_t rather than int.
    image.pixels.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    // Subimage 0, mip level 0, all channels. Integer samples are scaled to 0-1, so an 8-bit 255 is
    // read as 1.0, and files of different depths can be compared.
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, image.pixels.data()));
    return image;
}

struct ImageCase {
    const char* name;
    // The part before the number must be "o", because the test builds the name it reads back as
    // "o.0001" plus the extension.
    std::string output;  // a pattern; frame 1 is read back
    // A --depth in here is also given to the reference render.
    std::vector<std::string> args;
    std::string summary;
    OIIO::TypeDesc::BASETYPE type;
    std::string compression;  // as the header says; "" when not checked
    int bits;                 // oiio:BitsPerSample, 0 when not checked
    // Largest difference from the same render at the format's defaults: 0
    // for lossless; a half-float or 10-bit step; DWA's loss.
    double tolerance;
    bool half = false;  // compared with the defaults rounded to half floats
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// A 10-bit step is 1/1023, so rounding to the nearest moves a value by at most half of that, about
// 0.00049; the extra 1e-6 covers float error. A 16-bit step is about 0.000015, so 1e-6 lets no
// sample be even one step off. 10-bit DPX is read as UINT16, which is why its bits are checked
// separately.
const ImageCase kImageCases[] = {
    {"png_level0", "o.%04d.png", {"--compression", "0"}, "8-bit RGBA PNG (level 0)",
     OIIO::TypeDesc::UINT8, "", 0, 0},
    {"png16_level9", "o.%04d.png", {"--compression", "9", "--depth", "16"},
     "16-bit RGBA PNG (level 9)", OIIO::TypeDesc::UINT16, "", 0, 0},
    {"tif_none", "o.%04d.tif", {"--compression", "none", "--depth", "16"},
     "16-bit RGBA TIFF (uncompressed)", OIIO::TypeDesc::UINT16, "none", 0, 0},
    {"tif_lzw", "o.%04d.tif", {"--compression", "lzw", "--depth", "32"},
     "float RGBA TIFF (LZW)", OIIO::TypeDesc::FLOAT, "lzw", 0, 0},
    {"tiff_zip", "o.%04d.tiff", {"--compression", "zip"}, "8-bit RGBA TIFF (ZIP)",
     OIIO::TypeDesc::UINT8, "zip", 0, 0},
    {"exr_none", "o.%04d.exr", {"--compression", "none"}, "float RGBA OpenEXR (uncompressed), "
     "rendered in 8-bit", OIIO::TypeDesc::FLOAT, "none", 0, 0},
    {"exr_zips", "o.%04d.exr", {"--compression", "zips", "--depth", "32"},
     "float RGBA OpenEXR (ZIPS)", OIIO::TypeDesc::FLOAT, "zips", 0, 0},
    {"exr_piz", "o.%04d.exr", {"--compression", "piz", "--depth", "32"},
     "float RGBA OpenEXR (PIZ)", OIIO::TypeDesc::FLOAT, "piz", 0, 0},
    {"exr_dwaa", "o.%04d.exr", {"--compression", "dwaa", "--depth", "32"},
     "float RGBA OpenEXR (DWAA)", OIIO::TypeDesc::FLOAT, "dwaa", 0, 0.05},
    {"exr_half", "o.%04d.exr", {"--half", "--depth", "32"}, "half-float RGBA OpenEXR, rendered "
     "in float", OIIO::TypeDesc::HALF, "zip", 0, 0, true},
    {"exr_half_piz", "o.%04d.exr", {"--half", "--compression", "piz", "--depth", "16"},
     "half-float RGBA OpenEXR (PIZ), rendered in 16-bit", OIIO::TypeDesc::HALF, "piz", 0, 0, true},
    {"exr_half_dwab", "o.%04d.exr", {"--half", "--compression", "dwab", "--depth", "32"},
     "half-float RGBA OpenEXR (DWAB), rendered in float", OIIO::TypeDesc::HALF, "dwab", 0, 0.05,
     true},
    {"dpx_10_of_16", "o.%04d.dpx", {"--dpx-bits", "10", "--depth", "16"},
     "10-bit RGBA DPX, rendered in 16-bit", OIIO::TypeDesc::UINT16, "", 10, 0.5 / 1023 + 1e-6},
    {"dpx_10_of_8", "o.%04d.dpx", {"--dpx-bits", "10"}, "10-bit RGBA DPX, rendered in 8-bit",
     OIIO::TypeDesc::UINT16, "", 10, 0.5 / 1023 + 1e-6},
    {"dpx_16_of_8", "o.%04d.dpx", {"--dpx-bits", "16"}, "16-bit RGBA DPX, rendered in 8-bit",
     OIIO::TypeDesc::UINT16, "", 16, 1e-6},
};

class ImageCompressions : public ::testing::TestWithParam<ImageCase> {};

// Each compression or depth against the same render written with the
// format's defaults: the same pixels where the compression is lossless.
TEST_P(ImageCompressions, KeepThePixels)
{
    const ImageCase& c = GetParam();
    ScratchDir dir;
    // Stays empty when the case names no depth, so the reference render then uses the default as
    // the case does.
    std::vector<std::string> depth;
    // Comparing i + 1 with the size leaves room for the option's value and also copes with an
    // empty list, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < c.args.size(); ++i) {
        if (c.args[i] == "--depth") depth = {"--depth", c.args[i + 1]};
    }
    // The last dot, since the pattern has two: "o.%04d.png" gives ".png".
    const std::string ext = c.output.substr(c.output.rfind('.'));
    const std::string plain = "plain.%04d" + ext;
    // The reference has the same input, look and depth as the case, so a difference in pixels can
    // come just from the compression or the stored format.
    Result r = RunQuorvel(Join(Join({"render", kImageClip, plain, "--quiet"}, kLook), depth),
                          dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQuorvel(Join(Join({"render", kImageClip, c.output}, kLook), c.args), dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    // Storing fewer bits than were rendered is told in the summary line, not as a warning.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "wrote " + c.output + ": 3 frames, 65x48, " + c.summary + ", 24 fps\n");

    const ImageRead want = ReadImage(dir / ("plain.0001" + ext));
    const ImageRead got = ReadImage(dir / ("o.0001" + ext));
    EXPECT_EQ(got.format.basetype, c.type);
    if (!c.compression.empty()) {
        EXPECT_EQ(got.compression, c.compression);
    }
    if (c.bits) {
        EXPECT_EQ(got.bits, c.bits);
    }
    // Must stop the test on a mismatch, because the loop below indexes the expected pixels by the
    // size of the ones read.
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    std::vector<float> expected = want.pixels;
    // The reference for a half-float case is a float file, so its values need the same rounding
    // first. After that exr_half and exr_half_piz can ask for a tolerance of 0, and DWAB's
    // allowance covers its own loss alone.
    if (c.half) {
        // Rounded to half floats and back, by the library's own rule.
        std::vector<uint16_t> halves(expected.size());
        const int n = static_cast<int>(expected.size());
        ASSERT_TRUE(OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, expected.data(),
                                               OIIO::TypeDesc::HALF, halves.data(), n));
        ASSERT_TRUE(OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, halves.data(),
                                               OIIO::TypeDesc::FLOAT, expected.data(), n));
    }
    // The largest error over all samples, alpha included, so one bad sample fails the case where
    // an average could hide it.
    double worst = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        worst = std::max(worst, std::fabs(double(got.pixels[i]) - double(expected[i])));
    }
    // With a tolerance of 0 this demands equal values throughout.
    EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageCompressions, ::testing::ValuesIn(kImageCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The level is the one a PNG's size shows.
TEST(CodecChoices, PngLevelsTradeSizeForTime)
{
    ScratchDir dir;
    // The lowest and highest zlib levels: 0 stores the data without compressing it, 9 tries
    // hardest.
    for (const char* level : {"0", "9"}) {
        const Result r = RunQuorvel(
            Join({"render", kSmall, std::string("l") + level + ".%04d.png", "--quiet",
                  "--compression", level},
                 kLook),
            dir.path(), 60);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Both files hold the same frame, so if the level were ignored the sizes would be equal and
    // this strict comparison would fail.
    EXPECT_GT(fs::file_size(dir / "l0.0000.png"), fs::file_size(dir / "l9.0000.png"));
}

}  // namespace

namespace dpx {

// The ten-bit samples an RGBA DPX file holds, as ffmpeg decodes them (in
// its own layout: planes G, B, R, A), interleaved R, G, B, A.
std::vector<int> FfmpegSamples(const ScratchDir& dir, const std::string& file, int w, int h)
{
    EXPECT_EQ(Shell(dir.path(), "ffmpeg -nostdin -v error -y -i " + file + " -f rawvideo " +
                                    file + ".gbra"),
              "");
    const Bytes b = ReadFile(dir / (file + ".gbra"));
    const size_t plane = static_cast<size_t>(w) * h;
    std::vector<int> rgba(plane * 4);
    if (b.size() != plane * 8) {
        ADD_FAILURE() << file << " decodes to " << b.size() << " bytes";
        return rgba;
    }
    const int from[4] = {2, 0, 1, 3};  // R is the third plane, G the first
    for (size_t i = 0; i < plane; ++i) {
        for (int c = 0; c < 4; ++c) {
            const size_t at = 2 * (from[c] * plane + i);
            rgba[4 * i + c] = b[at] | b[at + 1] << 8;
        }
    }
    return rgba;
}

}  // namespace dpx

// A 10-bit RGBA DPX file reads back the same in quorvel and ffmpeg at every
// width, the ten-bit rounding of what was rendered: at a width of one more
// than a multiple of three each row ends with a word holding one sample,
// the last pixel's alpha, which OpenImageIO 2.4's reader leaves out (its
// last column comes back transparent); quorvel reads that word itself.
TEST(ImageFormats, TenBitDpxReadsBackTheSameEverywhere)
{
    ScratchDir dir;
    for (const int w : {99, 100, 101}) {
        SCOPED_TRACE("width " + std::to_string(w));
        const int h = 2;
        const std::string name = "w" + std::to_string(w);
        std::vector<uint16_t> in(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<uint16_t>((i * 2654435761u >> 7) | 0x100);  // no alpha 0
        }
        {
            auto out = OIIO::ImageOutput::create(name + ".png");
            ASSERT_TRUE(out);
            OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT16);
            spec.attribute("oiio:UnassociatedAlpha", 1);
            ASSERT_TRUE(out->open(dir / (name + ".png"), spec));
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, in.data()));
            ASSERT_TRUE(out->close());
        }
        const std::vector<std::string> neutral = {"--frame-delay", "0",  "--pixel-size", "1",
                                                  "--rgb-shift",   "0",  "--vertical-jitter", "0",
                                                  "--scanline-opacity", "0", "--depth", "16"};
        Result r = RunQuorvel(Join({"render", name + ".png", name + ".%d.dpx", "--dpx-bits", "10"},
                                   neutral),
                              dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string dpx = name + ".0.dpx";
        r = RunQuorvel(Join({"render", dpx, name + ".%d.raw"}, neutral), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int> ten = dpx::FfmpegSamples(dir, dpx, w, h);
        const Bytes back = ReadFile(dir / (name + ".0.raw"));
        ASSERT_EQ(back.size(), in.size() * 2);
        for (size_t i = 0; i < in.size(); ++i) {
            // What the render held, rounded to ten bits.
            const uint16_t host = quorvel::File16ToHost16(in[i]);
            const int want = quorvel::File16ToFile10(quorvel::Host16ToFile16(host)) >> 6;
            ASSERT_EQ(ten[i], want) << "ffmpeg, sample " << i;
            const size_t at = 2 * (i / 4 * 4 + (i % 4 == 3 ? 0 : i % 4 + 1));  // A, R, G, B
            const int v = back[at] | back[at + 1] << 8;
            ASSERT_EQ(v, quorvel::File16ToHost16(static_cast<uint16_t>(want << 6 | want >> 4)))
                << "quorvel, sample " << i;
        }
    }
}
