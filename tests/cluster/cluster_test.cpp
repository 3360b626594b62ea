// quorvel slurm and quorvel join without a cluster: the quoting and names
// the script relies on, and the script's tasks and join run by hand, as the
// job array would run them, through their failures.
#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/slurm_script.h"

#include <gtest/gtest.h>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"

namespace {

using namespace tool_tests;

// Runs `command` through bash in `folder`: status and all output.
Result Bash(const std::string& command, const fs::path& folder)
{
    // The log goes beside `folder` rather than in it, so the command never meets it in its working
    // directory, and it is removed again before the result is returned.
    const fs::path log = folder.parent_path() / "bash.log";
    // Two shells read this line: the one behind `std::system` does the `cd` and the redirections,
    // and `Quote` hands `command` to the inner bash as a single argument, still unexpanded. Errors
    // are redirected after standard output so that both land in the log, and input comes from
    // /dev/null so nothing can wait at a terminal.
    const std::string line = "cd " + Quote(folder.string()) + " && timeout 60 bash -c " +
                             Quote(command) + " > " + Quote(log.string()) + " 2>&1 < /dev/null";
    const int raw = std::system(line.c_str());
    Result r;
    // A shell ended by a signal has no exit status and gives -1, which no test expects. A command
    // stopped by `timeout` comes back as 124.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes out = ReadFile(log.string());
    r.out.assign(out.begin(), out.end());
    fs::remove(log);
    return r;
}

TEST(ClusterNames, ShellQuoteStandsForItsText)
{
    ScratchDir dir;
    const std::string texts[] = {"",           "plain",      "it's", "$HOME and ${x}",
                                 "\"quoted\"", "a  b\tc",    "`id`", "back\\slash\\",
                                 "new\nline",  "*?[a]~ !#;", "'''",  "-n"};
    for (const std::string& text : texts) {
        // `printf %s` prints its argument without reading escapes in it and adds no newline, so
        // the output equals the text only if bash took the quoted form as one word and expanded
        // nothing.
        const Result r = Bash("printf %s " + quorvel::ShellQuote(text), dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, text);
    }
}

TEST(ClusterNames, RangesAndChunks)
{
    // Slurm reads % in file names as the start of a pattern, so each one must be doubled: the
    // three here become six.
    EXPECT_EQ(quorvel::SlurmLiteral("/a %b/%%c"), "/a %%b/%%%%c");
    // Ranges merge when one starts right after the other ends: 0-4 and 5-9 print as 0-9, while
    // 15-19 stays apart because 10-14 lies between. A range of one frame prints without a dash,
    // and no ranges give an empty text.
    const struct {
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{7, 7}}, "7"},
        {{{0, 4}, {5, 9}, {15, 19}}, "0-9, 15-19"},
        {{{0, 4}, {10, 14}, {15, 15}}, "0-4, 10-15"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvel::RangesText(c.ranges), c.text);

    // First frame 2, last frame 17, five to a chunk: 2-6, 7-11, 12-16 and a short last chunk.
    // Chunk 3 starts at 2 + 3 * 5 = 17 and is cut at the last frame, so its name holds 17 twice.
    const quorvel::ChunkPlan plan{2, 17, 5};
    EXPECT_EQ(plan.Count(), 4);
    EXPECT_EQ(quorvel::ChunkFileName(plan, 0, ".mkv"), "frames-000002-000006.mkv");
    EXPECT_EQ(quorvel::ChunkFileName(plan, 3, ".done"), "frames-000017-000017.done");
    EXPECT_EQ(quorvel::ChunkFolderFor("/x/out.mkv"), "/x/.out.mkv.quorvel-chunks");
}

// Gives each test a folder with a 20-frame clip, `in.mkv`. `Slurm` writes the script
// `out.mkv.slurm` for it in chunks of five, which makes tasks 0 to 3, and `Task` then runs one of
// them; `Slurm` must have succeeded first.
class ClusterScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name holds an apostrophe, spaces, a dollar and double quotes, so every path the
        // script builds from it goes through the quoting under test.
        folder = dir.path() / "it's $a \"job\"";
        fs::create_directories(folder);
        const Result r = RunQuorvel(
            {"render", "builtin:demo@32x24", "in.mkv", "--frames", "0-19", "--quiet"}, folder, 60);
        // A fatal failure in `SetUp` keeps the test body from running, so no test starts without
        // its clip.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    Result Slurm(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"slurm", "in.mkv",        "out.mkv", "--chunk",
                                         "5",     "--seed",        "3",       "--threads",
                                         "1",     "--frame-delay", "4"};
        // The extra options come after the fixed ones, so a caller can repeat one: `--seed 4`
        // after `--seed 3` describes another job.
        args.insert(args.end(), more.begin(), more.end());
        return RunQuorvel(args, folder, 60);
    }
    // Runs the script as Slurm would run task `i` of the array.
    Result Task(int i)
    {
        return Bash("SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " bash out.mkv.slurm task",
                    folder);
    }

    ScratchDir dir;
    fs::path folder;
};

