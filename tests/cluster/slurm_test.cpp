// quorvel slurm on a real one-node Slurm cluster (started by with_slurm.sh,
// which sets SLURM_CONF): a render in four chunks equals the same render on
// one machine, and after a task is lost, submitting again renders only its
// chunk. Paths hold spaces, quotes and dollars, which the generated script
// must pass on unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/cluster/cluster_support.h"
#include "tools/quorvel/read/open_reader.h"

namespace {

using namespace cluster_tests;

// Runs a shell command; its status and standard output.
int Shell(const std::string& command, std::string* out = nullptr)
{
    // `timeout` and the redirection bind to single commands: in a pipeline the first command gets
    // the time limit, the last one has its errors added to the text, and the status is the last
    // one's. For a plain command errors are part of `out`, so a failed assertion can print them
    // and an empty `out` means no complaint either.
    FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The pipe is read to its end before `pclose` waits for the command; waiting first could block
    // for good on a command whose output fills the pipe.
    const int raw = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The word after `label` in `text`, made of the characters of `set`.
std::string After(const std::string& text, const std::string& label, const char* set)
{
    // Only the first occurrence counts, and a missing label gives an empty string, which callers
    // test for.
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    // If the word runs to the end of the text, the search gives `npos` and the length becomes
    // huge; `substr` cuts it at the end. From "JobState=FAILED Reason=" with the label "JobState="
    // and capitals as the set, the result is FAILED.
    return text.substr(from, text.find_first_not_of(set, from) - from);
}

// The job number after `label` in quorvel's submission report.
std::string JobId(const std::string& report, const std::string& label)
{
    // "submitted join job 12" with the label "submitted join job" gives "12". A report without the
    // label gives "", so callers assert that the number is not empty before they use it in a
    // command.
    return After(report, label + " ", "0123456789");
}

// Waits until job `id` has ended; its final state ("COMPLETED", "FAILED"...).
std::string WaitForJob(const std::string& id, int seconds = 120)
{
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        Shell("scontrol -o show job " + id, &out);
        state = After(out, "JobState=", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
        // Lists the states of a job that has yet to end; whatever else Slurm reports, cancelled
        // included, is returned as final. An empty state means `scontrol` told nothing about the
        // job, so it is asked again.
        if (!state.empty() && state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
            state != "COMPLETING") {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // No state reads like this, so a comparison with "COMPLETED" or "FAILED" fails and prints what
    // the job was stuck in.
    return "still " + state + " after " + std::to_string(seconds) + " s";
}

// Returns `a` with `b` appended. `a` is taken by value, so the caller's list stays as it was and
// can serve for several commands.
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
        // A name shorter than the prefix is compared in its own length and so never matches.
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
}

// Each test gets a new folder with its own 20-frame clip, but the cluster and its queue are
// shared. Tests that read the whole queue with `squeue` therefore count on earlier tests having
// waited for their jobs.
class SlurmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in `SetUp` skips the test body as well, so the suite can run on a machine
        // without a cluster.
        if (!std::getenv("SLURM_CONF")) GTEST_SKIP() << "runs under with_slurm.sh";
        // This name reaches the generated script, the job's paths and its logs; one missing level
        // of quoting would expand $HOME or split the path at a space.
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
    // In the second name %% stands for one percent sign and %03d for the frame number, so frame 7
    // is written as `seq "q" %.007.png`.
    const Case cases[] = {{"out $v 'q'.mkv", true}, {"seq \"q\" %%.%03d.png", false}};
    std::vector<std::string> joins;
    for (const Case& c : cases) {
        const Result r = RunQuorvel(
            With({"slurm", "in put $1.mkv", c.output, "--chunk", "5", "--threads", "1", "--submit"},
                 look),
            folder, 60);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The first range is what this submission sends, the second all the chunks there are: 20
        // frames in fives make 0 to 3.
        EXPECT_NE(r.out.find("chunks 0-3 of 0-3"), std::string::npos) << r.out;
        // Only the join's number is kept, because the join starts after the array and so its end
        // is the end of the whole job. Both jobs are submitted before either is waited for, so
        // they share the node.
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
        // The pattern goes through `snprintf` just as given to the job, which turns %% into a
        // single percent sign.
        std::snprintf(seq, sizeof seq, "seq \"q\" %%.%03d.png", k);
        // The files are compared byte for byte, so the encoded PNG must match and not only its
        // pixels.
        EXPECT_TRUE(ReadFile((folder / one).string()) == ReadFile((folder / seq).string())) << seq;
    }

    // Chunks and markers are gone; each job logged four tasks and a join.
    EXPECT_FALSE(fs::exists(folder / ".out $v 'q'.mkv.quorvel-chunks"));
    // The chunk folder is named after the pattern as typed, so here %% stays two characters,
    // unlike in the names of the frames.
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
    // `_2` picks one task of the array, so chunk 2 (frames 10-14) never runs and the others stay
    // held until the release below.
    ASSERT_EQ(Shell("scancel " + array + "_2", &out), 0) << out;
    ASSERT_EQ(Shell("scontrol release " + array + " " + join, &out), 0) << out;
    // The join starts although a task was cancelled, finds the gap itself and fails. Had it needed
    // every task to succeed, it would never run and no log would name the lost frames.
    EXPECT_EQ(WaitForJob(join), "FAILED");

    // The join names the lost range and leaves the other chunks for later.
    const fs::path logs = folder / "out.mkv.slurm.logs";
    const Bytes log = ReadFile((logs / ("join-" + join + ".log")).string());
    EXPECT_NE(std::string(log.begin(), log.end()).find("frames 10-14 of 0-19 are missing"),
              std::string::npos)
        << std::string(log.begin(), log.end());
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    const fs::path chunks = folder / ".out.mkv.quorvel-chunks";
    std::vector<std::string> kept;
    for (const std::string& name : Named(chunks, "frames-")) {
        // The folder can hold markers beside the chunks, so only the .mkv files are counted. The
        // size is tested first because `name.size() - 4` would wrap around for a shorter name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mkv") == 0) kept.push_back(name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"frames-000000-000004.mkv", "frames-000005-000009.mkv",
                                              "frames-000015-000019.mkv"}));

