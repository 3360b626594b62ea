// quorvel slurm on a real one-node Slurm cluster (started by with_slurm.sh,
// which sets SLURM_CONF): a render in four chunks equals the same render on
// one machine, and after a task is lost, submitting again renders only its
// chunk. Paths hold spaces, quotes and dollars, which the generated script
// must pass on unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"

namespace {

using namespace tool_tests;

// Runs a shell command; its status and standard output.
int Shell(const std::string& command, std::string* out = nullptr)
{
    FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int raw = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The word after `label` in `text`, made of the characters of `set`.
std::string After(const std::string& text, const std::string& label, const char* set)
{
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    return text.substr(from, text.find_first_not_of(set, from) - from);
}

// The job number after `label` in quorvel's submission report.
std::string JobId(const std::string& report, const std::string& label)
{
    return After(report, label + " ", "0123456789");
}

// Waits until job `id` has ended; its final state ("COMPLETED", "FAILED"...).
std::string WaitForJob(const std::string& id, int seconds = 120)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        Shell("scontrol -o show job " + id, &out);
        state = After(out, "JobState=", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
        if (!state.empty() && state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
            state != "COMPLETING") {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "still " + state + " after " + std::to_string(seconds) + " s";
}

// Every frame of a video, decoded, as .raw bytes.
std::vector<Bytes> Decoded(const std::string& path)
{
    std::string error;
    auto reader = quorvel::OpenReader(path, quorvel::Rate{24, 1}, &error);
    EXPECT_TRUE(reader) << error;
    std::vector<Bytes> frames;
    for (A_long n = 0; reader && n < reader->info().frame_count; ++n) {
        ohost::World frame(reader->info().native_depth, reader->info().width,
                           reader->info().height);
        EXPECT_TRUE(reader->Read(n, &frame, &error)) << error;
        frames.push_back(RawBytes(frame));
    }
    return frames;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Files in `folder` whose names start with `prefix`.
std::vector<std::string> Named(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const std::string& name : Listing(folder)) {
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
}

class SlurmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("SLURM_CONF")) GTEST_SKIP() << "runs under with_slurm.sh";
        folder = dir.path() / "a job's $HOME \"folder\"";
        fs::create_directories(folder);
        // 20 frames of a small clip, as a file the tasks read.
        const Result r = RunQuorvel({"render", "builtin:demo@48x32", "in put $1.mkv", "--frames",
                                     "0-19", "--rgb-shift", "9", "--quiet"},
                                    folder, 60);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Every control that matters, so the tasks must all get them.
    const std::vector<std::string> look = {"--frame-delay",     "5",      "--fps-override", "12",
                                           "--vertical-jitter", "4",      "--seed",         "9",
                                           "--blend",           "screen", "--rgb-shift",    "3"};
    ScratchDir dir;
    fs::path folder;
};

TEST_F(SlurmTest, FourChunksEqualOneMachine)
{
    struct Case {
        std::string output;
        bool video;
    };
    const Case cases[] = {{"out $v 'q'.mkv", true}, {"seq \"q\" %%.%03d.png", false}};
    std::vector<std::string> joins;
    for (const Case& c : cases) {
        const Result r = RunQuorvel(
            With({"slurm", "in put $1.mkv", c.output, "--chunk", "5", "--threads", "1", "--submit"},
                 look),
            folder, 60);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("chunks 0-3 of 0-3"), std::string::npos) << r.out;
        joins.push_back(JobId(r.out, "submitted join job"));
        ASSERT_FALSE(joins.back().empty()) << r.out;
    }
    for (size_t i = 0; i < joins.size(); ++i) {
        EXPECT_EQ(WaitForJob(joins[i]), "COMPLETED") << cases[i].output;
    }

    // The same render on one machine, on another number of threads.
    const Result mkv =
        RunQuorvel(With({"render", "in put $1.mkv", "one.mkv", "--threads", "2", "--quiet"}, look),
                   folder, 60);
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    const std::vector<Bytes> expected = Decoded((folder / "one.mkv").string());
    ASSERT_EQ(expected.size(), 20u);
    const std::vector<Bytes> got = Decoded((folder / "out $v 'q'.mkv").string());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == expected[k]) << "frame " << k;

