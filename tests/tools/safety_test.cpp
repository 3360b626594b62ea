// A user's files are never lost or replaced against their will: failed,
// interrupted and concurrent renders, files and links that appear while a
// render runs, names that look like URLs or hold `%`, long names. Each run
// checks the exit status, the one line on stderr and every file left in the
// folder, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tools/folder_snapshot.h"
#include "tests/tools/quorvel_child.h"
#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/video_reader.h"

namespace {

using namespace tool_tests;

const char* const kClip = "builtin:demo@40x24";

// ---- Refusing before rendering ----

// The failure reported on main: with --overwrite, a folder among the
// targets failed the render after the other frames had been deleted.
TEST(Safety, AFolderAmongTheTargetsIsRefusedBeforeAnythingChanges)
{
    ScratchDir dir;
    for (int i = 0; i < 5; ++i) WriteFile(dir / ("f." + std::to_string(i) + ".png"), Text("keep"));
    fs::create_directories(dir.path() / "f.5.png");
    const Files before = Snapshot(dir.path());
    const Result r = RunQuorvel({"render", kClip, "f.%d.png", "--frames", "0-7", "--overwrite"},
                                dir.path(), 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: cannot write f.5.png: it is a folder\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// A symbolic link at the output name exists, even when it leads nowhere.
TEST(Safety, ADanglingLinkIsAnExistingFile)
{
    ScratchDir dir;
    fs::create_symlink("nowhere.mkv", dir.path() / "o.mkv");
    const Files before = Snapshot(dir.path());
    const Result r = RunQuorvel({"render", kClip, "o.mkv", "--frames", "0-1"}, dir.path(), 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: o.mkv already exists (add --overwrite to replace it)\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_FALSE(fs::exists(dir / "nowhere.mkv"));
}

// Another name of an input (a hard or symbolic link) is that input.
TEST(Safety, AnotherNameOfAnInputIsAnInput)
{
    ScratchDir dir;
    ASSERT_EQ(RunQuorvel({"render", kClip, "in.mkv", "--frames", "0-2"}, dir.path(), 120).status,
              0);
    fs::create_hard_link(dir / "in.mkv", dir / "hard.mkv");
    fs::create_symlink("in.mkv", dir.path() / "soft.mkv");
    const Files before = Snapshot(dir.path());
    for (const char* name : {"hard.mkv", "soft.mkv", "./in.mkv"}) {
        const Result r = RunQuorvel({"render", "in.mkv", name, "--overwrite"}, dir.path(), 120);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, std::string("quorvel: the output ") + name +
                             " is an input file; choose another name\n");
        EXPECT_EQ(Snapshot(dir.path()), before) << name;
    }
}

// ---- Files that appear while a render runs, and renders that race ----

// A file that appears while the render runs is kept, and so is a dangling
// link; the render fails with one line and leaves nothing of its own.
TEST(Safety, AFileThatAppearsDuringTheRenderIsKept)
{
    for (const bool link : {false, true}) {
        ScratchDir dir;
        QuorvelChild run({"render", kClip, "late.mkv", "--frames", "0-3"}, dir.path(), PauseAt("flushed"));
        ASSERT_TRUE(run.WaitPaused());
        if (link) {
            fs::create_symlink("nowhere", dir.path() / "late.mkv");
        } else {
            WriteFile(dir / "late.mkv", Text("data\n"));
        }
        const Files before = Snapshot(dir.path());
        EXPECT_EQ(before.size(), 3u) << "the late file, the render's temporary and its journal";
        run.Resume();
        const Result r = run.Wait();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "quorvel: late.mkv already exists (add --overwrite to replace it)\n");
        const Files after = Snapshot(dir.path());
        ASSERT_EQ(Names(after), std::vector<std::string>{"late.mkv"});
        EXPECT_EQ(after.at("late.mkv"), before.at("late.mkv"));
    }
}

// Two renders to one name: the one that finishes first keeps it, the other
// fails with one line, whichever way their steps interleave.
TEST(Safety, OfTwoRendersToOneNameOneWinsAndTheOtherReplacesNothing)
{
    for (const char* output : {"o.mkv", "o.%04d.raw"}) {
        ScratchDir dir;
        QuorvelChild slow({"render", kClip, output, "--frames", "0-3", "--seed", "1"}, dir.path(), PauseAt("flushed"));
        ASSERT_TRUE(slow.WaitPaused()) << output;
        const Result fast = RunQuorvel({"render", kClip, output, "--frames", "0-3", "--seed", "2"},
                                       dir.path(), 120);
        ASSERT_EQ(fast.status, 0) << fast.err;
        // The winner's files, without the loser's temporaries.
        Files won;
        for (const auto& [name, bytes] : Snapshot(dir.path())) {
            if (name[0] != '.') won[name] = bytes;
        }
        slow.Resume();
        const Result r = slow.Wait();
        EXPECT_EQ(r.status, 1) << output;
        const std::string first = std::string(output) == "o.mkv" ? "o.mkv" : "o.0000.raw";
        EXPECT_EQ(r.err, "quorvel: " + first + " already exists (add --overwrite to replace it)\n");
        EXPECT_EQ(Snapshot(dir.path()), won) << output;
    }
    // Started at once, with nothing holding either back.
    for (int round = 0; round < 3; ++round) {
        ScratchDir dir;
        QuorvelChild a({"render", kClip, "o.mkv", "--frames", "0-5"}, dir.path());
        QuorvelChild b({"render", kClip, "o.mkv", "--frames", "0-5"}, dir.path(), PauseAt("", "b"));
        const Result ra = a.Wait(), rb = b.Wait();
        EXPECT_EQ(ra.status + rb.status, 1) << ra.err << rb.err;
        EXPECT_EQ((ra.status ? ra : rb).err,
                  "quorvel: o.mkv already exists (add --overwrite to replace it)\n");
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"o.mkv"});
    }
}

