// quorvel slurm and quorvel join without a cluster: the quoting and names
// the script relies on, and the script's tasks and join run by hand, as the
// job array would run them, through their failures.
#include <gtest/gtest.h>

#include "tests/cluster/cluster_support.h"
#include "tools/quorvel/cluster/build_id.h"
#include "tools/quorvel/cluster/chunk_folder.h"
#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/job_record.h"
#include "tools/quorvel/cluster/slurm_script.h"

namespace {

using namespace cluster_tests;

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

// A build is known by its ELF build ID, or by every byte of a file that
// has none.
TEST(ClusterNames, ABuildIsKnownByItsIdOrItsBytes)
{
    ScratchDir dir;
    const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
    WriteFile(a, Bytes(3 << 20, 7));
    Bytes other(3 << 20, 7);
    other[(3 << 20) - 1] = 8;  // the last byte of the last block
    WriteFile(b, other);
    EXPECT_EQ(quorvel::BuildOf(a).rfind("digest ", 0), 0u) << quorvel::BuildOf(a);
    EXPECT_NE(quorvel::BuildOf(a), quorvel::BuildOf(b));
    EXPECT_EQ(quorvel::BuildOf(a), quorvel::BuildOf(a));
    EXPECT_EQ(quorvel::BuildOf((dir.path() / "none").string()), "");
    EXPECT_EQ(quorvel::BuildOf(ohost::DefaultModulePath()).rfind("id ", 0), 0u);
}

// An input is known by its files' names, sizes and times and by its
// content's first and last MiB: copied back byte for byte with its times
// (a new inode) it is the same, and a byte changed at either end is seen
// even with the time put back, across the files of a sequence.
TEST(ClusterNames, AnInputIsKnownByItsTimesAndItsContentNotItsInodes)
{
    ScratchDir dir;
    std::vector<std::string> files;
    for (const char* name : {"s.0.exr", "s.1.exr", "s.2.exr"}) {
        files.push_back((dir.path() / name).string());
        WriteFile(files.back(), Bytes(800 << 10, 5));  // 2400 KiB: both ends span two files
    }
    const quorvel::InputIdentity before = quorvel::IdentifyInput(files);
    const struct {
        const char* what;
        size_t file;
        size_t byte;  // changed, with the file's time put back
        bool copied;  // copied away and back instead, with cp -p
        bool same;
    } cases[] = {
        {"restored with cp -p", 1, 0, true, true},
        {"first byte", 0, 0, false, false},
        {"the first MiB's last byte, in the second file", 1, (1 << 20) - (800 << 10) - 1, false,
         false},
        {"the last MiB's first byte, in the second file", 1, (2400 << 10) - (1 << 20) - (800 << 10),
         false, false},
        {"last byte", 2, (800 << 10) - 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& file = files[c.file];
        const Bytes original = ReadFile(file);
        if (c.copied) {
            ASSERT_EQ(Bash("cp -p " + Quote(file) + " kept && rm " + Quote(file) +
                               " && cp -p kept " + Quote(file) + " && rm kept",
                           dir.path())
                          .status,
                      0);
        } else {
            const auto time = fs::last_write_time(file);
            Bytes changed = original;
            changed[c.byte] ^= 1;
            WriteFile(file, changed);
            fs::last_write_time(file, time);
        }
        EXPECT_EQ(quorvel::IdentifyInput(files) == before, c.same);
        const auto time = fs::last_write_time(file);
        WriteFile(file, original);
        fs::last_write_time(file, time);
        ASSERT_TRUE(quorvel::IdentifyInput(files) == before);
    }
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
    Result r = Bash("bash out.mkv.slurm status", folder);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("missing: chunks 0-3 (frames 0-19)"), std::string::npos) << r.out;
    for (int i : {0, 1, 3}) ASSERT_EQ(Task(i).status, 0);
    const fs::path chunk_dir = folder / ".out.mkv.quorvel-chunks";

    r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("frames 10-14 of 0-19 are missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("submit the job again (bash '"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    r = Bash("bash out.mkv.slurm status", folder);
    EXPECT_NE(r.out.find("done: chunks 0-1, 3 (frames 0-9, 15-19)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing: chunk 2 (frames 10-14)"), std::string::npos) << r.out;

    ASSERT_EQ(Task(2).status, 0);
    EXPECT_EQ(Task(2).status, 0);  // a requeued task finds its chunk done
    r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(chunk_dir));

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
    r = Bash("bash out.mkv.slurm status", folder);
    EXPECT_EQ(r.out, "out.mkv is complete\n");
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
    // Marked done, as a task on a node with another FFmpeg would leave it.
    const fs::path chunks = folder / ".out.mkv.quorvel-chunks";
    const std::string odd = (chunks / "frames-000005-000009.mkv").string();
    quorvel::FileStamp stamp;
    ASSERT_TRUE(quorvel::StampOf(odd, &stamp));
    std::string error;
    quorvel::JobRecord record;
    const quorvel::ChunkPlan plan{0, 19, 5};
    ASSERT_TRUE(quorvel::ChunkFolder(chunks.string(), plan, ".mkv", "").ReadRecord(&record, &error))
        << error;
    ASSERT_TRUE(quorvel::ChunkFolder(chunks.string(), plan, ".mkv", record.id)
                    .MarkDone(1, {{odd, stamp}}, &error))
        << error;
    const Result r = Bash("bash out.mkv.slurm join", folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("frames 5-9 of 0-19 are missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot be joined without encoding again"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(fs::exists(chunks / quorvel::ChunkFileName({0, 19, 5}, i, ".mkv"))) << i;
    }
}

TEST_F(ClusterScript, ANewJobReplacesNothing)
{
    ASSERT_EQ(Slurm().status, 0);
    const Bytes script = ReadFile((folder / "out.mkv.slurm").string());
    Result r = Slurm();  // the same job: its own script
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("already written"), std::string::npos) << r.out;
    r = Slurm({"--seed", "4"});  // another job, same script name
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds another job"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile((folder / "out.mkv.slurm").string()) == script);
    r = Slurm({"--seed", "4", "--script", "other.sh"});  // its chunks would mix with the first's
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds another job"), std::string::npos) << r.err;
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
    const std::vector<std::string> cases[] = {
        {"slurm", "in.mkv", "out.mkv"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "0"},
        {"slurm", "in.mkv", "--chunk", "5"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--", "x"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--no-such"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--max-tasks", "x"},
        {"join", "--chunk", "5", "--", "out.mkv"},
        {"join", "--frames", "0-19", "--chunk", "5", "out.mkv"},
        {"join", "in.mkv", "out.mkv", "--chunk", "5", "--submit"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--after", "soon"},
        {"slurm", "in.mkv", "out.mkv", "--chunk", "5", "--task", "x"},
        {"slurm", "--status"},
    };
    for (const auto& args : cases) {
        const Result r = RunQuorvel(args, folder);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_GE(Lines(r.err), 1);
    }
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"in.mkv"});

    ASSERT_EQ(Slurm().status, 0);
    EXPECT_EQ(Bash("bash out.mkv.slurm task", folder).status, 2);            // outside an array
    EXPECT_EQ(Bash("SLURM_JOB_ID=1 bash out.mkv.slurm", folder).status, 2);  // under sbatch
}

// Keyed controls reach every task unchanged, and a look is frozen into the
// tasks' command line when the job is written: the chunks hold the frames
// of one machine's render.
TEST_F(ClusterScript, KeyedControlsAndALookRenderAsOneMachine)
{
    const std::string look = "vertical-jitter = \"2@0s,6@0.5s\"\nblend = \"screen\"\n";
    WriteFile((folder / "burst.look").string(), Bytes(look.begin(), look.end()));
    const std::vector<std::string> controls = {"--rgb-shift", "0@0,12@19", "--frame-delay",
                                               "0@0~8@10", "--seed", "3"};
    std::vector<std::string> args = {"slurm",  "in.mkv",     "keyed.mkv",   "--chunk", "5",
                                     "--look", "burst.look", "--save-look", "job.look"};
    args.insert(args.end(), controls.begin(), controls.end());
    const Result s = RunQuorvel(args, folder, 60);
    ASSERT_EQ(s.status, 0) << s.err;
    // The job's look, written once with the script: the file's controls and
    // the command line's.
    const Bytes saved = ReadFile((folder / "job.look").string());
    const std::string text(saved.begin(), saved.end());
    for (const char* line : {"\nblend = \"screen\"\n", "\nrgb-shift = \"0@0,12@19\"\n",
                             "\nvertical-jitter = \"2@0s,6@0.5s\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    // Changing the look after submission changes no chunk.
    WriteFile((folder / "burst.look").string(), Bytes{'x'});
    for (int i = 0; i < 4; ++i) {
        const Result task = Bash(
            "SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " bash keyed.mkv.slurm task", folder);
        ASSERT_EQ(task.status, 0) << task.out;
    }
    const Result join = Bash("bash keyed.mkv.slurm join", folder);
    ASSERT_EQ(join.status, 0) << join.out;

    std::vector<std::string> one = {"render", "in.mkv", "one.mkv", "--quiet", "--blend", "screen",
                                    "--vertical-jitter", "2@0s,6@0.5s"};
    one.insert(one.end(), controls.begin(), controls.end());
    const Result r = RunQuorvel(one, folder, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Bytes> joined = Decoded((folder / "keyed.mkv").string());
    ASSERT_EQ(joined.size(), 20u);
    EXPECT_TRUE(joined == Decoded((folder / "one.mkv").string()));
}

}  // namespace
