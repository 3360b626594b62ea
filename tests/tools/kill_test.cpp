// A render killed where it cannot clean up (SIGKILL: out of memory, a
// cluster's kill, a crash), at each step of putting its files into place.
// The next render whose outputs lie in that folder finishes or undoes what
// the killed one left, whichever leaves a complete set, says so in one
// line, and removes every file of the killed render: the folder then holds
// the old files or the new ones, never part of each. A render still
// running is never mistaken for a killed one.
#include <gtest/gtest.h>

#include <random>

#include "tests/tools/folder_snapshot.h"
#include "tests/tools/quorvel_child.h"
#include "tests/tools/tool_support.h"

namespace {

using namespace tool_tests;

const char* const kClip = "builtin:demo@40x24";

enum class After { kCleaned, kUndone, kCompleted };

struct Kill {
    const char* what;
    const char* pause_at;  // the moment of the kill
    std::vector<std::string> args;
    bool overwrite;
    After after;
};
void PrintTo(const Kill& k, std::ostream* os) { *os << k.what; }

std::vector<std::string> Render(const char* output)
{
    return {"render", kClip, output, "--frames", "0-4", "--seed", "5"};
}

// What the next render says about what it found.
std::string RecoveryLine(const std::string& output, After after)
{
    const std::string head = "quorvel: a render of " + output + " was killed ";
    switch (after) {
        case After::kCleaned: return head + "before it finished; removed the files it left\n";
        case After::kUndone:
            return head + "while putting its files into place; undid it: the folder is as it was "
                          "before\n";
        case After::kCompleted:
            return head + "while putting its files into place; completed it: all its new files "
                          "were in place\n";
    }
    return "";
}

class Kills : public ::testing::TestWithParam<Kill> {};

TEST_P(Kills, TheNextRenderFinishesOrUndoesWhatWasLeft)
{
    const Kill& k = GetParam();
    // The new files, as a render left alone writes them.
    ScratchDir reference("Kills.reference");
    ASSERT_EQ(RunQuorvel(k.args, reference.path(), 120).status, 0);
    const Files made = Snapshot(reference.path());

    ScratchDir dir;
    WriteFile(dir / "keep.txt", Text("keep"));
    std::vector<std::string> args = k.args;
    if (k.overwrite) {
        // Old files at every other target.
        int i = 0;
        for (const auto& [name, bytes] : made) {
            if (i++ % 2 == 0) WriteFile(dir / name, Text("old " + name));
        }
        args.push_back("--overwrite");
    }
    const Files before = Snapshot(dir.path());
    {
        QuorvelChild run(args, dir.path(), PauseAt(k.pause_at));
        ASSERT_TRUE(run.WaitPaused());
        run.Signal(SIGKILL);
        EXPECT_TRUE(run.Wait().killed);
    }
    ASSERT_NE(Snapshot(dir.path()), before) << "the killed render left nothing to recover";

    const Result next = RunQuorvel({"render", kClip, "next.mkv", "--frames", "0-0", "--quiet"},
                                   dir.path(), 120);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, RecoveryLine(args[0] == "demo" ? args[1] : args[2], k.after));
    Files expected = before;
    if (k.after == After::kCompleted) {
        for (const auto& [name, bytes] : made) expected[name] = bytes;
    }
    Files after = Snapshot(dir.path());
    ASSERT_EQ(after.count("next.mkv"), 1u);
    after.erase("next.mkv");
    EXPECT_EQ(after, expected);

    // Nothing more to find.
    const Result again = RunQuorvel({"render", kClip, "next.mkv", "--frames", "0-0", "--quiet",
                                     "--overwrite"},
                                    dir.path(), 120);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
}

