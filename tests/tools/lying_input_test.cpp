// Inputs that lie about themselves, and names that would lie on a
// terminal: files cut short, headers claiming more pixels than their bytes
// can hold, names that are not files, and names holding control
// characters. Each is refused at once with one line (or, for the names,
// shown escaped), and nothing is rendered over it.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>

#include "tests/tools/crafted_files.h"
#include "tests/tools/folder_snapshot.h"
#include "tests/tools/quorvel_child.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"

namespace {

using namespace tool_tests;

// The one line of a refusal, its status and an untouched folder.
void ExpectRefused(const Result& r, const std::string& line_start)
{
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind(line_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// ---- Files cut short ----

struct Storage {
    const char* name;
    const char* extension;
    int channels;
    OIIO::TypeDesc type;
    int bits;                 // stored bits per sample
    const char* compression;  // OpenImageIO's name, or ""
};
void PrintTo(const Storage& s, std::ostream* os) { *os << s.name; }

const Storage kStorages[] = {
    {"png8_rgba", ".png", 4, OIIO::TypeDesc::UINT8, 8, ""},
    {"png16_rgb", ".png", 3, OIIO::TypeDesc::UINT16, 16, ""},
    {"tif8_zip", ".tif", 4, OIIO::TypeDesc::UINT8, 8, "zip"},
    {"tif16_uncompressed", ".tif", 4, OIIO::TypeDesc::UINT16, 16, "none"},
    {"tif_float_uncompressed", ".tif", 3, OIIO::TypeDesc::FLOAT, 32, "none"},
    {"dpx8", ".dpx", 3, OIIO::TypeDesc::UINT8, 8, ""},
    {"dpx10", ".dpx", 3, OIIO::TypeDesc::UINT16, 10, ""},
    {"dpx16", ".dpx", 4, OIIO::TypeDesc::UINT16, 16, ""},
    {"exr_zip", ".exr", 4, OIIO::TypeDesc::FLOAT, 32, "zip"},
    {"exr_uncompressed", ".exr", 4, OIIO::TypeDesc::HALF, 16, "none"},
};

// A frame of the fixture pattern (every pixel differs from its neighbours)
// stored as `s`.
void WriteImage(const std::string& path, const Storage& s, int w, int h)
{
    const std::vector<float> pixels =
        FixturePixels<float>(w, h, 0, s.channels, [](A_long x, A_long y, A_long f, int c) {
            return static_cast<float>(FixtureValue16(x, y, f, c)) / 65535.0f;
        });
    OIIO::ImageSpec spec(w, h, s.channels, s.type);
    if (s.bits == 10) spec.attribute("oiio:BitsPerSample", 10);
    if (*s.compression) spec.attribute("compression", s.compression);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

class CutFiles : public ::testing::TestWithParam<Storage> {};

// Wherever the file ends early, reading it fails with one line naming it:
// never a frame with black or made-up rows. The reader is the command's
// own, in this process; one cut goes through the command end to end.
TEST_P(CutFiles, AreRefusedWhereverTheyEnd)
{
    const Storage& s = GetParam();
    ScratchDir dir;
    const std::string whole = dir / (std::string("whole") + s.extension);
    WriteImage(whole, s, 96, 64);
    const Bytes bytes = ReadFile(whole);
    ASSERT_GT(bytes.size(), 4000u);
    // Percent of the file kept (0: all but its last byte).
    for (const size_t kept : {20, 45, 60, 90, 99, 0}) {
        const size_t size = kept == 0 ? bytes.size() - 1 : bytes.size() * kept / 100;
        const std::string cut = dir / (std::string("cut") + s.extension);
        WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        std::string error;
        auto reader = quorvel::OpenReader(cut, quorvel::Rate{24, 1}, &error);
        if (reader) {
            ohost::World frame(ohost::Depth::kFloat, 96, 64);
            EXPECT_FALSE(reader->Read(0, &frame, &error)) << size << " of " << bytes.size();
        }
        EXPECT_EQ(error.rfind("cannot read " + cut + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // The whole file reads.
    std::string error;
    auto reader = quorvel::OpenReader(whole, quorvel::Rate{24, 1}, &error);
    ASSERT_TRUE(reader) << error;
    ohost::World frame(ohost::Depth::kFloat, 96, 64);
    EXPECT_TRUE(reader->Read(0, &frame, &error)) << error;

    // Through the command: status 1, one line, nothing written.
    WriteFile(dir / (std::string("in") + s.extension),
              Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 45 / 100)));
    fs::remove(whole);
    fs::remove(dir / (std::string("cut") + s.extension));
    const std::vector<std::string> before = Listing(dir.path());
    const std::string input = std::string("in") + s.extension;
    ExpectRefused(RunQuorvel({"render", input, "o.%d.raw"}, dir.path(), 120),
                  "quorvel: cannot read " + input + ": ");
    EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(LyingInputs, CutFiles, ::testing::ValuesIn(kStorages),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Size bombs ----

struct Bomb {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
};
void PrintTo(const Bomb& b, std::ostream* os) { *os << b.name; }


// A small file of `storage` written by OpenImageIO, then made to claim
// 16000 x 16000 pixels.
const Storage kDpx10 = {"dpx10", ".dpx", 3, OIIO::TypeDesc::UINT16, 10, ""};
const Storage kExrZip = {"exr_zip", ".exr", 4, OIIO::TypeDesc::FLOAT, 32, "zip"};
Bytes Claiming16000(const Storage& storage, Bytes (*claim)(Bytes, uint32_t, uint32_t))
{
    ScratchDir dir("LyingInputs.bomb_source");
    const std::string path = dir / (std::string("small") + storage.extension);
    WriteImage(path, storage, 16, 16);
    return claim(ReadFile(path), 16000, 16000);
}

const Bomb kBombs[] = {
    // 16000 x 16000 8-bit RGB, from a few bytes of deflate.
    {"png_rgb8", "bomb.png", [] { return PngWith(16000, 16000, 8, 2, Deflated(Bytes(1000, 0))); }},
    {"png_rgba16", "bomb.png", [] { return PngWith(16000, 16000, 16, 6, Deflated(Bytes(1000, 0))); }},
    // An uncompressed strip that would be 768 MB.
    {"tiff_uncompressed", "bomb.tif",
     [] { return TiffWith(16000, 16000, 1, Bytes(16, 0), 16000u * 16000u * 3u); }},
    {"tiff_deflate", "bomb.tif", [] { return TiffWith(16000, 16000, 8, Deflated(Bytes(1000, 0))); }},
    {"dpx10", "bomb.dpx", [] { return Claiming16000(kDpx10, DpxClaiming); }},
    {"exr_zip", "bomb.exr", [] { return Claiming16000(kExrZip, ExrClaiming); }},
};

class SizeBombs : public ::testing::TestWithParam<Bomb> {};

// Refused before a frame is allocated for them: in seconds (not the half
// minute to minutes they took) and within a fraction of the gigabytes a
// frame of that size needs. The bounds leave room for a busy machine and
// for AddressSanitizer; what they catch is a frame allocated or decoded.
TEST_P(SizeBombs, AreRefusedAtOnceWithoutTheirFrame)
{
    const Bomb& b = GetParam();
    ScratchDir dir;
    WriteFile(dir / b.file, b.make());
    const ChildResult r = RunChild({"render", b.file, "o.%d.raw"}, dir.path(), {}, 120);
    ExpectRefused(r, std::string("quorvel: cannot read ") + b.file + ": ");
    EXPECT_LT(r.seconds, 20.0);
    EXPECT_LT(r.peak_rss_kib, 600 * 1024) << "a frame was allocated";
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{b.file});
}

INSTANTIATE_TEST_SUITE_P(LyingInputs, SizeBombs, ::testing::ValuesIn(kBombs),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What deflate can really do stays welcome: a flat frame of the largest
// size is accepted (opening it allocates no frame), and a large flat frame
// renders.
TEST(LyingInputs, LargeFlatFramesAreNoBombs)
{
    ScratchDir dir;
    WriteFlatPng(dir / "flat16384.png", 16384, 16384);
    ASSERT_LT(fs::file_size(dir / "flat16384.png"), 1u << 20) << "as small as deflate makes it";
    std::string error;
    auto reader = quorvel::OpenReader(dir / "flat16384.png", quorvel::Rate{24, 1}, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->info().width, 16384);
    fs::remove(dir / "flat16384.png");

    WriteFlatPng(dir / "flat.png", 2048, 2048);
    const Result r = RunQuorvel({"render", "flat.png", "o.%d.raw", "--quiet"}, dir.path(), 300);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "o.0.raw"), 2048u * 2048u * 4u);
}

// ---- Names that are not files ----

// A child process that holds a named pipe open for writing, as a program
// feeding it would, and is stopped on every path.
class PipeWriter {
public:
    explicit PipeWriter(const std::string& fifo)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(fifo.c_str(), O_WRONLY);
            static const char data[4096] = {0};
            while (fd >= 0 && write(fd, data, sizeof data) > 0) {
            }
            _exit(0);
        }
    }
    ~PipeWriter()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

private:
    pid_t pid_ = -1;
};

TEST(LyingInputs, NamesThatAreNotFilesAreRefusedAtOnce)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    PipeWriter video_writer(dir / "fifo.mp4"), image_writer(dir / "fifo.png");
    // A sequence with a pipe among its frames.
    ASSERT_EQ(RunQuorvel({"render", "builtin:demo@40x24", "seq.%04d.png", "--frames", "0-2"},
                         dir.path(), 120)
                  .status,
              0);
    fs::remove(dir / "seq.0001.png");
    ASSERT_EQ(mkfifo((dir / "seq.0001.png").c_str(), 0644), 0);
    PipeWriter frame_writer(dir / "seq.0001.png");
    // A socket, and a device under a video's name.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = dir / "sock.mkv";
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.mkv");

    const struct {
        const char* input;
        const char* line;
    } cases[] = {
        {"fifo.mp4", "quorvel: cannot read fifo.mp4: it is a named pipe, not a regular file\n"},
        {"fifo.png", "quorvel: cannot read fifo.png: it is a named pipe, not a regular file\n"},
        {"seq.%04d.png",
         "quorvel: cannot read seq.0001.png: it is a named pipe, not a regular file\n"},
        {"sock.mkv", "quorvel: cannot read sock.mkv: it is a socket, not a regular file\n"},
        {"zero.mkv", "quorvel: cannot read zero.mkv: it is a device, not a regular file\n"},
    };
    const std::vector<std::string> before = Listing(dir.path());
    for (const auto& c : cases) {
        const Result r = RunQuorvel({"render", c.input, "o.mkv"}, dir.path(), 60);
        ASSERT_NE(r.status, kTimedOut) << c.input << " hung";
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(Listing(dir.path()), before) << c.input;
    }
    close(sock);
}

// ---- Names holding control characters ----

// Nothing but printable text and the line ends reaches the terminal.
bool Printable(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') continue;
        if (c < 0x20 || c == 0x7F) return false;
        // C1 controls as UTF-8 (U+0080 to U+009F), which some terminals obey.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return false;
        }
    }
    return true;
}