TEST_F(ClusterScript, JoinNamesMissingFramesThenJoinsWhatTheTasksWrote)
{
    ASSERT_EQ(Slurm().status, 0);
    const std::vector<std::string> missing = {"join",    "--missing", "--frames", "0-19",
                                              "--chunk", "5",         "--",       "out.mkv"};
    Result r = RunQuorvel(missing, folder);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0-3\n");  // as sbatch --array takes it
    // These write frames 0-4, 5-9 and 15-19. Chunk 2, frames 10-14, is the one the join and the
    // second query must name.
    for (int i : {0, 1, 3}) ASSERT_EQ(Task(i).status, 0);
    const fs::path chunk_dir = folder / ".out.mkv.quorvel-chunks";

    r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("frames 10-14 of 0-19 are missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("submit the job again (bash '"), std::string::npos) << r.out;
    // A join that lacks frames must not leave a partial output behind, which could pass for a
    // finished one.
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    r = RunQuorvel(missing, folder);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\n");

    // What a task on a lost node leaves: a temporary, never a chunk.
    WriteFile((chunk_dir / ".frames-000010-000014.quorvel-tmp-99999.mkv").string(), Bytes(10));
    ASSERT_EQ(Task(2).status, 0);
    EXPECT_EQ(Task(2).status, 0);  // a requeued task finds its chunk done
    r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 0) << r.out;
    // A join that succeeds removes the whole chunk folder, the leftover temporary included.
    EXPECT_FALSE(fs::exists(chunk_dir));

    // The seed and delay are those of `Slurm`, but `--threads` is left out, so the pixels must not
    // depend on the number of threads either.
    const Result one =
        RunQuorvel({"render", "in.mkv", "one.mkv", "--seed", "3", "--frame-delay", "4", "--quiet"},
                   folder, 60);
    ASSERT_EQ(one.status, 0) << one.err;
    std::string error;
    auto a = quorvel::OpenReader((folder / "one.mkv").string(), quorvel::Rate{}, &error);
    auto b = quorvel::OpenReader((folder / "out.mkv").string(), quorvel::Rate{}, &error);
    ASSERT_TRUE(a && b) << error;
    ASSERT_EQ(b->info().frame_count, 20);
    ohost::World fa(ohost::Depth::k8, 32, 24), fb(ohost::Depth::k8, 32, 24);
    for (A_long n = 0; n < 20; ++n) {
        ASSERT_TRUE(a->Read(n, &fa, &error) && b->Read(n, &fb, &error)) << error;
        EXPECT_TRUE(RawBytes(fa) == RawBytes(fb)) << "frame " << n;
    }
    // With the output joined and the chunks gone, the query ends with 3, where it gave 0 as long
    // as it had chunks to list.
    EXPECT_EQ(RunQuorvel(missing, folder).status, 3);
}

// Every frame of a video, decoded, as .raw bytes.
std::vector<Bytes> Decoded(const std::string& path)
{
    std::string error;
    auto reader = quorvel::OpenReader(path, quorvel::Rate{}, &error);
    // An ASSERT cannot be used in a function that returns a value, so a failed open is only
    // recorded here; the test of `reader` in the loop then makes the result an empty vector.
    EXPECT_TRUE(reader) << error;
    std::vector<Bytes> frames;
    for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
        // Decoding at 16 bits keeps differences smaller than one 8-bit step visible to the
        // comparison.
        ohost::World frame(ohost::Depth::k16, reader->info().width, reader->info().height);
        EXPECT_TRUE(reader->Read(n, &frame, &error)) << error;
        frames.push_back(RawBytes(frame));
    }
    return frames;
}

