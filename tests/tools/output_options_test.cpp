// The output options' values and rules, in process: what each option takes,
// what each extension holds and which option fits which codec or format,
// and (with FFmpeg) the video format chosen for each extension, depth and
// choice, including for an FFmpeg that lacks an encoder or a depth.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/quorvel/render_job/output_option_values.h"
#include "tools/quorvel/write/output_options.h"
#ifdef QUORVEL_HAVE_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/quorvel/ffmpeg/hdr_metadata.h"
#include "tools/quorvel/write/video_format.h"
#endif

namespace {

using quorvel::OutputOptions;

// Options as the command line gives them: {"--codec", "hevc", "--half"}.
OutputOptions Options(const std::vector<std::string>& args)
{
    OutputOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        // Dropping the two dashes turns "--codec" into "codec", the form the option functions
        // take. The dashes themselves are not checked, and substr throws std::out_of_range for an
        // argument shorter than two characters, so a list must name options in full.
        const std::string name = args[i].substr(2);
        std::string error;
        // A non-null pointer leads to the bool inside `o`, and such an option uses up one
        // argument; the others use two. For {"--compression", "piz", "--half"}, "piz" is read with
        // "--compression", the loop moves on to index 2, and "--half" sets its flag there.
        if (bool* flag = quorvel::OutputFlag(name, &o)) {
            *flag = true;
            continue;
        }
        // An ASSERT would not compile here, since GoogleTest's fatal checks return without a value
        // and this function returns one. A bad name is therefore reported and the reading goes on.
        EXPECT_TRUE(quorvel::IsOutputOption(name)) << name;
        // The increment moves on to the value, so the loop's own step then lands on the next
        // option. at() throws when a list ends without the value, instead of reading past its end.
        EXPECT_TRUE(quorvel::SetOutputOption(name, args.at(++i), &o, &error)) << error;
    }
    return o;
}

// Setting every option on one object also shows that no later option disturbs an earlier one.
// Codec and profile names given in capitals are stored in lower case, which lets later comparisons
// use one spelling.
TEST(OutputOptions, ValuesAreReadInTheUsualSpellings)
{
    OutputOptions o = Options({"--codec", "HEVC", "--crf", "23.5", "--preset", "slow", "--bitrate",
                               "2500k", "--profile", "HQX", "--pix-fmt", "yuv420p10le",
                               "--compression", "dwab", "--dpx-bits", "10"});
    EXPECT_EQ(o.codec, "hevc");
    // Exact comparison of a fraction works because 23.5 is 47/2, which binary floating point holds
    // without rounding. A value such as 23.4 would not have that guarantee.
    EXPECT_EQ(o.crf, 23.5);
    EXPECT_EQ(o.preset, "slow");
    EXPECT_EQ(o.bitrate, 2500000);
    EXPECT_EQ(o.profile, "hqx");
    EXPECT_EQ(o.pix_fmt, "yuv420p10le");
    EXPECT_EQ(o.compression, "dwab");
    EXPECT_EQ(o.dpx_bits, 10);
    // The suffixes are powers of ten, not of 1024: 1.5M is 1.5 x 1,000,000 = 1,500,000 bits. A
    // number without a suffix is already in bits.
    const struct {
        std::string text;
        int64_t bits;
    } rates[] = {{"8M", 8000000}, {"1.5M", 1500000}, {"800000", 800000}, {"2G", 2000000000}};
    for (const auto& r : rates) EXPECT_EQ(Options({"--bitrate", r.text}).bitrate, r.bits) << r.text;
    // Zero is a real CRF, the best end of the range, so it must be accepted; a bitrate of 0 is
    // refused in the next test.
    EXPECT_EQ(Options({"--crf", "0"}).crf, 0);
    // Compression stays text because one option carries both PNG levels and names such as "dwab".
    // Whether the value suits the output is settled later, by CheckOutputOptions.
    EXPECT_EQ(Options({"--compression", "0"}).compression, "0");
}