    // The same command again: one task, for the lost chunk.
    r = RunQuorvel(command, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("already written"), std::string::npos) << r.out;
    // The three chunks kept from the first run are not sent again.
    EXPECT_NE(r.out.find("chunks 2 of 0-3"), std::string::npos) << r.out;
    array = JobId(r.out, "submitted job array");
    join = JobId(r.out, "submitted join job");
    ASSERT_FALSE(array.empty() || join.empty()) << r.out;
    // The command still carries `--hold`, so the new jobs wait for a release as the first ones
    // did.
    ASSERT_EQ(Shell("scontrol release " + array + " " + join, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "COMPLETED");
    // The new array's number keeps the first submission's logs out of the list, and the underscore
    // keeps job 12 from matching the logs of job 123.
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
    // The chunks were kept only as long as they were needed: the join that succeeds removes them.
    EXPECT_FALSE(fs::exists(chunks));

    // Once complete, submitting again has nothing to do.
    r = RunQuorvel(command, folder, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("is complete: nothing to submit"), std::string::npos) << r.out;
}

// ---- A farm studios can trust and drive ----

// Waits until no task of job `id` is pending or running.
bool WaitGone(const std::string& id, int seconds = 120)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        // `-h` drops the header, so no output means no job. The status must be 0 too, or a failed
        // `squeue` could pass for an empty queue.
        if (Shell("squeue -h -o %i -j " + id, &out) == 0 && out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// A field of `scontrol show job`: "Dependency", "JobName"...
std::string JobField(const std::string& id, const std::string& field)
{
    std::string out;
    Shell("scontrol -o show job " + id, &out);
    // The leading space makes the label match a whole field name and not the tail of a longer one.
    // The set includes spaces and quotes, since job names hold them, so the value runs on into the
    // next field's name until its equals sign: "JobName=out.mov UserId=" gives "out.mov UserId".
    // Callers must therefore search the result, not compare it.
    return After(out, " " + field + "=",
                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:,*()-.%$ '\"");
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The clip with sound, for the tests below.
void MakeClipWithSound(const fs::path& folder, const std::string& name)
{
    std::string out;
    // Half a second at 24 frames a second makes 12 frames, 0 to 11, enough for the range 2-9 used
    // below. FFV1 and PCM are lossless, so the source adds no coding error of its own. A failed
    // ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=48x32:rate=24:duration=0.5 "
                    "-f lavfi -i sine=frequency=440:beep_factor=4:duration=0.5 -c:v ffv1 "
                    "-c:a pcm_s16le " +
                        Quote((folder / name).string()),
                    &out),
              0)
        << out;
}

TEST_F(SlurmTest, TheJoinKeepsTheSoundAndTheJobCanBeWatched)
{
    MakeClipWithSound(folder, "sound.mkv");
    // No --threads: each task takes the CPUs Slurm gives it.
    const std::vector<std::string> command = {"slurm",
                                              "sound.mkv",
                                              "out.mov",
                                              "--frames",
                                              "2-9",
                                              "--chunk",
                                              "3",
                                              "--stats",
                                              "--rgb-shift",
                                              "5",
                                              "--sbatch=--hold",
                                              "--sbatch=--cpus-per-task=1",
                                              "--submit"};
    // Eight frames from 2 on in threes give the chunks 2-4, 5-7 and 8-9. The hold keeps array and
    // join pending, so the names and the status below can be checked without racing the tasks.
    Result r = RunQuorvel(command, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string array = JobId(r.out, "submitted job array"),
                      join = JobId(r.out, "submitted join job");
    ASSERT_FALSE(array.empty() || join.empty()) << r.out;
    EXPECT_NE(JobField(array, "JobName").find("out.mov"), std::string::npos);
    EXPECT_NE(JobField(join, "JobName").find("out.mov"), std::string::npos);

    // The output's name alone is enough for `--status` to find the job.
    r = RunQuorvel({"slurm", "--status", "out.mov"}, folder, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pending: chunks 0-2 (frames 2-9)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("join: pending (job " + join + ")"), std::string::npos) << r.out;

    std::string out;
    ASSERT_EQ(Shell("scontrol release " + array + " " + join, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "COMPLETED");
    r = RunQuorvel({"slurm", "--status", "out.mov"}, folder, 60);
    EXPECT_NE(r.out.find("out.mov is complete"), std::string::npos) << r.out;

    // As long as the rendered frames, in sync: what one machine writes.
    ASSERT_EQ(RunQuorvel({"render", "sound.mkv", "one.mov", "--frames", "2-9", "--rgb-shift", "5",
                          "--quiet"},
                         folder, 60)
                  .status,
              0);
    std::string joined, one;
    // The sound is decoded to bare samples before it is hashed, so differences between the
    // containers do not count, while a shift or another length does.
    Shell("ffmpeg -nostdin -v error -i " + Quote((folder / "out.mov").string()) +
              " -map 0:a -f s16le - | md5sum",
          &joined);
    Shell("ffmpeg -nostdin -v error -i " + Quote((folder / "one.mov").string()) +
              " -map 0:a -f s16le - | md5sum",
          &one);
    EXPECT_EQ(joined, one);
    // If both decodes failed, both hashes would be those of no data and the comparison above would
    // pass; this rules that out.
    EXPECT_NE(joined.find("d41d8cd98f00b204e9800998ecf8427e"), 0u);  // not empty
    EXPECT_TRUE(Decoded((folder / "out.mov").string()) == Decoded((folder / "one.mov").string()));

    // The log says where and when, on the CPUs given; a requeued task
    // appends to it and finds its chunk joined.
    const fs::path log = folder / "out.mov.slurm.logs" / ("task-" + array + "_1.log");
    std::string text = Text(ReadFile(log.string()));
    // One thread comes from `--cpus-per-task=1`, as the command gives no `--threads`.
    for (const std::string said : {"frames 5-7", "started ", "finished ", "on 1 threads"}) {
        EXPECT_NE(text.find(said), std::string::npos) << said << " in " << text;
    }
    ASSERT_EQ(Shell("scontrol requeue " + array + "_1", &out), 0) << out;
    // Slurm holds a requeued task back for two minutes; now will do.
    ASSERT_EQ(Shell("scontrol update JobId=" + array + "_1 StartTime=now", &out), 0) << out;
    // `WaitGone` returns at the first empty listing, so the requeued task is given a second to
    // show up in the queue before the wait starts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(WaitGone(array + "_1"));
    text = Text(ReadFile(log.string()));
    // The first and the last "started " lie at different places only if the log holds at least two
    // runs, so the requeued task has added to it and not replaced it.
    EXPECT_NE(text.find("started "), text.rfind("started ")) << text;
    EXPECT_NE(text.find("out.mov is complete"), std::string::npos) << text;
}

TEST_F(SlurmTest, SubmittingAgainRepairsDamagedChunksAndKeepsAUsersFile)
{
    // This job is held so that its chunks can be damaged between the tasks' end and the join; the
    // image sequence below runs without a hold.
    const std::vector<std::string> video =
        With({"slurm", "in put $1.mkv", "out.mkv", "--chunk", "5", "--threads", "1",
              "--sbatch=--hold", "--submit"},
             look);
    const std::vector<std::string> frames =
        With({"slurm", "in put $1.mkv", "seq.%03d.png", "--frames", "0-9", "--chunk", "5",
              "--threads", "1", "--submit"},
             look);
    Result r = RunQuorvel(video, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string array = JobId(r.out, "submitted job array"),
                      join = JobId(r.out, "submitted join job");
    // A file of the user's among the frames, after submission.
    r = RunQuorvel(frames, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string seq_join = JobId(r.out, "submitted join job");
    // Frame 7 belongs to chunk 1 (frames 5-9), so that task and the join must fail while chunk 0
    // stays done.
    WriteFile((folder / "seq.007.png").string(), Bytes{'m', 'i', 'n', 'e'});

    std::string out;
    // Only the array is released. The join stays held until both chunks have been damaged.
    ASSERT_EQ(Shell("scontrol release " + array, &out), 0) << out;
    ASSERT_TRUE(WaitGone(array));
    // One chunk cut short, one rendered with fewer frames than its name says.
    const fs::path chunks = folder / ".out.mkv.quorvel-chunks";
    // The file keeps its right name but is cut to 100 bytes, so a check of names alone would
    // accept it.
    fs::resize_file(chunks / "frames-000000-000004.mkv", 100);
    // This one is a valid video of the same look, but it has three frames under a name that
    // promises five. `--overwrite` is needed because the task's own chunk is already there.
    ASSERT_EQ(
        RunQuorvel(With({"render", "in put $1.mkv", (chunks / "frames-000005-000009.mkv").string(),
                         "--frames", "5-7", "--overwrite", "--quiet"},
                        look),
                   folder, 60)
            .status,
        0);
    ASSERT_EQ(Shell("scontrol release " + join, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "FAILED");
    EXPECT_EQ(WaitForJob(seq_join), "FAILED");
    const fs::path logs = folder / "out.mkv.slurm.logs";
    // Both damaged chunks count as missing, and 0-4 and 5-9 are reported as the single range 0-9.
    EXPECT_NE(Text(ReadFile((logs / ("join-" + join + ".log")).string()))
                  .find("frames 0-9 of 0-19 are missing"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    // The user's four bytes are still there: neither the task nor the join wrote over them.
    EXPECT_TRUE(ReadFile((folder / "seq.007.png").string()) == (Bytes{'m', 'i', 'n', 'e'}));
    r = RunQuorvel({"slurm", "--status", "seq.%03d.png"}, folder, 60);
    EXPECT_NE(r.out.find("done: chunk 0 (frames 0-4)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: chunk 1 (frames 5-9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("join: failed (job " + seq_join), std::string::npos) << r.out;

    // The same commands again render what the checks refused, and the
    // user's file, once taken away, is no obstacle.
    fs::remove(folder / "seq.007.png");
    r = RunQuorvel(With(video, {}), folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Chunks 0 and 1 are sent again although files with their names exist, while the intact chunks
    // 2 and 3 are kept.
    EXPECT_NE(r.out.find("chunks 0-1 of 0-3"), std::string::npos) << r.out;
    const std::string array2 = JobId(r.out, "submitted job array"),
                      join2 = JobId(r.out, "submitted join job");
    r = RunQuorvel(frames, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Ten frames in fives make only chunks 0 and 1, and chunk 0 was done before.
    EXPECT_NE(r.out.find("chunks 1 of 0-1"), std::string::npos) << r.out;
    const std::string seq_join2 = JobId(r.out, "submitted join job");
    // Only the video job needs a release; the sequence was submitted without a hold.
    ASSERT_EQ(Shell("scontrol release " + array2 + " " + join2, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join2), "COMPLETED");
    EXPECT_EQ(WaitForJob(seq_join2), "COMPLETED");

    const Result one =
        RunQuorvel(With({"render", "in put $1.mkv", "one.mkv", "--quiet"}, look), folder, 60);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(Decoded((folder / "out.mkv").string()) == Decoded((folder / "one.mkv").string()));
    ASSERT_EQ(
        RunQuorvel(
            With({"render", "in put $1.mkv", "one.%03d.png", "--frames", "0-9", "--quiet"}, look),
            folder, 60)
            .status,
        0);
    // Covers both chunks of the sequence, including frame 7, where the user's file had been.
    for (int k = 0; k < 10; ++k) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "seq.%03d.png", k);
        std::snprintf(b, sizeof b, "one.%03d.png", k);
        EXPECT_TRUE(ReadFile((folder / a).string()) == ReadFile((folder / b).string())) << a;
    }
}

TEST_F(SlurmTest, AnotherJobsScriptAndAChangedInputAreRefused)
{
    // A job that finished, then another over the same output.
    const std::vector<std::string> old_job = {"slurm", "in put $1.mkv", "out.mkv",   "--frames",
                                              "0-9",   "--chunk",       "5",         "--threads",
                                              "1",     "--script",      "old.slurm", "--submit"};
    // Its script has its own name, `old.slurm`, so the script of the next job over the same output
    // does not replace it.
    Result r = RunQuorvel(old_job, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(WaitForJob(JobId(r.out, "submitted join job")), "COMPLETED");
    // The other look makes this a different job, and `--overwrite` lets it target the finished
    // output. The hold keeps it queued while the old script is tried again.
    r = RunQuorvel(
        {"slurm", "in put $1.mkv", "out.mkv", "--frames", "0-9", "--chunk", "5", "--threads", "1",
         "--rgb-shift", "3", "--overwrite", "--sbatch=--hold", "--submit"},
        folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string array = JobId(r.out, "submitted job array"),
                      join = JobId(r.out, "submitted join job");

    std::string before, after;
    Shell("squeue -h -o %i", &before);
    // The script matches this command, so it is not the script that is refused: the output is now
    // claimed by the job submitted above.
    r = RunQuorvel({"slurm", "in put $1.mkv", "out.mkv", "--frames", "0-9", "--chunk", "5",
                    "--threads", "1", "--script", "old.slurm", "--submit"},
                   folder, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("another job"), std::string::npos) << r.err;
    Shell("squeue -h -o %i", &after);
    // The whole queue is compared, so an array or a join submitted before the refusal would show.
    EXPECT_EQ(before, after);  // nothing submitted

    // Cancelled, the input replaced, submitted again: refused.
    ASSERT_EQ(Shell("scancel " + array + " " + join, &after), 0) << after;
    // Both jobs must have left the queue before the input changes, and the last check of this test
    // expects the queue to be empty.
    ASSERT_TRUE(WaitGone(array) && WaitGone(join));
    fs::rename(folder / "in put $1.mkv", folder / "in.orig.mkv");
    // The name and the frames are those of the clip from `SetUp`, but without its `--rgb-shift 9`,
    // so the content differs.
    ASSERT_EQ(
        RunQuorvel({"render", "builtin:demo@48x32", "in put $1.mkv", "--frames", "0-19", "--quiet"},
                   folder, 60)
            .status,
        0);
    // Started by hand, the script submits its own job. The check of the input must therefore sit
    // in the script too, not only in the command that writes it.
    r = Bash("bash " + Quote((folder / "out.mkv.slurm").string()), folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("changed since the job was written"), std::string::npos) << r.out;
    Shell("squeue -h -o %i", &after);
    EXPECT_EQ(after, "");
}

TEST_F(SlurmTest, AKilledTaskIsCleanedUpAndItsChunkRenderedAgain)
{
    // One task at a time; the first holds still once its chunk is written
    // at its hidden name, and is killed there.
    const fs::path control = dir.path() / "control";
    fs::create_directories(control);
    const std::string command =
        "slurm 'in put $1.mkv' out.mov --frames 0-9 --chunk 5 --threads 1 "
        "--max-tasks 1 --submit";
    // The variables are set for this command alone, and `sbatch` passes the environment of the
    // submission on to the tasks by default. Submissions made later in the test do not carry them.
    Result r = Bash("QUORVEL_TEST_PAUSE=flushed QUORVEL_TEST_DIR=" + Quote(control.string()) + " " +
                        Quote(QuorvelPath()) + " " + command,
                    folder);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string array = JobId(r.out, "submitted job array"),
                      join = JobId(r.out, "submitted join job");
    // Waits at most 600 times 100 ms, one minute, for the first task to report that it has
    // stopped.
    for (int i = 0; i < 600 && !fs::exists(control / "paused"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(control / "paused"));
    // With one task at a time and the first one stopped, chunk 1 cannot start, so the status has
    // one chunk running and one pending for as long as the test needs.
    r = RunQuorvel({"slurm", "--status", "out.mov"}, folder, 60);
    EXPECT_NE(r.out.find("running: chunk 0 (frames 0-4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pending: chunk 1 (frames 5-9"), std::string::npos) << r.out;
    // The paused process leaves its process number in this file. The cluster has one node, this
    // machine, so the test can kill it directly.
    const std::string pid = Text(ReadFile((control / "paused").string()));
    std::string out;
    ASSERT_EQ(Shell("kill -KILL " + pid, &out), 0) << out;
    // Written only after the kill: earlier, it would have let the first task finish its chunk.
    WriteFile((control / "resume").string(), Bytes{});  // the others go on
    EXPECT_EQ(WaitForJob(join), "FAILED");
    const fs::path chunks = folder / ".out.mov.quorvel-chunks";
    bool hidden = false;
    // Temporaries have names that start with a dot, finished chunks do not.
    for (const std::string& name : Listing(chunks)) hidden |= name[0] == '.';
    // The next task's render into the folder has already settled what the
    // killed one left there, through its journal.
    EXPECT_FALSE(hidden);

    // The script is run without the pause variables and sends only chunk 0, as chunk 1 was
    // finished after the kill.
    r = Bash("bash " + Quote((folder / "out.mov.slurm").string()), folder);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("chunks 0 of 0-1"), std::string::npos) << r.out;
    EXPECT_EQ(WaitForJob(JobId(r.out, "submitted join job")), "COMPLETED");
    EXPECT_FALSE(fs::exists(chunks));
    // After the join no hidden file or folder may be left beside the output, whether chunks,
    // temporaries or journals.
    for (const std::string& name : Listing(folder)) EXPECT_NE(name[0], '.') << name;
    r = Bash("bash " + Quote((folder / "out.mov.slurm").string()), folder);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("is complete: nothing to submit"), std::string::npos) << r.out;
}

TEST_F(SlurmTest, ASubmissionThatFailsLeavesNothingAndIsRefusedBeforeSbatchWhenItCannotRun)
{
    // The folder as it is before any attempt; each refused submission must leave it with the same
    // names.
    const std::vector<std::string> before = Listing(folder);
    const std::vector<std::string> base = {"slurm", "in put $1.mkv", "out.mkv", "--frames",
                                           "0-9",   "--chunk",       "5",       "--submit"};
    // sbatch refuses a partition that does not exist; no node has 3 CPUs
    // or 3 GiB.
    const struct {
        std::vector<std::string> more;
        std::string said;
    } cases[] = {
        {{"--threads", "1", "--sbatch=--partition=rendr"}, "rendr"},
        {{"--threads", "3"}, "no node"},
        {{"--threads", "1", "--sbatch=--mem=3G"}, "no node"},
        {{"--threads", "1", "--sbatch", "--partition=nowhere"}, "nowhere"},
    };
    for (const auto& c : cases) {
        const Result r = RunQuorvel(With(base, c.more), folder, 60);
        EXPECT_EQ(r.status, 1) << c.said;
        // Both streams are searched, so it does not matter which of them carries the message.
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        // A script, log folder or chunk folder left by a failed submission would show here and
        // could stand in the way of the next attempt.
        EXPECT_EQ(Listing(folder), before) << c.said;
    }
    std::string out;
    Shell("squeue -h -o %i", &out);
    // No array may stay queued from a submission that failed halfway.
    EXPECT_EQ(out, "");

    // Fixed, the same command works.
    const Result r =
        RunQuorvel(With(base, {"--threads", "1", "--sbatch=--partition=test"}), folder, 60);
    // Works without `--overwrite` or any tidying, since the attempts above left nothing behind.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(WaitForJob(JobId(r.out, "submitted join job")), "COMPLETED");
}

TEST_F(SlurmTest, AUserDependencyIsKeptBesideTheJoins)
{
    // A held job for the others to depend on. Until it is released, the dependencies stay unmet
    // and can be read from both jobs.
    std::string gate;
    ASSERT_EQ(Shell("sbatch --parsable --hold --output=/dev/null --wrap true", &gate), 0) << gate;
    // `--parsable` may print more than the number, at least a newline, so the text is cut at the
    // first character that is not a digit.
    gate = gate.substr(0, gate.find_first_not_of("0123456789"));
    const Result r = RunQuorvel(
        {"slurm", "in put $1.mkv", "out.mkv", "--frames", "0-9", "--chunk", "5", "--threads", "1",
         "--sbatch=--dependency=afterok:" + gate, "--submit", "--parsable"},
        folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the job numbers, the array's and the join's.
    std::string array, join;
    {
        std::istringstream words(r.out);
        words >> array >> join;
    }
    // Putting the text together again from its two words shows that nothing else was printed,
    // neither a report nor a warning.
    ASSERT_EQ(r.out, array + " " + join + "\n");
    EXPECT_NE(JobField(array, "Dependency").find("afterok:" + gate), std::string::npos);
    // The join must wait for the array however it ends, so that it can report missing frames, and
    // for the user's job to succeed. If the user's dependency replaced its own, it could start
    // before the chunks are there.
    const std::string joins = JobField(join, "Dependency");
    EXPECT_NE(joins.find("afterany:" + array), std::string::npos) << joins;
    EXPECT_NE(joins.find("afterok:" + gate), std::string::npos) << joins;

    std::string out;
    // Released only after the dependencies were read, because Slurm drops a dependency from the
    // job's record once it is met.
    ASSERT_EQ(Shell("scontrol release " + gate, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "COMPLETED");
    EXPECT_TRUE(fs::exists(folder / "out.mkv"));
}

// --after on a job that fails: while it is held, the tasks and the join say
// what they wait for; once it fails they end (cancelled, never started)
// rather than pending forever, --status says why, the script, which repeats
// --after, is refused before sbatch, and the command without --after
// renders the job.
TEST_F(SlurmTest, AJobAfterAFailedJobEndsAndSaysWhy)
{
    std::string upstream;
    ASSERT_EQ(Shell("sbatch --parsable --hold --output=/dev/null --wrap false", &upstream), 0)
        << upstream;
    upstream = upstream.substr(0, upstream.find_first_not_of("0123456789"));
    std::vector<std::string> command = {"slurm", "in put $1.mkv", "out.mkv",   "--frames",
                                        "0-4",   "--chunk",       "5",         "--threads",
                                        "1",     "--submit",      "--parsable"};
    Result r = RunQuorvel(With(command, {"--after", upstream}), folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string array, join;
    std::istringstream(r.out) >> array >> join;

    r = RunQuorvel({"slurm", "--status", "out.mkv"}, folder, 60);
    EXPECT_NE(r.out.find("pending: chunk 0 (frames 0-4), waiting for afterok:" + upstream +
                         "(unfulfilled)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("join: pending (job " + join + "), waiting for afterany:" + array +
                         "_*(unfulfilled),afterok:" + upstream + "(unfulfilled)\n"),
              std::string::npos)
        << r.out;

    std::string out;
    ASSERT_EQ(Shell("scontrol release " + upstream, &out), 0) << out;
    EXPECT_EQ(WaitForJob(join), "CANCELLED");
    r = RunQuorvel({"slurm", "--status", "out.mkv"}, folder, 60);
    EXPECT_NE(r.out.find("failed: chunk 0 (frames 0-4), never started: job " + array +
                         " CANCELLED, its dependency afterok:" + upstream +
                         "(failed) can never be satisfied; submit again without it\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("join: failed (job " + join +
                         ": CANCELLED, never started: its dependency "
                         "afterok:" +
                         upstream + "(failed) can never be satisfied)\n"),
              std::string::npos)
        << r.out;

    std::string before, after;
    Shell("squeue -h -o %i", &before);
    r = Bash("bash out.mkv.slurm", folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("quorvel: job " + upstream + ", which --after names, ended FAILED"),
              std::string::npos)
        << r.out;
    Shell("squeue -h -o %i", &after);
    EXPECT_EQ(before, after);  // nothing submitted

    r = RunQuorvel(command, folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream(r.out) >> array >> join;
    EXPECT_EQ(WaitForJob(join), "COMPLETED");
    EXPECT_TRUE(fs::exists(folder / "out.mkv"));
}

}  // namespace