// With --overwrite, a failure while the files are put into place puts the
// old ones back: here a folder appears at a target after the first frame
// went into place.
TEST(Safety, AFailedOverwriteLeavesEveryOldFileAsItWas)
{
    ScratchDir dir;
    WriteFile(dir / "o.0000.raw", Text("old 0"));
    WriteFile(dir / "o.0001.raw", Text("old 1"));
    fs::create_symlink("o.0001.raw", dir.path() / "o.0002.raw");
    QuorvelChild run({"render", kClip, "o.%04d.raw", "--frames", "0-4", "--overwrite"}, dir.path(), PauseAt("place"));
    ASSERT_TRUE(run.WaitPaused());
    fs::create_directories(dir.path() / "o.0003.raw");
    run.Resume();
    const Result r = run.Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: cannot write o.0003.raw: it is a folder\n");
    const Files after = Snapshot(dir.path());
    EXPECT_EQ(Names(after),
              (std::vector<std::string>{"o.0000.raw", "o.0001.raw", "o.0002.raw", "o.0003.raw"}));
    EXPECT_EQ(after.at("o.0000.raw"), Text("old 0"));
    EXPECT_EQ(after.at("o.0001.raw"), Text("old 1"));
    EXPECT_EQ(after.at("o.0002.raw"), Text("-> o.0001.raw"));
}

// ---- Signals ----

struct Interruption {
    const char* what;
    const char* pause_at;  // the moment the signal arrives
    int signal;
    const char* output;
    bool overwrite;
};
void PrintTo(const Interruption& c, std::ostream* os)
{
    *os << c.what;
}

class Interruptions : public ::testing::TestWithParam<Interruption> {};

// Whenever the signal comes, the folder is left exactly as it was: no
// temporary, every old file in place; one line, and 128 + the signal.
TEST_P(Interruptions, LeaveTheFolderAsItWas)
{
    const Interruption& c = GetParam();
    ScratchDir dir;
    // Old files at some of the targets, and one beside them.
    WriteFile(dir / "keep.txt", Text("keep"));
    if (c.overwrite) {
        const std::string output = c.output;
        if (output == "o.%04d.raw") {
            WriteFile(dir / "o.0001.raw", Text("old 1"));
            WriteFile(dir / "o.0003.raw", Text("old 3"));
        } else {
            WriteFile(dir / output, Text("old video"));
        }
    }
    const Files before = Snapshot(dir.path());
    std::vector<std::string> args = {"render", kClip, c.output, "--frames", "0-5"};
    if (c.overwrite) args.push_back("--overwrite");
    QuorvelChild run(args, dir.path(), PauseAt(c.pause_at));
    ASSERT_TRUE(run.WaitPaused());
    run.SignalAndResume(c.signal);
    const ChildResult r = run.Wait();
    EXPECT_FALSE(r.killed) << "ended by the signal itself, without cleaning up";
    EXPECT_EQ(r.status, 128 + c.signal);
    const std::string name = c.signal == SIGINT    ? "SIGINT"
                             : c.signal == SIGTERM ? "SIGTERM"
                                                   : "SIGHUP";
    EXPECT_EQ(r.err, "quorvel: interrupted by " + name + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(dir.path()), before);
}

