// The picture's geometry as a player shows it: footage turned for display
// (phones) is turned upright before the effect, and a pixel aspect ratio
// (anamorphic footage) goes on to every output that can say it.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/tools/footage_support.h"

namespace {

using namespace tool_tests;

// Six frames of an upright picture, stored losslessly (PNG in QuickTime).
const char kUpright[] = "-f lavfi -i testsrc2=size=160x90:rate=24 -frames:v 6 -c:v png ";

struct Turn {
    const char* name;
    double degrees;  // as av_display_rotation_set takes it (ffprobe shows the opposite sign)
    bool mirror;     // left to right
    const char* stored;  // the filter that makes the stored picture from the upright one
};

// A phone held upright stores its picture turned a quarter clockwise and
// says "rotate=90" (-90 here).
const Turn kTurns[] = {
    {"r90", -90, false, "transpose=clock"},
    {"r180", 180, false, "hflip,vflip"},
    {"r270", 90, false, "transpose=cclock"},
    {"mirror", 0, true, "hflip"},
    {"r90mirror", -90, true, "transpose=clock_flip"},
    {"r180mirror", 180, true, "vflip"},
};

// Whether ffprobe finds a display matrix on the file's video.
bool HasDisplayMatrix(const ScratchDir& dir, const std::string& file)
{
    return Shell(dir.path(), "ffprobe -v error -show_streams " + Quote(file)).find("Display Matrix") !=
           std::string::npos;
}

TEST(Orientation, FootageIsTurnedUprightBeforeTheEffect)
{
    ScratchDir dir;
    FFMPEG(dir, std::string(kUpright) + "upright.mov");
    const auto upright = ReadAll(dir / "upright.mov");
    ASSERT_EQ(upright.size(), 6u);
    const std::string upright_md5 = Shell(
        dir.path(), "ffmpeg -nostdin -v error -i upright.mov -f rawvideo -pix_fmt rgb24 - | md5sum");
    const std::vector<std::string> look = {"--scanline-opacity", "100", "--vertical-jitter", "3",
                                           "--quiet"};
    auto render = [&](const std::string& in, const std::string& out) {
        std::vector<std::string> args = {"render", in, out};
        args.insert(args.end(), look.begin(), look.end());
        return RunQuorvel(args, dir.path());
    };
    ASSERT_EQ(render("upright.mov", "upright.out.mkv").status, 0);
    const auto upright_out = ReadAll(dir / "upright.out.mkv");

    for (const Turn& t : kTurns) {
        SCOPED_TRACE(t.name);
        const std::string stored = std::string(t.name) + ".stored.mov";
        const std::string tagged = std::string(t.name) + ".mov";
        FFMPEG(dir, std::string(kUpright) + "-vf " + t.stored + " " + stored);
        ASSERT_TRUE(RemuxWithDisplayMatrix(dir / stored, dir / tagged, t.degrees, t.mirror));
        // ffmpeg's own player-like decoding shows the upright picture: the
        // table above is right.
        EXPECT_EQ(Shell(dir.path(), "ffmpeg -nostdin -v error -i " + tagged +
                                        " -f rawvideo -pix_fmt rgb24 - | md5sum"),
                  upright_md5);

        // Read upright.
        const auto frames = ReadAll(dir / tagged);
        ASSERT_EQ(frames.size(), upright.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k]->width(), 160);
            EXPECT_TRUE(frames[k]->SamePixels(*upright[k])) << "frame " << k;
        }
        // Rendered upright: the scanlines run across the picture shown.
        const std::string out = std::string(t.name) + ".out.mkv";
        const Result r = render(tagged, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto rendered = ReadAll(dir / out);
        ASSERT_EQ(rendered.size(), upright_out.size());
        for (size_t k = 0; k < rendered.size(); ++k) {
            EXPECT_TRUE(rendered[k]->SamePixels(*upright_out[k])) << "frame " << k;
        }
    }

    // Written upright, with nothing left to turn, whatever the output.
    for (const char* ext : {".mp4", ".mov"}) {
        const std::string video = std::string("r90.out") + ext;
        ASSERT_EQ(render("r90.mov", video).status, 0);
        EXPECT_EQ(Probe(dir, video, "v", "stream=width,height"), "160\n90\n");
        EXPECT_FALSE(HasDisplayMatrix(dir, video));
    }
    ASSERT_EQ(render("upright.mov", "upright.%d.png").status, 0);
    ASSERT_EQ(render("r90.mov", "r90.%d.png").status, 0);
    for (int n = 0; n < 6; ++n) {
        const std::string name = "r90." + std::to_string(n) + ".png";
        EXPECT_TRUE(ReadFile(dir / name) == ReadFile(dir / ("upright." + std::to_string(n) + ".png")))
            << name;
    }
}

