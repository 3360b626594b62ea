// Writes that fail: a file-size limit (RLIMIT_FSIZE, which any process may
// set on itself) stops every writer at a chosen byte, and a small tmpfs
// (where the tests run as root) fills up as a real disk does. Whichever
// write fails, the render exits 1 with one line naming the file and the
// cause, and the folder is left exactly as it was: no new file, no
// temporary, every old file byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>

#include "tests/tools/folder_snapshot.h"
#include "tests/tools/quorvel_child.h"
#include "tests/tools/small_disk.h"
#include "tests/tools/tool_support.h"

namespace {

using namespace tool_tests;

const char* const kClip = "builtin:demo@64x48";

struct Writer {
    const char* name;
    std::vector<std::string> args;  // after "quorvel"; two frames
    const char* first_file;         // the file whose writes fail
    const char* shown;              // the name the line gives it
    const char* written_before;     // a file written whole before it, or ""
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

std::vector<std::string> Render(const char* output, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"render", kClip, output, "--frames", "0-1", "--threads", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const Writer kWriters[] = {
    {"png8", Render("o.%04d.png"), "o.0000.png", "o.0000.png", ""},
    {"png16", Render("o.%04d.png", {"--depth", "16"}), "o.0000.png", "o.0000.png", ""},
    {"tiff", Render("o.%04d.tif"), "o.0000.tif", "o.0000.tif", ""},
    {"tiff_float", Render("o.%04d.tif", {"--depth", "32"}), "o.0000.tif", "o.0000.tif", ""},
    {"exr", Render("o.%04d.exr"), "o.0000.exr", "o.0000.exr", ""},
    {"dpx", Render("o.%04d.dpx", {"--depth", "16"}), "o.0000.dpx", "o.0000.dpx", ""},
    {"raw", Render("o.%04d.raw"), "o.0000.raw", "o.0000.raw", ""},
    {"ffv1", Render("o.mkv"), "o.mkv", "o.mkv", ""},
    {"prores", Render("o.mov"), "o.mov", "o.mov", ""},
    {"h264", Render("o.mp4"), "o.mp4", "o.mp4", ""},
    // The demo's contact sheet, larger than each of its raw frames.
    {"contact_sheet",
     {"demo", "o.mp4", "--frames", "0-1", "--threads", "1"},
     "o.png",
     "o.png",
     "o.mp4"},
};

class FailedWrites : public ::testing::TestWithParam<Writer> {};

// The limit falls early in the file, in its middle and on its last byte
// (where only the trailer, the index or the final flush is left to write),
// with and without old files to replace.
TEST_P(FailedWrites, LeaveTheFolderAsItWasWithOneLine)
{
    const Writer& w = GetParam();
    ScratchDir calibration(std::string("FailedWrites.calibration.") + w.name);
    const Result whole = RunQuorvel(w.args, calibration.path(), 120);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const int64_t size = static_cast<int64_t>(fs::file_size(calibration / w.first_file));
    // Below the limit: what is written before the file (with one thread,
    // no other frame) and the render's journal.
    int64_t floor = 1024;
    if (*w.written_before) {
        floor = static_cast<int64_t>(fs::file_size(calibration / w.written_before)) + 1;
    }
    ASSERT_GT(size, floor) << "the case needs its file to be larger than what comes before it";
    const struct {
        int64_t limit;
        bool overwrite;
    } runs[] = {{floor, false}, {(size + floor) / 2, true}, {size - 1, false}, {size - 1, true}};
    for (const auto& [limit, overwrite] : runs) {
        ScratchDir dir;
        WriteFile(dir / "keep.txt", Text("keep"));
        std::vector<std::string> args = w.args;
        if (overwrite) {
            for (const auto& [name, bytes] : Snapshot(calibration.path())) {
                WriteFile(dir / name, Text("old " + name));
            }
            args.push_back("--overwrite");
        }
        const Files before = Snapshot(dir.path());
        ChildOptions options;
        options.file_size_limit = limit;
        const ChildResult r = RunChild(args, dir.path(), options);
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 1) << "limit " << limit << " of " << size;
        EXPECT_EQ(r.err, std::string("quorvel: cannot write ") + w.shown + ": File too large\n")
            << "limit " << limit << " of " << size;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Snapshot(dir.path()), before) << "limit " << limit << " of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(FailedWrites, FailedWrites, ::testing::ValuesIn(kWriters),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What `ulimit -f` in a shell gives: the limit with SIGXFSZ at its default,
// which ends a program at its first write past the limit (status 153, no
// word, its hidden files left) unless the program sees to it. quorvel
// fails as on a full disk, through each way a file is written: OpenImageIO,
// its own writes, FFmpeg's.
TEST(FailedWrites, AShellsFileSizeLimitFailsLikeAFullDisk)
{
    const struct {
        std::vector<std::string> args;
        const char* shown;
        std::vector<std::string> old_files;
    } cases[] = {
        {Render("o.%04d.png"), "o.0000.png", {"o.0000.png", "o.0001.png"}},
        {Render("o.%04d.raw"), "o.0000.raw", {"o.0000.raw", "o.0001.raw"}},
        {Render("o.mkv"), "o.mkv", {"o.mkv"}},
    };
    for (const auto& c : cases) {
        for (const bool overwrite : {false, true}) {
            ScratchDir dir;
            std::vector<std::string> args = c.args;
            if (overwrite) {
                for (const std::string& name : c.old_files) {
                    WriteFile(dir / name, Text("old " + name));
                }
                args.push_back("--overwrite");
            }
            const Files before = Snapshot(dir.path());
            ChildOptions options;
            options.file_size_limit = 2048;
            options.file_size_signal_ignored = false;
            const ChildResult r = RunChild(args, dir.path(), options);
            EXPECT_FALSE(r.killed) << c.shown;
            EXPECT_EQ(r.status, 1) << c.shown;
            EXPECT_EQ(r.err,
                      std::string("quorvel: cannot write ") + c.shown + ": File too large\n");
            EXPECT_EQ(Snapshot(dir.path()), before) << c.shown << (overwrite ? " --overwrite" : "");
        }
    }
}

// The programs quorvel starts (Slurm's, for `quorvel slurm`) begin with the
// signals quorvel itself was given: SIGXFSZ ignored only if it was, and
// none of the signals its own threads leave to the one that takes them in
// blocked. A stand-in sinfo records its signal masks.
TEST(FailedWrites, ProgramsStartedGetTheSignalsTheCommandWasGiven)
{
    ScratchDir dir;
    fs::create_directories(dir.path() / "bin");
    const std::string masks = dir / "masks";
    // The shell execs grep, which reads its own masks: the shell's might be
    // caught while it blocks signals around a fork of its own.
    WriteFile(dir / "bin/sinfo",
              Text("#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + masks +
                   "'\n"));
    fs::permissions(dir / "bin/sinfo", fs::perms::owner_all);
    const auto bits = [](const std::string& text, const std::string& label) {
        const size_t at = text.find(label);
        return at == std::string::npos ? ~0ull
                                       : std::stoull(text.substr(at + label.size()), nullptr, 16);
    };
    const char* const path = std::getenv("PATH");
    for (const bool ignored : {false, true}) {
        fs::remove(masks);
        ChildOptions options;
        options.file_size_limit = 1 << 30;
        options.file_size_signal_ignored = ignored;
        options.environment = {"PATH=" + (dir.path() / "bin").string() + ":" + (path ? path : "")};
        const ChildResult r =
            RunChild({"slurm", kClip, "o.mkv", "--frames", "0-3", "--chunk", "2", "--quiet"},
                     dir.path(), options);
        const Bytes recorded = ReadFile(masks);
        const std::string text(recorded.begin(), recorded.end());
        ASSERT_NE(text.find("SigIgn:"), std::string::npos) << "sinfo did not run: " << r.err;
        const unsigned long long blocked = bits(text, "SigBlk:"), ignoring = bits(text, "SigIgn:");
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_EQ(blocked & (1ull << (sig - 1)), 0u) << text;
        }
        EXPECT_EQ((ignoring >> (SIGXFSZ - 1)) & 1u, ignored ? 1u : 0u) << text;
    }
}

// ---- A disk that fills up ----

// What was reported against main: a PNG sequence on a full disk ended with
// status 0 over cut and empty frames, and with --overwrite the good old
// frames were lost. Each writer, with the disk full part way through.
TEST(FailedWrites, AFullDiskFailsTheRenderAndKeepsEveryOldFile)
{
    ScratchDir dir;
    SmallDisk disk(dir.path() / "disk", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path folder = dir.path() / "disk";
    // "quorvel: cannot write seq.00NN.png: No space left on device", one line.
    // (Compared by hand: GCC's std::regex trips -Wmaybe-uninitialized under
    // AddressSanitizer.)
    const auto line = [](const std::string& err) {
        const std::string head = "quorvel: cannot write seq.00", tail = ".png: No space left on device\n";
        return err.size() == head.size() + 2 + tail.size() && err.rfind(head, 0) == 0 &&
               std::isdigit(static_cast<unsigned char>(err[head.size()])) &&
               std::isdigit(static_cast<unsigned char>(err[head.size() + 1])) &&
               err.compare(head.size() + 2, tail.size(), tail) == 0;
    };

    // Forty-eight frames of about 40 kB each on an empty 1 MB disk.
    ChildResult r = RunChild({"render", "builtin:demo@160x90", "seq.%04d.png", "--frames", "0-47"},
                             folder);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(line(r.err)) << r.err;
    EXPECT_EQ(Listing(folder), std::vector<std::string>{});

    // Ten good frames, then the disk nearly full, then a render over them.
    r = RunChild({"render", "builtin:demo@160x90", "seq.%04d.png", "--frames", "0-9", "--quiet"},
                 folder);
    ASSERT_EQ(r.status, 0) << r.err;
    disk.Fill("filler", 200 * 1024);
    const Files before = Snapshot(folder);
    for (const char* depth : {"8", "16"}) {
        r = RunChild({"render", "builtin:demo@160x90", "seq.%04d.png", "--frames", "0-9", "--depth",
                      depth, "--seed", "3", "--overwrite"},
                     folder);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(line(r.err)) << r.err;
        EXPECT_EQ(Snapshot(folder), before) << "--depth " << depth;
    }
    // A video.
    r = RunChild({"render", "builtin:demo@160x90", "o.mkv", "--frames", "0-47"}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: cannot write o.mkv: No space left on device\n");
    EXPECT_EQ(Snapshot(folder), before);
}

}  // namespace