const Interruption kInterruptions[] = {
    {"before_any_output", "start", SIGINT, "o.mkv", false},
    {"while_rendering", "render", SIGTERM, "o.%04d.raw", true},
    {"before_the_encoder_flush", "flush", SIGINT, "o.mp4", true},
    {"after_the_encoder_flush", "flushed", SIGHUP, "o.mp4", false},
    {"after_the_first_file_is_in_place", "place", SIGINT, "o.%04d.raw", true},
    {"after_the_first_video_is_in_place", "place", SIGTERM, "o.mov", true},
    {"with_the_moves_journaled", "journal", SIGTERM, "o.%04d.raw", true},
    {"with_an_old_file_moved_aside", "aside", SIGINT, "o.%04d.raw", true},
    {"with_every_file_in_place", "placed", SIGHUP, "o.%04d.raw", true},
    {"with_every_file_in_place_and_none_before", "placed", SIGINT, "o.%04d.raw", false},
};
INSTANTIATE_TEST_SUITE_P(Safety, Interruptions, ::testing::ValuesIn(kInterruptions),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A signal once the old files are being removed is too late to undo the
// render: it completes, and says so in its one line.
TEST(Safety, ASignalAfterEveryFileIsInPlaceFindsTheRenderComplete)
{
    ScratchDir dir;
    WriteFile(dir / "o.mkv", Text("old video"));
    QuorvelChild run({"render", kClip, "o.mkv", "--frames", "0-3", "--overwrite"}, dir.path(), PauseAt("done"));
    ASSERT_TRUE(run.WaitPaused());
    run.SignalAndResume(SIGINT);
    const Result r = run.Wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "quorvel: interrupted by SIGINT after o.mkv was complete\n");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"o.mkv"});
    std::string error;
    auto video = quorvel::OpenVideo(dir / "o.mkv", &error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ(video->info().frame_count, 4);
}

// A signal at an arbitrary moment of a real H.264 render: either the render
// had finished, or nothing of it is left.
TEST(Safety, ASignalAtAnyMomentLeavesNoTemporary)
{
    for (const int delay_ms : {50, 150, 300, 600}) {
        ScratchDir dir;
        QuorvelChild run({"render", "builtin:demo@320x240", "o.mp4", "--frames", "0-47"}, dir.path());
        ASSERT_TRUE(run.WaitWatching());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        run.Signal(SIGINT);
        const ChildResult r = run.Wait();
        EXPECT_FALSE(r.killed);
        if (r.status == 0 || r.err.find("was complete") != std::string::npos) {
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"o.mp4"});
        } else {
            EXPECT_EQ(r.status, 130) << r.err;
            EXPECT_EQ(r.err, "quorvel: interrupted by SIGINT\n");
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{}) << delay_ms << " ms";
        }
    }
}

// ---- Names ----