TEST(OutputOptions, MalformedValuesAreRefusedWithTheChoices)
{
    const struct {
        std::string name, value, choices;
    } cases[] = {
        {"codec", "vp9", "prores, h264, hevc, dnxhr or ffv1"},
        {"codec", "", "prores, h264, hevc, dnxhr or ffv1"},
        {"crf", "18x", "0, best, to 51"},
        {"crf", "0x10", "0, best, to 51"},
        {"crf", "1e1", "0, best, to 51"},
        {"crf", "nan", "0, best, to 51"},
        {"crf", "", "0, best, to 51"},
        {"preset", "turbo", "ultrafast, superfast"},
        {"bitrate", "8X", "such as 8M"},
        {"bitrate", "M", "such as 8M"},
        {"bitrate", "1e6", "such as 8M"},
        {"profile", "422", "ProRes: proxy, lt, standard, hq, 4444 or 4444xq; DNxHR: lb, sq, hq"},
        {"pix-fmt", "yuv 420p", "such as yuv420p"},
        {"pix-fmt", "", "such as yuv420p"},
        {"compression", "10", "0-9 for PNG; none, lzw or zip for TIFF"},
        {"compression", "b44", "dwaa or dwab for OpenEXR"},
        {"compression", "zip:4", "for OpenEXR"},
        {"dpx-bits", "12", "10 or 16"},
        {"dpx-bits", "8", "10 or 16"},
    };
    for (const auto& c : cases) {
        OutputOptions o;
        std::string error;
        EXPECT_FALSE(quorvel::SetOutputOption(c.name, c.value, &o, &error)) << c.name << c.value;
        EXPECT_EQ(error.rfind("malformed value '" + c.value + "' for --" + c.name, 0), 0u) << error;
        EXPECT_NE(error.find(c.choices), std::string::npos) << error;
    }
}

// Numbers in the options' grammar that are out of range say the range.
TEST(OutputOptions, ValuesOutOfRangeAreRefusedWithTheRange)
{
    const struct {
        std::string name, value, error;
    } cases[] = {
        {"crf", "-1", "--crf -1 is outside 0 (best) to 51 (smallest)"},
        {"crf", "52", "--crf 52 is outside 0 (best) to 51 (smallest)"},
        {"bitrate", "0", "--bitrate 0 is outside 10k to 100G bits per second"},
        {"bitrate", "5k", "--bitrate 5k is outside 10k to 100G bits per second"},
        {"bitrate", "-8M", "--bitrate -8M is outside 10k to 100G bits per second"},
        {"bitrate", "200G", "--bitrate 200G is outside 10k to 100G bits per second"},
    };
    for (const auto& c : cases) {
        OutputOptions o;
        std::string error;
        EXPECT_FALSE(quorvel::SetOutputOption(c.name, c.value, &o, &error)) << c.name << c.value;
        EXPECT_EQ(error, c.error);
    }
}