// A turn that is not a quarter: said in one line, rendered as stored.
TEST(Orientation, AnOddTurnIsSaid)
{
    ScratchDir dir;
    FFMPEG(dir, std::string(kUpright) + "upright.mov");
    ASSERT_TRUE(RemuxWithDisplayMatrix(dir / "upright.mov", dir / "skew.mov", 30, false));
    const Result r = RunQuorvel({"render", "skew.mov", "out.mkv", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: warning: skew.mov is turned 30 degrees clockwise for display; only quarter "
              "turns are applied, so it is rendered as stored\n");
    EXPECT_EQ(Probe(dir, "out.mkv", "v", "stream=width,height"), "160\n90\n");
}

// ---- Pixel aspect ratio ----

float PixelAspectOf(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path;
    // A file that says nothing has square pixels.
    return in ? in->spec().get_float_attribute("PixelAspectRatio", 1.0f) : -1.0f;
}

TEST(PixelAspect, GoesToEveryOutputThatCanSayIt)
{
    ScratchDir dir;
    const std::vector<std::string> all = {".mp4", ".mov", ".mkv", ".exr", ".dpx", ".tif", ".png"};
    const struct {
        const char* input;
        const char* make;
        const char* sar;  // as ffprobe writes it
        float ratio;
        std::vector<std::string> outputs;
    } cases[] = {
        {"ntsc.mp4", "-vf setsar=10/11 -c:v libx264 -pix_fmt yuv420p", "10:11", 10.0f / 11.0f,
         all},
        {"wide.mov", "-vf setsar=32/27 -c:v prores_ks", "32:27", 32.0f / 27.0f,
         {".mkv", ".exr", ".dpx"}},
        // Square pixels: said as such, or not at all.
        {"square.mkv", "-c:v ffv1", "1:1", 1.0f, {".mp4", ".tif", ".png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        FFMPEG(dir, std::string("-f lavfi -i testsrc2=size=160x90:rate=24 -frames:v 3 ") + c.make +
                        " " + c.input);
        ASSERT_EQ(Probe(dir, c.input, "v", "stream=sample_aspect_ratio"), std::string(c.sar) + "\n");
        const std::string base = std::string(c.input).substr(0, std::string(c.input).find('.'));
        for (const std::string& ext : c.outputs) {
            SCOPED_TRACE(ext);
            const bool video = ext == ".mp4" || ext == ".mov" || ext == ".mkv";
            const std::string out = base + (video ? ".out" : ".%d") + ext;
            const Result r = RunQuorvel({"render", c.input, out, "--quiet"}, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            if (video) {
                EXPECT_EQ(Probe(dir, out, "v", "stream=sample_aspect_ratio"),
                          std::string(c.sar) + "\n");
                continue;
            }
            EXPECT_NEAR(PixelAspectOf(dir / (base + ".0" + ext)), c.ratio, 1e-5f);
            // And back in from the sequence.
            if (ext == ".exr" || ext == ".dpx") {
                const std::string again = base + ext + ".mov";
                ASSERT_EQ(RunQuorvel({"render", out, again, "--quiet"}, dir.path()).status, 0);
                EXPECT_EQ(Probe(dir, again, "v", "stream=sample_aspect_ratio"),
                          std::string(c.sar) + "\n");
            }
        }
    }
}

// Turned a quarter, the pixels' width and height trade places.
TEST(PixelAspect, TurnsWithThePicture)
{
    ScratchDir dir;
    FFMPEG(dir, "-f lavfi -i testsrc2=size=90x160:rate=24 -frames:v 3 -vf setsar=10/11 "
                "-c:v libx264 -pix_fmt yuv420p stored.mp4");
    FFMPEG(dir, "-i stored.mp4 -c copy -metadata:s:v rotate=90 phone.mp4");
    const Result r = RunQuorvel({"render", "phone.mp4", "out.mov", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(dir, "out.mov", "v", "stream=width,height,sample_aspect_ratio"),
              "160\n90\n11:10\n");
}

}  // namespace
