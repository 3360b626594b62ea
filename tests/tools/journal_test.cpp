// In process: names as messages show them, and what the next render makes
// of every state a killed render's placement can be left in, including
// those only a power cut produces (renames that reached the disk out of
// order), which no signal sent to a running command can reach.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/common/scratch_dir.h"
#include "tools/quorvel/files/render_journal.h"
#include "tools/quorvel/files/shown_names.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using qtest::ScratchDir;

TEST(ShownNames, ControlCharactersAreEscapedAsTheShellQuotesThem)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"plain.mkv", "plain.mkv"},
        {"with space and 'quote'.mkv", "with space and 'quote'.mkv"},
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xac.mkv", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xac.mkv"},
        {"a\nb", "$'a\\nb'"},
        {"\t\r\a\b\f\v", "$'\\t\\r\\a\\b\\f\\v'"},
        {"x\x1b[31mred", "$'x\\033[31mred'"},
        {"del\x7f", "$'del\\177'"},
        {"it's\n\\", "$'it\\'s\\n\\\\'"},
        {"bad\xff", "$'bad\\377'"},
        {"cut\xc3", "$'cut\\303'"},
        {"overlong\xc0\xaf", "$'overlong\\300\\257'"},
        {"c1\xc2\x9b[2J", "$'c1\\302\\233[2J'"},
        {"surrogate\xed\xa0\x80", "$'surrogate\\355\\240\\200'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvel::ShownName(c.name), c.shown) << c.shown;
    EXPECT_EQ(quorvel::Printable("Could not open \"a\x1b[2Jb\"\n"), "Could not open \"a\\033[2Jb\"\\012");
}

#if !defined(_WIN32)

using Files = std::map<std::string, std::string>;

Files Contents(const fs::path& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// How far a placement of three files over two old ones (targets 0 and 2)
// got when its render died: which new files reached their targets and
// which old ones had been moved aside, in any combination a power cut can
// leave, and whether the old ones were being removed.
struct State {
    const char* what;
    bool aside[3];   // the old target moved to its backup name
    bool placed[3];  // the new file moved to its target
    bool old_removed;
    bool complete;   // what the next render finds: the new set (or the old one)
};
void PrintTo(const State& s, std::ostream* os) { *os << s.what; }

class KilledPlacements : public ::testing::TestWithParam<State> {};

TEST_P(KilledPlacements, LeaveTheOldSetOrTheNewOne)
{
    const State& s = GetParam();
    ScratchDir dir;
    const std::string folder = dir.path().string();
    const std::vector<std::string> targets = {folder + "/f.0", folder + "/f.1", folder + "/f.2"};
    Write(targets[0], "old 0");
    Write(targets[2], "old 2");
    Write(folder + "/keep", "keep");
    // The render, in a child that dies without cleaning up.
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        auto journal = quorvel::RenderJournal::Start(folder, "f.%d", &error);
        std::vector<std::string> names;
        if (!journal || !journal->NewNames(targets, &names, &error)) _exit(1);
        std::vector<quorvel::RenderJournal::Move> moves;
        for (size_t i = 0; i < 3; ++i) {
            Write(names[i], "new " + std::to_string(i));
            struct stat st;
            stat(names[i].c_str(), &st);
            moves.push_back({names[i], targets[i], "", static_cast<uint64_t>(st.st_ino), st.st_size});
        }
        if (!journal->BeginPlacement(&moves, true, &error)) _exit(2);
        for (size_t i = 0; i < 3; ++i) {
            if (s.aside[i] && rename(targets[i].c_str(), moves[i].backup.c_str()) != 0) _exit(3);
        }
        for (size_t i = 0; i < 3; ++i) {
            if (s.placed[i] && rename(names[i].c_str(), targets[i].c_str()) != 0) _exit(4);
        }
        for (size_t i = 0; i < 3 && s.old_removed; ++i) unlink(moves[i].backup.c_str());
        _exit(0);  // killed: nothing removed, the lock gone with the process
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> lines;
    quorvel::RecoverFolder(folder, &lines);
    const std::string head = "a render of " + folder + "/f.%d was killed while putting its files into place; ";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], head + (s.complete ? "completed it: all its new files were in place"
                                           : "undid it: the folder is as it was before"));
    const Files expected = s.complete ? Files{{"f.0", "new 0"}, {"f.1", "new 1"}, {"f.2", "new 2"}, {"keep", "keep"}}
                                      : Files{{"f.0", "old 0"}, {"f.2", "old 2"}, {"keep", "keep"}};
    EXPECT_EQ(Contents(dir.path()), expected);
    lines.clear();
    quorvel::RecoverFolder(folder, &lines);
    EXPECT_TRUE(lines.empty());
}

const State kStates[] = {
    {"nothing_moved_yet", {false, false, false}, {false, false, false}, false, false},
    {"first_old_aside", {true, false, false}, {false, false, false}, false, false},
    {"first_new_in_place", {true, false, false}, {true, false, false}, false, false},
    {"last_in_place_before_the_first", {true, false, true}, {false, false, true}, false, false},
    {"every_old_aside_no_new", {true, false, true}, {false, false, false}, false, false},
    {"all_but_one_in_place", {true, false, true}, {true, false, true}, false, false},
    {"every_new_in_place", {true, false, true}, {true, true, true}, false, true},
    {"old_ones_being_removed", {true, false, true}, {true, true, true}, true, true},
};
INSTANTIATE_TEST_SUITE_P(Journal, KilledPlacements, ::testing::ValuesIn(kStates),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A journal held by a running render is left alone, and so are its files;
// an empty one (its render died as it made it) goes without a word; one
// that cannot be read is left as it is, and said so.
TEST(Journal, OnlyJournalsNobodyHoldsAreDealtWith)
{
    ScratchDir dir;
    const std::string folder = dir.path().string();
    std::string error;
    auto live = quorvel::RenderJournal::Start(folder, "live.mkv", &error);
    ASSERT_TRUE(live) << error;
    std::vector<std::string> names;
    ASSERT_TRUE(live->NewNames({folder + "/live.mkv"}, &names, &error)) << error;
    Write(names[0], "being written");
    Write(folder + "/.quorvel-journal~dead", "");
    Write(folder + "/.quorvel-journal~odd", "not a journal\n");
    const Files before = Contents(dir.path());
    std::vector<std::string> lines;
    quorvel::RecoverFolder(folder, &lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "found " + folder + "/.quorvel-journal~odd, a render's journal it cannot read; left it as it is");
    Files expected = before;
    expected.erase(".quorvel-journal~dead");
    EXPECT_EQ(Contents(dir.path()), expected);
    // Once its render is done with it, the journal is gone.
    live.reset();
    EXPECT_EQ(Contents(dir.path()).size(), expected.size() - 1);
}

#endif  // !_WIN32

}  // namespace