const Kill kKills[] = {
    {"while_rendering", "render", Render("o.%04d.raw"), true, After::kCleaned},
    {"with_every_file_written", "flushed", Render("o.%04d.raw"), true, After::kCleaned},
    {"with_the_video_written", "flushed", Render("o.mkv"), true, After::kCleaned},
    {"before_the_first_move", "journal", Render("o.%04d.raw"), true, After::kUndone},
    {"with_an_old_file_moved_aside", "aside", Render("o.%04d.raw"), true, After::kUndone},
    {"with_the_first_file_in_place", "place", Render("o.%04d.raw"), true, After::kUndone},
    {"with_the_first_file_in_place_and_none_before", "place", Render("o.%04d.raw"), false,
     After::kUndone},
    {"with_the_video_in_place_and_the_sheet_not",
     "place",
     {"demo", "o.mkv", "--frames", "0-1"},
     true,
     After::kUndone},
    {"with_every_file_in_place", "placed", Render("o.%04d.raw"), true, After::kCompleted},
    {"with_every_file_in_place_and_none_before", "placed", Render("o.%04d.raw"), false,
     After::kCompleted},
    {"while_removing_the_old_files", "done", Render("o.mkv"), true, After::kCompleted},
};
INSTANTIATE_TEST_SUITE_P(Kills, Kills, ::testing::ValuesIn(kKills),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// The reported case, smaller: a sequence rendered over an older one and
// killed at some moment while its files are put into place; once the next
// render has looked at the folder it holds one render's frames or the
// other's, and nothing else.
TEST(Kills, AtAnyMomentTheNextRenderLeavesOneWholeRender)
{
    // Two hundred tiny frames in, as many out.
    ScratchDir input("Kills.any_moment_input");
    ASSERT_EQ(RunQuorvel({"render", "builtin:demo@8x8", "in.png", "--frames", "0-0"}, input.path(),
                         120)
                  .status,
              0);
    for (int n = 1; n <= 200; ++n) {
        fs::copy_file(input / "in.png", input / ("in." + std::to_string(n) + ".png"));
    }
    const std::string frames = (input.path() / "in.%d.png").string();
    const std::vector<std::string> args = {"render", frames, "f.%04d.raw", "--overwrite", "--seed",
                                           "1"};
    ScratchDir reference("Kills.any_moment_reference");
    ASSERT_EQ(RunQuorvel(args, reference.path(), 120).status, 0);
    const Files made = Snapshot(reference.path());
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        ScratchDir dir;
        ASSERT_EQ(RunQuorvel({"render", frames, "f.%04d.raw", "--rgb-shift", "5"}, dir.path(), 120)
                      .status,
                  0);
        const Files old = Snapshot(dir.path());
        ASSERT_NE(old, made);
        {
            QuorvelChild run(args, dir.path(), PauseAt("journal"));
            ASSERT_TRUE(run.WaitPaused());
            run.Resume();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            run.Signal(SIGKILL);
            run.Wait();
        }
        const Result next = RunQuorvel({"render", kClip, "next.mkv", "--frames", "0-0", "--quiet"},
                                       dir.path(), 120);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_LE(Lines(next.err), 1) << next.err;
        Files after = Snapshot(dir.path());
        after.erase("next.mkv");
        EXPECT_TRUE(after == old || after == made) << "round " << round << ": " << next.err;
    }
}

// Another render in the folder, or one of the same name, never takes the
// files of a render that is still running for leftovers: it holds a lock
// on its journal for as long as it runs.
TEST(Kills, ARunningRenderIsNeverTakenForAKilledOne)
{
    for (const char* pause_at : {"flushed", "place"}) {
        ScratchDir dir;
        WriteFile(dir / "o.0001.raw", Text("old 1"));
        std::vector<std::string> args = Render("o.%04d.raw");
        args.push_back("--overwrite");
        QuorvelChild slow(args, dir.path(), PauseAt(pause_at));
        ASSERT_TRUE(slow.WaitPaused());
        const Files during = Snapshot(dir.path());
        const Result other = RunQuorvel({"render", kClip, "other.mkv", "--frames", "0-0", "--quiet"},
                                        dir.path(), 120);
        EXPECT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(other.err, "") << pause_at;
        Files now = Snapshot(dir.path());
        now.erase("other.mkv");
        EXPECT_EQ(now, during) << pause_at;
        slow.Resume();
        const ChildResult r = slow.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