// Every message shows a name with control characters escaped as `ls` and
// the shell quote them ($'...'), so a name can neither forge a second line
// nor send the terminal an escape sequence; other names show as they are.
TEST(LyingInputs, NamesAreShownWithControlCharactersEscaped)
{
    ScratchDir dir;
    WriteFile(dir / "a\nb.mkv", Text("old"));
    WriteFile(dir / "j\x1b[2Junk.mkv", Bytes(3000, 0x55));
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
        const char* out;
    } cases[] = {
        {{"render", "builtin:demo@40x24", "a\nb.mkv", "--frames", "0-0"},
         1,
         "quorvel: $'a\\nb.mkv' already exists (add --overwrite to replace it)\n",
         ""},
        {{"render", "x\x1b[31mred.mkv", "o.mkv"},
         1,
         "quorvel: cannot read $'x\\033[31mred.mkv': no such file\n",
         ""},
        {{"render", "bad\xff.mkv", "o.mkv"}, 1, "quorvel: cannot read $'bad\\377.mkv': no such file\n", ""},
        {{"render", "del\x7f\t.mkv", "o.mkv"},
         1,
         "quorvel: cannot read $'del\\177\\t.mkv': no such file\n",
         ""},
        {{"render", "it's\r.mkv", "o.mkv"}, 1, "quorvel: cannot read $'it\\'s\\r.mkv': no such file\n", ""},
        {{"render", "c1\xc2\x9b.mkv", "o.mkv"},
         1,
         "quorvel: cannot read $'c1\\302\\233.mkv': no such file\n",
         ""},
        {{"render", "builtin:demo@40x24", "t\tab.%d.raw", "--frames", "0-1"},
         0,
         "",
         "wrote $'t\\tab.%d.raw': 2 frames, 40x24, 8-bit raw, 24 fps\n"},
        // Plain names, spaces and all, as before.
        {{"render", "plain name.mkv", "o.mkv"}, 1, "quorvel: cannot read plain name.mkv: no such file\n", ""},
    };
    for (const auto& c : cases) {
        const Result r = RunQuorvel(c.args, dir.path(), 120);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
    // The libraries' own words about a file may hold its name too.
    const Result r = RunQuorvel({"render", "j\x1b[2Junk.mkv", "o.mkv"}, dir.path(), 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quorvel: cannot read $'j\\033[2Junk.mkv': ", 0), 0u) << r.err;
    EXPECT_TRUE(Printable(r.err)) << r.err;
}

}  // namespace