// Names are files: a colon, `concat:`, `file:` or a `%` in a video name is
// part of the name. In image names `%d` and `%0Nd` number frames and `%%`
// is a percent sign.
TEST(Safety, NamesAreFilesNeverUrls)
{
    ScratchDir dir;
    ASSERT_EQ(
        RunQuorvel({"render", kClip, "take:2.mkv", "--frames", "0-2"}, dir.path(), 120).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
        const char* creates;  // the one new file, or ""
    } cases[] = {
        {{"render", "take:2.mkv", "12:30.mov"}, 0, "", "12:30.mov"},
        {{"render", "take:2.mkv", "50% off.mkv"}, 0, "", "50% off.mkv"},
        {{"render", "50% off.mkv", "pct%%.mkv"}, 0, "", "pct%%.mkv"},
        {{"render", "take:2.mkv", "one%%.png", "--frames", "1-1"}, 0, "", "one%.png"},
        {{"render", "one%%.png", "one%%.%d.raw"}, 0, "", "one%.0.raw"},
        {{"render", "take:2.mkv", "bad%.png", "--frames", "1-1"},
         1,
         "quorvel: malformed frame number in 'bad%.png' (write one %d or %0Nd, and %% for a "
         "percent sign)\n",
         ""},
        {{"render", "concat:take:2.mkv|12:30.mov", "c.mkv"},
         1,
         "quorvel: cannot read concat:take:2.mkv|12:30.mov: no such file\n",
         ""},
        {{"render", "file:take:2.mkv", "f.mkv"},
         1,
         "quorvel: cannot read file:take:2.mkv: no such file\n",
         ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> before = Listing(dir.path());
        const Result r = RunQuorvel(c.args, dir.path(), 120);
        EXPECT_EQ(r.status, c.status) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[2];
        std::vector<std::string> expected = before;
        if (*c.creates) expected.push_back(c.creates);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(dir.path()), expected) << c.args[2];
    }
    // What was written is what was read.
    std::string error;
    auto video = quorvel::OpenVideo(dir / "pct%%.mkv", &error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ(video->info().frame_count, 3);
}

// `file:` and an absolute path name the same file to FFmpeg but not to a
// file system: the input is not the output, and the output replaces nothing.
TEST(Safety, AFileUrlDoesNotGetPastTheInputCheck)
{
    ScratchDir dir;
    ASSERT_EQ(
        RunQuorvel({"render", kClip, "victim.mkv", "--frames", "0-2"}, dir.path(), 120).status, 0);
    const Files before = Snapshot(dir.path());
    const std::string url = "file:" + (dir.path() / "victim.mkv").string();
    const Result r = RunQuorvel({"render", url, "victim.mkv", "--overwrite"}, dir.path(), 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel: cannot read " + url + ": no such file\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// A name of 249 bytes is legal, and so are its temporaries.
TEST(Safety, TheLongestNamesWork)
{
    ScratchDir dir;
    const std::string video = std::string(245, 'v') + ".mkv";
    const std::string frames = std::string(240, 'f') + ".%04d.raw";  // 249 bytes once numbered
    for (const std::string& output : {video, frames}) {
        const Result r =
            RunQuorvel({"render", kClip, output, "--frames", "0-2", "--quiet"}, dir.path(), 120);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(Listing(dir.path()).size(), 4u);
    EXPECT_TRUE(fs::exists(dir / video));
    EXPECT_TRUE(fs::exists(dir / (std::string(240, 'f') + ".0002.raw")));
    // Replacing them needs names of that length to move the old ones aside.
    const Result r =
        RunQuorvel({"render", kClip, video, "--frames", "0-1", "--overwrite"}, dir.path(), 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(dir.path()).size(), 4u);
}

// ---- The summary ----

// The summary names what the file holds, not the depth of the render.
TEST(Safety, TheSummaryStatesTheFilesRealFormat)
{
    ScratchDir dir;
    const struct {
        const char* output;
        const char* depth;
        const char* format;
    } cases[] = {
        {"a.mp4", "32", "10-bit 4:2:0 H.264, rendered in float"},
        {"b.mov", "8", "10-bit 4:4:4 ProRes 4444 with alpha, rendered in 8-bit"},
        {"c.mkv", "32", "16-bit RGBA FFV1 (lossless), rendered in float"},
        {"d.mkv", "8", "8-bit RGBA FFV1 (lossless)"},
        {"e.%d.png", "32", "16-bit RGBA PNG, rendered in float"},
        {"f.%d.exr", "16", "float RGBA OpenEXR, rendered in 16-bit"},
        {"g.%d.tif", "32", "float RGBA TIFF"},
        {"h.%d.raw", "16", "16-bit raw"},
    };
    for (const auto& c : cases) {
        const Result r = RunQuorvel(
            {"render", kClip, c.output, "--frames", "0-1", "--depth", c.depth}, dir.path(), 120);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("wrote ") + c.output + ": 2 frames, 40x24, " + c.format +
                             ", 24 fps\n");
    }
}

}  // namespace