    const Result png = RunQuorvel(
        With({"render", "in put $1.mkv", "one.%03d.png", "--threads", "2", "--quiet"}, look),
        folder, 60);
    ASSERT_EQ(png.status, 0) << png.err;
    for (int k = 0; k < 20; ++k) {
        char one[32], seq[32];
        std::snprintf(one, sizeof one, "one.%03d.png", k);
        std::snprintf(seq, sizeof seq, "seq \"q\" %%.%03d.png", k);
        EXPECT_TRUE(ReadFile((folder / one).string()) == ReadFile((folder / seq).string())) << seq;
    }

    // Chunks and markers are gone; each job logged four tasks and a join.
    EXPECT_FALSE(fs::exists(folder / ".out $v 'q'.mkv.quorvel-chunks"));
    EXPECT_FALSE(fs::exists(folder / ".seq \"q\" %%.%03d.png.quorvel-chunks"));
    const fs::path logs = folder / "out $v 'q'.mkv.slurm.logs";
    EXPECT_EQ(Named(logs, "task-").size(), 4u);
    EXPECT_EQ(Named(logs, "join-").size(), 1u);
}

TEST_F(SlurmTest, SubmittingAgainRendersOnlyTheLostChunk)
{
    // Held at submission, so one task can be taken away before any runs.
    const std::vector<std::string> command =
        With({"slurm", "in put $1.mkv", "out.mkv", "--chunk", "5", "--threads", "1",
              "--sbatch=--hold", "--submit"},
             look);
    Result r = RunQuorvel(command, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string array = JobId(r.out, "submitted job array"),
                join = JobId(r.out, "submitted join job");
    ASSERT_FALSE(array.empty() || join.empty()) << r.out;
    std::string out;
    ASSERT_EQ(Shell("scancel " + array + "_2", &out), 0) << out;
    ASSERT_EQ(Shell("scontrol release " + array + " " + join, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "FAILED");

    // The join names the lost range and leaves the other chunks for later.
    const fs::path logs = folder / "out.mkv.slurm.logs";
    const Bytes log = ReadFile((logs / ("join-" + join + ".log")).string());
    EXPECT_NE(std::string(log.begin(), log.end()).find("frames 10-14 of 0-19 are missing"),
              std::string::npos)
        << std::string(log.begin(), log.end());
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    const fs::path chunks = folder / ".out.mkv.quorvel-chunks";
    EXPECT_EQ(Listing(chunks),
              (std::vector<std::string>{"frames-000000-000004.mkv", "frames-000005-000009.mkv",
                                        "frames-000015-000019.mkv"}));

    // The same command again: one task, for the lost chunk.
    r = RunQuorvel(command, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("already written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunks 2 of 0-3"), std::string::npos) << r.out;
    array = JobId(r.out, "submitted job array");
    join = JobId(r.out, "submitted join job");
    ASSERT_FALSE(array.empty() || join.empty()) << r.out;
    ASSERT_EQ(Shell("scontrol release " + array + " " + join, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "COMPLETED");
    EXPECT_EQ(Named(logs, "task-" + array + "_"),
              (std::vector<std::string>{"task-" + array + "_2.log"}));

    const Result one =
        RunQuorvel(With({"render", "in put $1.mkv", "one.mkv", "--threads", "2", "--quiet"}, look),
                   folder, 60);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<Bytes> expected = Decoded((folder / "one.mkv").string());
    const std::vector<Bytes> got = Decoded((folder / "out.mkv").string());
    ASSERT_EQ(got.size(), 20u);
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(fs::exists(chunks));

    // Once complete, submitting again has nothing to do.
    r = RunQuorvel(command, folder, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("is complete: nothing to submit"), std::string::npos) << r.out;
}

}  // namespace