TEST_F(ClusterScript, VideoChunksJoinWithoutEncodingAgain)
{
    // ProRes codes each frame alone: the joined file decodes to a one-machine
    // render. H.264 chunks start on keyframes: the joined file decodes to
    // exactly what its chunks decode to.
    const struct {
        std::string ext;
        bool like_one_machine;
    } cases[] = {{".mov", true}, {".mp4", false}};
    for (const auto& c : cases) {
        const std::string out = "out" + c.ext;
        const Result s = RunQuorvel(
            {"slurm", "in.mkv", out, "--chunk", "5", "--seed", "3", "--vertical-jitter", "3"},
            folder, 60);
        ASSERT_EQ(s.status, 0) << s.err;
        // Filled in task order, so that entry n is frame n and the vector can be compared whole
        // with the joined file.
        std::vector<Bytes> chunks;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(
                Bash("SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " bash " + out + ".slurm task",
                     folder)
                    .status,
                0);
            char name[64];
            // Rebuilds the name a task gives its chunk: i = 2 gives frames-000010-000014. This
            // works because the job starts at frame 0 and its 20 frames divide evenly by five.
            std::snprintf(name, sizeof name, ".%s.quorvel-chunks/frames-%06d-%06d%s", out.c_str(),
                          i * 5, i * 5 + 4, c.ext.c_str());
            for (Bytes& frame : Decoded((folder / name).string())) chunks.push_back(frame);
        }
        const Result r = Bash("bash " + out + ".slurm join", folder);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<Bytes> joined = Decoded((folder / out).string());
        ASSERT_EQ(joined.size(), 20u) << out;
        EXPECT_TRUE(joined == chunks) << out;
        // Left out for .mp4: an encoder that sees the whole clip may predict frame 5 from frame 4,
        // which a chunk starting at 5 cannot do.
        if (c.like_one_machine) {
            const std::string one = "one" + c.ext;
            ASSERT_EQ(RunQuorvel({"render", "in.mkv", one, "--seed", "3", "--vertical-jitter", "3",
                                  "--quiet"},
                                 folder, 60)
                          .status,
                      0);
            EXPECT_TRUE(joined == Decoded((folder / one).string())) << out;
        }
    }
}

TEST_F(ClusterScript, JoinRefusesChunksWrittenDifferently)
{
    ASSERT_EQ(Slurm().status, 0);
    for (int i : {0, 2, 3}) ASSERT_EQ(Task(i).status, 0);
    // A 16-bit chunk among 8-bit ones: FFV1 of another pixel format.
    const Result r16 =
        RunQuorvel({"render", "in.mkv", ".out.mkv.quorvel-chunks/frames-000005-000009.mkv",
                    "--frames", "5-9", "--depth", "16", "--quiet"},
                   folder, 60);
    ASSERT_EQ(r16.status, 0) << r16.err;
    const Result r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot be joined without encoding again"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    // The refused join keeps all four chunks, and nothing else is in the folder.
    EXPECT_EQ(Listing(folder / ".out.mkv.quorvel-chunks").size(), 4u);
}

TEST_F(ClusterScript, ANewJobReplacesNothing)
{
    ASSERT_EQ(Slurm().status, 0);
    // Kept to show later that the refused job did not rewrite the script.
    const Bytes script = ReadFile((folder / "out.mkv.slurm").string());
    Result r = Slurm();  // the same job: its own script
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("already written"), std::string::npos) << r.out;
    r = Slurm({"--seed", "4"});  // another job, same script name
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile((folder / "out.mkv.slurm").string()) == script);
    // The chunk folder is named after the output, not the script, so another script name still
    // leads to the same folder. The refusal comes although no task has run yet.
    r = Slurm({"--seed", "4", "--script", "other.sh"});  // its chunks would mix with the first's
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds the chunks of an earlier job"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder / "other.sh"));

    WriteFile((folder / "taken.mkv").string(), Bytes{1, 2, 3});
    r = RunQuorvel({"slurm", "in.mkv", "taken.mkv", "--chunk", "5"}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists (add --overwrite"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder / "taken.mkv.slurm"));
    EXPECT_EQ(
        RunQuorvel({"slurm", "in.mkv", "taken.mkv", "--chunk", "5", "--overwrite"}, folder).status,
        0);
}

TEST_F(ClusterScript, RefusesBadCommandLines)
{
    // Wrong usage ends with 2, unlike the 1 of a well-formed job that is refused. Among the cases
    // are a missing and a zero `--chunk`, a missing output, a join without `--frames` and one
    // whose output is not set off by `--`.
    const std::vector<std::string> cases[] = {
        {"slurm", "in.mkv", "out.mkv"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "0"},
        {"slurm", "in.mkv", "--chunk", "5"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--", "x"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--no-such"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--max-tasks", "x"},
        {"join", "--chunk", "5", "--", "out.mkv"},
        {"join", "--frames", "0-19", "--chunk", "5", "out.mkv"},
    };
    for (const auto& args : cases) {
        const Result r = RunQuorvel(args, folder);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_GE(Lines(r.err), 1);
    }
    // A refused command line must leave neither a script nor a chunk folder.
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"in.mkv"});

    ASSERT_EQ(Slurm().status, 0);
    EXPECT_EQ(Bash("bash out.mkv.slurm task", folder).status, 2);            // outside an array
    EXPECT_EQ(Bash("SLURM_JOB_ID=1 bash out.mkv.slurm", folder).status, 2);  // under sbatch
}

}  // namespace