// What each output takes: "" for yes, else the start of the one line.
TEST(OutputOptions, EachOutputTakesTheOptionsThatFitIt)
{
    // Several refusals turn on the default codec and profile. Plain .mov means ProRes 4444, so
    // yuv422p10le is refused there until a 422 profile is named. DNxHR without a profile accepts
    // yuv422p10le, which the format test below shows becoming HQX, but refuses yuv444p10le until
    // --profile 444 is given.
    const struct {
        std::string output;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"out.mp4", {}, ""},
        {"out.mp4", {"--codec", "hevc", "--crf", "20", "--preset", "fast"}, ""},
        {"out.mov", {"--codec", "h264", "--bitrate", "8M", "--pix-fmt", "yuv422p10le"}, ""},
        {"out.mov", {"--profile", "hq"}, ""},
        {"out.mov", {"--profile", "4444xq", "--pix-fmt", "yuv444p10le"}, ""},
        {"out.mov", {"--codec", "dnxhr", "--profile", "444"}, ""},
        {"out.mov", {"--codec", "dnxhr", "--pix-fmt", "yuv422p10le"}, ""},
        {"out.mkv", {"--codec", "ffv1", "--pix-fmt", "gbrp10le"}, ""},
        {"out.%04d.png", {"--compression", "0"}, ""},
        {"out.%04d.tiff", {"--compression", "lzw"}, ""},
        {"out.%04d.exr", {"--compression", "piz", "--half"}, ""},
        {"out.%04d.dpx", {"--dpx-bits", "10"}, ""},

        {"out.mp4", {"--codec", "prores"},
         "cannot write out.mp4: .mp4 holds h264 or hevc, not prores (prores goes in .mov)"},
        {"out.mkv", {"--codec", "dnxhr"},
         "cannot write out.mkv: .mkv holds ffv1, h264 or hevc, not dnxhr (dnxhr goes in .mov)"},
        {"out.mov", {"--codec", "ffv1"},
         "cannot write out.mov: .mov holds prores, h264, hevc or dnxhr, not ffv1 (ffv1 goes in "
         ".mkv)"},
        {"out.%04d.png", {"--codec", "h264"}, "--codec is for video outputs (.mp4, .mov, .mkv)"},
        {"out.%04d.exr", {"--crf", "18"}, "--crf is for video outputs"},
        {"out.%04d.raw", {"--pix-fmt", "yuv420p"}, "--pix-fmt is for video outputs"},
        {"out.mov", {"--crf", "18"},
         "--crf is for h264 and hevc (.mov is written as ProRes; add --codec h264 or --codec "
         "hevc)"},
        {"out.mkv", {"--bitrate", "8M"}, "--bitrate is for h264 and hevc (.mkv is written as FFV1"},
        {"out.mov", {"--codec", "dnxhr", "--preset", "slow"}, "--preset is for h264 and hevc"},
        {"out.mp4", {"--crf", "18", "--bitrate", "8M"}, "--crf and --bitrate are two ways"},
        {"out.mp4", {"--profile", "hq"},
         "--profile is for prores and dnxhr (.mp4 is written as H.264; its profile follows "
         "--pix-fmt)"},
        {"out.mkv", {"--profile", "hq"}, "--profile is for prores and dnxhr (.mkv is written as FFV1)"},
        {"out.mov", {"--codec", "dnxhr", "--profile", "4444"},
         "DNxHR has no profile 4444 (lb, sq, hq, hqx or 444)"},
        {"out.mov", {"--profile", "hqx"},
         "ProRes has no profile hqx (proxy, lt, standard, hq, 4444 or 4444xq)"},
        {"out.mov", {"--pix-fmt", "yuv422p10le"},
         "cannot write out.mov: ProRes 4444 is coded from yuva444p10le or yuv444p10le, not "
         "yuv422p10le (--profile proxy, lt, standard or hq takes it)"},
        {"out.mov", {"--profile", "hq", "--pix-fmt", "yuv420p"},
         "cannot write out.mov: ProRes 422 HQ is coded from yuv422p10le, not yuv420p"},
        {"out.mov", {"--codec", "dnxhr", "--pix-fmt", "yuv444p10le"},
         "cannot write out.mov: DNxHR HQ is coded from yuv422p, not yuv444p10le (--profile 444 "
         "takes it)"},
        {"out.mkv", {"--compression", "5"}, "--compression is for image outputs (.png, .tif, .exr), not .mkv"},
        {"out.mp4", {"--half"}, "--half is for image outputs (.exr), not .mp4"},
        {"out.mov", {"--dpx-bits", "10"}, "--dpx-bits is for image outputs (.dpx), not .mov"},
        {"out.%d.png", {"--compression", "lzw"}, "PNG has no compression lzw (a level from 0 to 9)"},
        {"out.%d.tif", {"--compression", "5"}, "TIFF has no compression 5 (none, lzw or zip)"},
        {"out.%d.exr", {"--compression", "lzw"},
         "OpenEXR has no compression lzw (none, zip, zips, piz, dwaa or dwab)"},
        {"out.%d.dpx", {"--compression", "zip"}, "--compression is for .png, .tif and .exr outputs, not .dpx"},
        {"out.%d.raw", {"--compression", "1"}, "--compression is for .png, .tif and .exr outputs, not .raw"},
        {"out.%d.tif", {"--half"}, "--half is for .exr outputs, not .tif"},
        {"out.%d.exr", {"--dpx-bits", "16"}, "--dpx-bits is for .dpx outputs, not .exr"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Options makes its own checks, so a misspelt option or a malformed value in a row is
        // reported as such, apart from the verdict on the combination.
        const bool ok = quorvel::CheckOutputOptions(c.output, Options(c.args), &error);
        EXPECT_EQ(ok, c.error.empty()) << c.output << ": " << error;
        // The expected text is a prefix, which lets long messages be cut short in the table. For
        // an accepted row it is empty and matches anything, so the check of `ok` above decides
        // those rows.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.output;
        // This looks at the whole message, including the tail that the prefix comparison leaves
        // out.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Every codec the help and the errors name is one the containers hold, and
// every container's default comes first.
TEST(OutputOptions, ContainersHoldTheirCodecsDefaultFirst)
{
    // The names are listed in the order CodecsFor must return them, so swapping two codecs fails
    // the test even if the set is the same. The last two rows stand for an image and for a name
    // without an extension: both hold no codec.
    const struct {
        std::string ext, codecs;
    } cases[] = {{".mp4", "h264 hevc"},
                 {".mov", "prores h264 hevc dnxhr"},
                 {".mkv", "ffv1 h264 hevc"},
                 {".png", ""},
                 {"", ""}};
    for (const auto& c : cases) {
        std::string names;
        for (const quorvel::VideoCodec* codec : quorvel::CodecsFor(c.ext)) {
            names += (names.empty() ? "" : " ") + std::string(codec->name);
        }
        EXPECT_EQ(names, c.codecs) << c.ext;
        const quorvel::VideoCodec* chosen = quorvel::ChosenCodec(c.ext, {});
        // The default is the text before the first space: "h264 hevc" gives "h264". With no space,
        // find returns npos and substr takes everything, so the empty rows expect "", which is
        // what a null codec is turned into.
        EXPECT_EQ(chosen ? chosen->name : std::string(), c.codecs.substr(0, c.codecs.find(' ')));
    }
}

#ifdef QUORVEL_HAVE_FFMPEG

// This FFmpeg with some encoders hidden and, where asked, x264 and x265
// built for 8 bits only.
class LimitedEncoders : public quorvel::EncoderSupport {
public:
    LimitedEncoders(std::set<std::string> hidden, bool eight_bit_only)
        : hidden_(std::move(hidden)), eight_bit_only_(eight_bit_only)
    {
    }
    bool Has(const std::string& encoder) const override
    {
        return !hidden_.count(encoder) && quorvel::InstalledEncoders().Has(encoder);
    }
    std::vector<std::string> PixelFormats(const std::string& encoder) const override
    {
        return quorvel::InstalledEncoders().PixelFormats(encoder);
    }
    bool Opens(const std::string& encoder, const std::string& pix_fmt) const override
    {
        if (eight_bit_only_ && pix_fmt.find("10") != std::string::npos) return false;
        return quorvel::InstalledEncoders().Opens(encoder, pix_fmt);
    }
    bool OpensAt(const std::string& encoder, const std::string& pix_fmt, const std::string& preset,
                 int width, int height) const override
    {
        return quorvel::InstalledEncoders().OpensAt(encoder, pix_fmt, preset, width, height);
    }

private:
    std::set<std::string> hidden_;
    bool eight_bit_only_;
};

// The default size is exactly the DNxHR minimum of 256x120 and even both ways, so rows that leave
// it alone are not refused for their size. The caller fills in the options.
quorvel::OutputInfo Info(ohost::Depth depth, bool alpha, A_long w = 256, A_long h = 120)
{
    quorvel::OutputInfo info;
    info.width = w;
    info.height = h;
    info.depth = depth;
    info.input_alpha = alpha;
    return info;
}

constexpr auto k8 = ohost::Depth::k8;
constexpr auto k16 = ohost::Depth::k16;
constexpr auto kFloat = ohost::Depth::kFloat;

// The choice for each extension, depth and option; the warnings said
// before rendering, by their first words.
TEST(VideoFormat, DepthChromaAndAlphaFollowTheRenderAndTheOptions)
{
    // These must be declared before the table and outlive the loop, since the rows hold their
    // addresses.
    const LimitedEncoders all({}, false), eight_bit({}, true);
    // A warning marks a loss the user may not expect. Float to .mp4 falls back to yuv420p with a
    // warning when 10-bit does not open, but an explicit --pix-fmt yuv420p gives none. Likewise,
    // lost alpha is silent in .mp4, whose codecs hold none, and is mentioned in .mov and .mkv,
    // whose defaults would have kept it.
    const struct {
        std::string output;
        ohost::Depth depth;
        bool alpha;
        std::vector<std::string> args;
        const quorvel::EncoderSupport* ffmpeg;
        std::string pix_fmt, describe, warning;
    } cases[] = {
        {"out.mp4", k8, true, {}, &all, "yuv420p", "8-bit 4:2:0 H.264", ""},
        {"out.mp4", k16, false, {}, &all, "yuv420p10le", "10-bit 4:2:0 H.264", ""},
        {"out.mp4", kFloat, false, {}, &eight_bit, "yuv420p", "8-bit 4:2:0 H.264",
         "out.mp4 is 8-bit: this FFmpeg's libx264 codes no 10-bit video"},
        {"out.mp4", k16, false, {"--pix-fmt", "yuv420p"}, &all, "yuv420p", "8-bit 4:2:0 H.264", ""},
        {"out.mp4", k8, false, {"--pix-fmt", "yuv444p"}, &all, "yuv444p", "8-bit 4:4:4 H.264", ""},
        {"out.mp4", k16, true, {"--codec", "hevc"}, &all, "yuv420p10le", "10-bit 4:2:0 HEVC", ""},
        {"out.mkv", k16, false, {"--codec", "hevc"}, &eight_bit, "yuv420p", "8-bit 4:2:0 HEVC",
         "out.mkv is 8-bit: this FFmpeg's libx265 codes no 10-bit video"},
        {"out.mov", k8, true, {}, &all, "yuva444p10le", "10-bit 4:4:4 ProRes 4444 with alpha", ""},
        {"out.mov", kFloat, true, {"--profile", "4444xq"}, &eight_bit, "yuva444p10le",
         "10-bit 4:4:4 ProRes 4444 XQ with alpha", ""},
        {"out.mov", k16, true, {"--profile", "hq"}, &all, "yuv422p10le",
         "10-bit 4:2:2 ProRes 422 HQ",
         "the input's alpha is not written: ProRes 422 HQ holds none (ProRes 4444, .mov's "
         "default, keeps it)"},
        {"out.mov", k8, true, {"--pix-fmt", "yuv444p10le"}, &all, "yuv444p10le",
         "10-bit 4:4:4 ProRes 4444", "the input's alpha is not written"},
        {"out.mov", k8, false, {"--codec", "dnxhr"}, &all, "yuv422p", "8-bit 4:2:2 DNxHR HQ", ""},
        {"out.mov", k16, false, {"--codec", "dnxhr"}, &all, "yuv422p10le",
         "10-bit 4:2:2 DNxHR HQX", ""},
        {"out.mov", k8, false, {"--codec", "dnxhr", "--pix-fmt", "yuv422p10le"}, &all,
         "yuv422p10le", "10-bit 4:2:2 DNxHR HQX", ""},
        {"out.mov", k16, false, {"--codec", "dnxhr", "--profile", "sq"}, &all, "yuv422p",
         "8-bit 4:2:2 DNxHR SQ",
         "out.mov is 8-bit: DNxHR SQ holds 8 bits (the render is 16-bit); --profile hqx or 444 "
         "keeps 10"},
        {"out.mov", kFloat, false, {"--codec", "dnxhr", "--profile", "444"}, &all, "yuv444p10le",
         "10-bit 4:4:4 DNxHR 444", ""},
        {"out.mov", k16, false, {"--codec", "dnxhr", "--profile", "444", "--pix-fmt", "gbrp10le"},
         &all, "gbrp10le", "10-bit RGB DNxHR 444", ""},
        {"out.mov", k8, true, {"--codec", "h264"}, &all, "yuv420p", "8-bit 4:2:0 H.264",
         "the input's alpha is not written: H.264 holds none (ProRes 4444, .mov's default, keeps "
         "it)"},
        {"out.mkv", k8, true, {}, &all, "bgra", "8-bit RGBA FFV1 (lossless)", ""},
        {"out.mkv", kFloat, true, {}, &all, "rgba64le", "16-bit RGBA FFV1 (lossless)", ""},
        {"out.mkv", k16, false, {"--pix-fmt", "yuv444p10le"}, &all, "yuv444p10le",
         "10-bit 4:4:4 FFV1", ""},
        {"out.mkv", k8, true, {"--codec", "h264"}, &all, "yuv420p", "8-bit 4:2:0 H.264",
         "the input's alpha is not written: H.264 holds none (FFV1, .mkv's default, keeps it)"},
    };
    for (const auto& c : cases) {
        quorvel::OutputInfo info = Info(c.depth, c.alpha);
        info.options = Options(c.args);
        quorvel::VideoFormat format;
        std::string error;
        // A fatal check, because `format` means nothing after a refusal. It ends the whole test,
        // so the rows after a failing one are not run.
        ASSERT_TRUE(quorvel::ChooseVideoFormat(c.output, info, *c.ffmpeg, &format, &error))
            << c.output << ": " << error;
        EXPECT_EQ(format.pix_fmt, c.pix_fmt) << c.describe;
        EXPECT_EQ(format.Describe(), c.describe);
        if (c.warning.empty()) {
            // The streamed text is evaluated only when the check fails, and then there is at least
            // one warning, so index 0 exists.
            EXPECT_TRUE(format.warnings.empty()) << c.describe << ": " << format.warnings[0];
        } else {
            // Requiring exactly one warning catches a second, unexpected one and makes the index
            // below valid.
            ASSERT_EQ(format.warnings.size(), 1u) << c.describe;
            EXPECT_EQ(format.warnings[0].substr(0, c.warning.size()), c.warning);
        }
    }
}

// Refused before anything is opened, with one line naming what would work.
TEST(VideoFormat, WhatCannotBeWrittenIsRefusedWithWhatWould)
{
    const LimitedEncoders all({}, false), eight_bit({}, true);
    const LimitedEncoders no_x265({"libx265"}, false), no_prores({"prores_ks"}, false);
    const LimitedEncoders nothing_for_mp4({"libx264", "libx265"}, false);
    const struct {
        std::string output;
        std::vector<std::string> args;
        A_long w, h;
        const quorvel::EncoderSupport* ffmpeg;
        std::string error;
    } cases[] = {
        {"out.mp4", {"--codec", "hevc"}, 64, 48, &no_x265,
         "cannot write out.mp4: this FFmpeg has no HEVC encoder (libx265); .mp4 can be written "
         "as h264"},
        {"out.mov", {}, 64, 48, &no_prores,
         "cannot write out.mov: this FFmpeg has no ProRes encoder (prores_ks); .mov can be "
         "written as h264, hevc or dnxhr (--codec)"},
        {"out.mp4", {}, 64, 48, &nothing_for_mp4,
         "cannot write out.mp4: this FFmpeg has no H.264 encoder (libx264), nor any other for "
         ".mp4"},
        {"out.mp4", {"--pix-fmt", "rgb24"}, 64, 48, &all,
         "cannot write out.mp4: H.264 (libx264) takes yuv420p, "},
        {"out.mp4", {"--pix-fmt", "nosuch"}, 64, 48, &all,
         "cannot write out.mp4: FFmpeg knows no pixel format nosuch"},
        {"out.mp4", {"--pix-fmt", "yuv420p10le"}, 64, 48, &eight_bit,
         "cannot write out.mp4: this FFmpeg's libx264 does not code yuv420p10le"},
        {"out.mkv", {"--pix-fmt", "yuv420p"}, 63, 47, &all, ""},  // FFV1 codes any size
        {"out.mp4", {}, 63, 47, &all,
         "cannot write out.mp4: H.264 at 4:2:0 needs an even width and height (this is 63x47); "
         "add --pix-fmt yuv444p, or write .mov or .mkv"},
        {"out.mov", {"--codec", "hevc", "--pix-fmt", "yuv422p"}, 64, 47, &all, ""},
        {"out.mov", {"--codec", "hevc", "--pix-fmt", "yuv422p"}, 63, 48, &all,
         "cannot write out.mov: HEVC at 4:2:2 needs an even width (this is 63x48)"},
        {"out.mp4", {"--pix-fmt", "yuv444p"}, 63, 47, &all, ""},
        {"out.mov", {"--codec", "dnxhr"}, 255, 120, &all,
         "cannot write out.mov: DNxHR needs at least 256x120 (this is 255x120); write ProRes "
         "(.mov's default) instead"},
        // x265's smallest picture, asked of the library at the preset.
        {"out.mp4", {"--codec", "hevc"}, 8, 8, &all,
         "cannot write out.mp4: HEVC needs at least 16x16 (this is 8x8); write H.264 (.mp4's "
         "default) instead"},
        {"out.mkv", {"--codec", "hevc"}, 64, 8, &all,
         "cannot write out.mkv: HEVC needs at least 16x16 (this is 64x8); write H.264 (--codec "
         "h264) instead"},
        {"out.mov", {"--codec", "hevc", "--preset", "placebo"}, 16, 16, &all,
         "cannot write out.mov: HEVC at --preset placebo needs at least 32x32 (this is 16x16); "
         "write H.264 (--codec h264) instead"},
        {"out.mp4", {"--codec", "hevc"}, 16, 16, &all, ""},
        {"out.mp4", {}, 2, 2, &all, ""},
    };
    for (const auto& c : cases) {
        quorvel::OutputInfo info = Info(k8, false, c.w, c.h);
        info.options = Options(c.args);
        quorvel::VideoFormat format;
        std::string error;
        const bool ok = quorvel::ChooseVideoFormat(c.output, info, *c.ffmpeg, &format, &error);
        EXPECT_EQ(ok, c.error.empty()) << c.output << ": " << error;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The installed FFmpeg as the tests here assume it (Debian's): x264 and
// x265 with 10-bit, ProRes, DNxHR and FFV1.
TEST(VideoFormat, TheInstalledFfmpegOffersEveryCodec)
{
    const quorvel::EncoderSupport& ffmpeg = quorvel::InstalledEncoders();
    for (const char* encoder : {"libx264", "libx265", "prores_ks", "dnxhd", "ffv1"}) {
        EXPECT_TRUE(ffmpeg.Has(encoder)) << encoder;
    }
    EXPECT_TRUE(ffmpeg.Opens("libx264", "yuv420p10le"));
    EXPECT_TRUE(ffmpeg.Opens("libx265", "yuv420p10le"));
    EXPECT_FALSE(ffmpeg.Has("no-such-encoder"));
}

// HDR10's metadata as the encoders and muxers take it: x265's and x264's
// options say a mastering display only whole (each library refuses half
// of one), and a stream's side data reads back as it was written, to the
// unit, whatever of it there is.
TEST(HdrMetadata, ReachesTheEncodersAndTheContainerWhole)
{
    quorvel::VideoTags whole;
    whole.mastering = {true, true, {{35400, 14600}, {8500, 39850}, {6550, 2300}}, {15635, 16450},
                       40000000, 1};
    whole.light = {true, 4000, 1200};
    quorvel::VideoTags primaries_only, light_only, none;
    primaries_only.mastering = whole.mastering;
    primaries_only.mastering.has_luminance = false;
    primaries_only.mastering.max_luminance = primaries_only.mastering.min_luminance = 0;
    light_only.light = whole.light;
    const struct {
        const char* name;
        const quorvel::VideoTags& tags;
        const char* x265;
        const char* x264;
    } cases[] = {
        {"whole", whole,
         ":master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1)"
         ":max-cll=4000,1200",
         ":mastering-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)"
         "L(40000000,1):cll=4000,1200"},
        {"primaries only", primaries_only, "", ""},
        {"light only", light_only, ":max-cll=4000,1200", ":cll=4000,1200"},
        {"none", none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvel::X265HdrParams(c.tags), c.x265);
        EXPECT_EQ(quorvel::X264HdrParams(c.tags), c.x264);
        AVFormatContext* muxer = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, "mov", nullptr), 0);
        AVStream* stream = avformat_new_stream(muxer, nullptr);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(quorvel::AddStreamHdr(c.tags, stream));
        quorvel::VideoTags back;
        const bool said = c.tags.mastering.Said() || c.tags.light.said;
        EXPECT_EQ(quorvel::ReadStreamHdr(stream, &back), said);
        avformat_free_context(muxer);
        const quorvel::MasteringDisplay &m = back.mastering, &want = c.tags.mastering;
        EXPECT_EQ(m.has_primaries, want.has_primaries);
        EXPECT_EQ(m.has_luminance, want.has_luminance);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m.primaries[i][0], want.primaries[i][0]);
            EXPECT_EQ(m.primaries[i][1], want.primaries[i][1]);
        }
        EXPECT_EQ(m.white[0], want.white[0]);
        EXPECT_EQ(m.white[1], want.white[1]);
        EXPECT_EQ(m.max_luminance, want.max_luminance);
        EXPECT_EQ(m.min_luminance, want.min_luminance);
        EXPECT_EQ(back.light.said, c.tags.light.said);
        EXPECT_EQ(back.light.max_cll, c.tags.light.max_cll);
        EXPECT_EQ(back.light.max_fall, c.tags.light.max_fall);
    }
}

#endif  // QUORVEL_HAVE_FFMPEG

}  // namespace
