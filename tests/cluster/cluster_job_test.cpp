// A cluster job as a studio relies on it, without a cluster: the script's
// tasks and join run by hand, as the job array would run them, through what
// goes wrong on a farm: audio and tags through the join, damaged chunks,
// another job's tasks, a changed input, a user's file among the frames, a
// task killed outright, names with a percent sign.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/cluster/cluster_support.h"
#include "tests/tools/quorvel_child.h"
#include "tests/tools/small_disk.h"
#include "tools/quorvel/cluster/job_record.h"

namespace {

using namespace cluster_tests;

// ffprobe's description of a file: every stream's codec, picture, sound and
// timing fields, their tags and side data, and the container's tags.
std::string Probe(const fs::path& folder, const std::string& file)
{
    return Bash(
               "ffprobe -v error -show_entries "
               "stream=index,codec_type,codec_name,codec_tag_string,profile,width,height,"
               "pix_fmt,sample_aspect_ratio,display_aspect_ratio,color_range,color_space,"
               "color_transfer,color_primaries,field_order,r_frame_rate,avg_frame_rate,"
               "time_base,start_pts,duration_ts,sample_fmt,sample_rate,channels,"
               "channel_layout,bits_per_sample:stream_tags:stream_side_data:"
               "format=format_name,start_time,duration:format_tags "
               "-of default " +
                   Quote(file),
               folder)
        .out;
}

// A file's audio, decoded to 16-bit samples by ffmpeg (all channels).
Bytes Audio(const fs::path& folder, const std::string& file)
{
    const Result r =
        Bash("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:a -f s16le -", folder);
    EXPECT_EQ(r.status, 0) << r.out;
    return Bytes(r.out.begin(), r.out.end());
}

// The lines of `out` that say what went wrong.
std::vector<std::string> Errors(const std::string& out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        if (out.compare(at, 9, "quorvel: ") == 0) lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A small file's text; "" when it is not there.
std::string FileText(const fs::path& path)
{
    const Bytes bytes = ReadFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Hidden names in `folder` (what a killed render may leave), the chunk
// folder itself aside.
std::vector<std::string> Hidden(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : Listing(folder)) {
        if (name[0] == '.' && name.find(".quorvel-chunks") == std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

class ClusterJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() / "shot $1 'a'";
        fs::create_directories(folder);
        // 20 frames with sound, tagged as a camera would tag them: the join
        // has to keep what a one-machine render keeps.
        const Result r = Bash(
            "ffmpeg -nostdin -v error -f lavfi -i "
            "testsrc2=size=32x24:rate=24:duration=0.8333 -f lavfi -i "
            "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=0.8333 "
            "-vf setsar=32/27 -c:v png -c:a pcm_s16le -timecode 01:00:00:00 "
            "-metadata:s:a language=eng in.mov",
            folder);
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // quorvel slurm for `output` in chunks of 5 frames, with `more` options.
    Result Slurm(const std::string& output, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"slurm", "in.mov",    output, "--chunk",     "5", "--seed",
                                         "3",     "--threads", "1",    "--rgb-shift", "5"};
        args.insert(args.end(), more.begin(), more.end());
        return RunQuorvel(args, folder, 60);
    }
    // The same render on one machine.
    Result One(const std::string& output, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"render", "in.mov",      output, "--seed",
                                         "3",      "--rgb-shift", "5",    "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return RunQuorvel(args, folder, 60);
    }
    // Task i of a script, as Slurm runs it.
    Result Task(const std::string& script, int i, const std::string& env = "")
    {
        return Bash(
            env + " SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " bash " + Quote(script) + " task",
            folder);
    }
    Result Join(const std::string& script)
    {
        return Bash("bash " + Quote(script) + " join", folder);
    }
    Result Status(const std::string& script)
    {
        return Bash("bash " + Quote(script) + " status", folder);
    }
    // Starts task i of `script` in the background, held still at `moment`
    // (see TestPoint) with `control` as its folder; its process id, or 0.
    // What it prints goes to `log`.
    long StartPaused(const std::string& script, int i, const std::string& moment,
                     const fs::path& control, const std::string& log = "/dev/null")
    {
        fs::remove_all(control);
        fs::create_directories(control);
        const std::string env =
            "QUORVEL_TEST_PAUSE=" + moment + " QUORVEL_TEST_DIR=" + Quote(control.string());
        const std::string background = "cd " + Quote(folder.string()) + " && (" + env +
                                       " SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " bash " +
                                       Quote(script) + " task > " + Quote(log) + " 2>&1 &)";
        if (std::system(background.c_str()) != 0) return 0;
        for (int k = 0; k < 3000 && !fs::exists(control / "paused"); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Bytes pid = ReadFile((control / "paused").string());
        return pid.empty() ? 0 : std::stol(std::string(pid.begin(), pid.end()));
    }
    // Stand-ins for Slurm's commands, first on PATH: each program's name
    // and shell text. The options a command runs with them.
    ChildOptions StandIns(const std::vector<std::pair<std::string, std::string>>& programs)
    {
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(bin);
        for (const auto& [name, text] : programs) {
            const std::string script = "#!/bin/sh\n" + text;
            WriteFile((bin / name).string(), Bytes(script.begin(), script.end()));
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        ChildOptions options;
        options.environment = {"PATH=" + bin.string() + ":" + std::getenv("PATH")};
        return options;
    }
    // A stand-in sbatch: appends its arguments to bin/calls, submits job 42.
    static std::pair<std::string, std::string> RecordingSbatch()
    {
        return {"sbatch", "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\necho 42\n"};
    }
    std::string Calls() { return FileText(dir.path() / "bin/calls"); }
    void AllTasks(const std::string& script, int count)
    {
        for (int i = 0; i < count; ++i) {
            const Result r = Task(script, i);
            ASSERT_EQ(r.status, 0) << "task " << i << ": " << r.out;
        }
    }

    ScratchDir dir;
    fs::path folder;
};

// ---- Nothing dropped ----

TEST_F(ClusterJob, JoinKeepsTheAudioAndTagsOfAOneMachineRender)
{
    // Audio copied (.mkv takes PCM, every frame rendered), cut and encoded
    // as PCM (.mov, a range) and as AAC (.mp4).
    const struct {
        std::string ext;
        std::vector<std::string> range;
        int chunks;
    } cases[] = {
        {".mkv", {}, 4},
        {".mov", {"--frames", "3-17"}, 3},
        {".mp4", {}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = "out" + c.ext, one = "one" + c.ext;
        ASSERT_EQ(Slurm(out, c.range).status, 0);
        AllTasks(out + ".slurm", c.chunks);
        const Result join = Join(out + ".slurm");
        ASSERT_EQ(join.status, 0) << join.out;
        EXPECT_NE(join.out.find("with the audio of in.mov"), std::string::npos) << join.out;
        ASSERT_EQ(One(one, c.range).status, 0);

        EXPECT_EQ(Probe(folder, out), Probe(folder, one));
        const Bytes joined = Audio(folder, out);
        EXPECT_FALSE(joined.empty());
        EXPECT_TRUE(joined == Audio(folder, one));
        if (c.ext != ".mp4") {
            EXPECT_TRUE(Decoded((folder / out).string()) == Decoded((folder / one).string()));
        }
    }
}

// ---- Nothing mixed ----

TEST_F(ClusterJob, JoinChecksEveryChunkAndResubmittingRepairsIt)
{
    ASSERT_EQ(Slurm("out.mkv").status, 0);
    AllTasks("out.mkv.slurm", 4);
    const fs::path chunks = folder / ".out.mkv.quorvel-chunks";
    auto chunk = [&](int i) {
        char name[64];
        std::snprintf(name, sizeof name, "frames-%06d-%06d.mkv", 5 * i, 5 * i + 4);
        return (chunks / name).string();
    };
    // Cut to half its bytes, emptied, and one that holds 3 frames where its
    // name says 5: all read as chunks by a careless join.
    fs::resize_file(chunk(0), fs::file_size(chunk(0)) / 2);
    fs::resize_file(chunk(1), 0);
    ASSERT_EQ(RunQuorvel({"render", "in.mov", chunk(2), "--frames", "10-12", "--seed", "3",
                          "--rgb-shift", "5", "--overwrite", "--no-audio", "--quiet"},
                         folder, 60)
                  .status,
              0);
    const Bytes kept = ReadFile(chunk(3));

    Result r = Status("out.mkv.slurm");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("done: chunk 3 (frames 15-19)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing: chunks 0-2 (frames 0-14)"), std::string::npos) << r.out;

    r = Join("out.mkv.slurm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Errors(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.out.find("frames 0-14 of 0-19 are missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("submit the job again (bash '"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "out.mkv"));
    EXPECT_TRUE(ReadFile(chunk(3)) == kept);

    // The tasks of the damaged chunks render them again; the sound one is done.
    for (int i = 0; i < 3; ++i) {
        r = Task("out.mkv.slurm", i);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("already rendered"), std::string::npos) << r.out;
    }
    r = Task("out.mkv.slurm", 3);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("frames 15-19 are already rendered"), std::string::npos) << r.out;
    r = Join("out.mkv.slurm");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(chunks));
    ASSERT_EQ(One("one.mkv").status, 0);
    EXPECT_TRUE(Decoded((folder / "out.mkv").string()) == Decoded((folder / "one.mkv").string()));
}

TEST_F(ClusterJob, ChunksOfAnotherJobAndAChangedInputAreRefused)
{
    // A finished job at one look, then a new one over its output at another.
    ASSERT_EQ(Slurm("out.mkv", {"--script", "old.slurm"}).status, 0);
    AllTasks("old.slurm", 4);
    ASSERT_EQ(Join("old.slurm").status, 0);
    ASSERT_EQ(Slurm("out.mkv", {"--overwrite", "--script", "new.slurm", "--rgb-shift", "9"}).status,
              0);
    ASSERT_EQ(Task("new.slurm", 0).status, 0);

    // The old script's task, join and submission find another job's folder.
    for (const std::string step : {"task", "join", "submit"}) {
        const Result r =
            step == "task" ? Task("old.slurm", 1) : Bash("bash old.slurm " + step, folder);
        EXPECT_EQ(r.status, 1) << step;
        ASSERT_EQ(Errors(r.out).size(), 1u) << step << ": " << r.out;
        EXPECT_NE(Errors(r.out)[0].find("another job"), std::string::npos) << r.out;
        EXPECT_NE(Errors(r.out)[0].find("--rgb-shift"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(folder / ".out.mkv.quorvel-chunks/frames-000005-000009.mkv"));
    const Result status = Status("new.slurm");
    EXPECT_NE(status.out.find("done: chunk 0 (frames 0-4)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("missing: chunks 1-3 (frames 5-19)"), std::string::npos)
        << status.out;

    // The input replaced under the same name, between two tasks.
    fs::rename(folder / "in.mov", folder / "in.orig.mov");
    ASSERT_EQ(Bash("ffmpeg -nostdin -v error -i in.orig.mov -c copy "
                   "-metadata title=other in.mov",
                   folder)
                  .status,
              0);
    for (const std::string step : {"task", "join", "submit"}) {
        const Result r =
            step == "task" ? Task("new.slurm", 1) : Bash("bash new.slurm " + step, folder);
        EXPECT_EQ(r.status, 1) << step;
        ASSERT_EQ(Errors(r.out).size(), 1u) << step << ": " << r.out;
        EXPECT_NE(Errors(r.out)[0].find("in.mov changed since the job was written"),
                  std::string::npos)
            << r.out;
    }
    // Put back, the job goes on, and gives the new look.
    fs::remove(folder / "in.mov");
    fs::rename(folder / "in.orig.mov", folder / "in.mov");
    for (int i = 1; i < 4; ++i) ASSERT_EQ(Task("new.slurm", i).status, 0);
    const Result join = Join("new.slurm");
    ASSERT_EQ(join.status, 0) << join.out;
    ASSERT_EQ(One("one.mkv", {"--rgb-shift", "9"}).status, 0);
    EXPECT_TRUE(Decoded((folder / "out.mkv").string()) == Decoded((folder / "one.mkv").string()));
}

// The same job however its options are ordered or spelled, and the same
// input copied back byte for byte with its times (cp -p gives it another
// inode), but not an input whose content changed under the same size and
// time.
TEST_F(ClusterJob, AJobIsKnownByWhatItRendersNotHowItWasSpelledOrStored)
{
    ASSERT_EQ(Slurm("out.mkv", {"--frames", "0-4"}).status, 0);
    const Result again = RunQuorvel({"slurm", "in.mov", "out.mkv", "--rgb-shift=5", "--frames=0-4",
                                     "--chunk=5", "--threads", "2", "--seed=3"},
                                    folder, 60);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("rewrote ", 0), 0u) << again.out;

    const std::string input = (folder / "in.mov").string();
    const Bytes original = ReadFile(input);
    const auto time = fs::last_write_time(input);
    Bytes changed = original;
    changed[changed.size() / 2] ^= 1;
    WriteFile(input, changed);
    fs::last_write_time(input, time);
    const Result refused = Task("out.mkv.slurm", 0);
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(Errors(refused.out).size(), 1u) << refused.out;
    EXPECT_NE(Errors(refused.out)[0].find("in.mov changed since the job was written (its content "
                                          "differs)"),
              std::string::npos)
        << refused.out;

    WriteFile((folder / "kept.mov").string(), original);
    fs::last_write_time(folder / "kept.mov", time);
    ASSERT_EQ(Bash("rm in.mov && cp -p kept.mov in.mov", folder).status, 0);
    const Result task = Task("out.mkv.slurm", 0);
    ASSERT_EQ(task.status, 0) << task.out;
    const Result join = Join("out.mkv.slurm");
    ASSERT_EQ(join.status, 0) << join.out;
    ASSERT_EQ(One("one.mkv", {"--frames", "0-4"}).status, 0);
    EXPECT_TRUE(Decoded((folder / "out.mkv").string()) == Decoded((folder / "one.mkv").string()));
}

// A sequence job's folder removed to start over while one of its tasks
// still runs, and a new look written over the same output: the old task,
// held before it puts its frames in place or before it marks them done,
// writes nothing the new job takes for its own, and a done marker of
// another job counts for nothing in the join.
TEST_F(ClusterJob, AStaleTaskWritesNothingIntoANewJob)
{
    const struct {
        std::string output, moment;
        bool frames_placed;
    } cases[] = {
        {"a.%04d.png", "flushed", false},  // frames rendered at hidden names
        {"b.%04d.png", "placed", true},    // frames in place, no marker yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " at " + c.moment);
        ASSERT_EQ(Slurm(c.output, {"--frames", "0-9", "--script", "old.slurm"}).status, 0);
        const fs::path control = dir.path() / "control", log = dir.path() / "stale.log";
        const long pid = StartPaused("old.slurm", 1, c.moment, control, log.string());
        ASSERT_NE(pid, 0);
        const fs::path chunks = folder / ("." + c.output + ".quorvel-chunks");
        fs::remove_all(chunks);
        fs::remove(folder / "old.slurm");
        const Result written = Slurm(c.output, {"--frames", "0-9", "--overwrite", "--script",
                                                "new.slurm", "--rgb-shift", "9"});
        ASSERT_EQ(written.status, 0) << written.err;
        WriteFile((control / "resume").string(), Bytes{'\n'});
        for (int k = 0; k < 3000 && kill(static_cast<pid_t>(pid), 0) == 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Bytes said = ReadFile(log.string());
        const std::string text(said.begin(), said.end());
        EXPECT_NE(text.find("no longer holds this job"), std::string::npos) << text;
        EXPECT_NE(text.find(" failed on "), std::string::npos) << text;
        for (const char* marker : {"frames-000005-000009.done", "frames-000005-000009.claim"}) {
            EXPECT_FALSE(fs::exists(chunks / marker)) << marker;
        }
        char frame[32];
        std::snprintf(frame, sizeof frame, c.output.c_str(), 5);
        EXPECT_EQ(fs::exists(folder / frame), c.frames_placed);
        EXPECT_EQ(Hidden(folder), std::vector<std::string>{});

        AllTasks("new.slurm", 1);
        // A done marker for chunk 1 that names another job, with files
        // that are all there as it says.
        const Bytes marker = ReadFile((chunks / "frames-000000-000004.done").string());
        std::string other(marker.begin(), marker.end());
        other.replace(0, other.find('\n'), "job 0123456789abcdef");
        WriteFile((chunks / "frames-000005-000009.done").string(),
                  Bytes(other.begin(), other.end()));
        Result r = Join("new.slurm");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("frames 5-9 of 0-9 are missing"), std::string::npos) << r.out;

        ASSERT_EQ(Task("new.slurm", 1).status, 0);
        r = Join("new.slurm");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string one = "one." + c.output;
        ASSERT_EQ(One(one, {"--frames", "0-9", "--rgb-shift", "9"}).status, 0);
        for (int n = 0; n < 10; ++n) {
            char a[32], b[32];
            std::snprintf(a, sizeof a, c.output.c_str(), n);
            std::snprintf(b, sizeof b, one.c_str(), n);
            EXPECT_TRUE(ReadFile((folder / a).string()) == ReadFile((folder / b).string())) << a;
        }
        fs::remove(folder / "new.slurm");
    }
}

// The module rebuilt and put back in place with the same version between
// two tasks (here: its build ID changed by one byte, or where the linker
// wrote none, a byte of the compiler's note): its frames are not joined
// with the old build's, and the old build put back goes on.
TEST_F(ClusterJob, AnotherBuildOfTheModuleIsRefused)
{
    const Bytes original = ReadFile(ohost::DefaultModulePath());
    Bytes rebuilt = original;
    const std::string text(rebuilt.begin(), rebuilt.end());
    const std::string build_id("\x03\0\0\0GNU\0", 8);
    size_t at = text.find(build_id);
    at = at == std::string::npos ? text.find("GCC: (") + 3 : at + build_id.size();
    ASSERT_LT(at, rebuilt.size());
    rebuilt[at] ^= 1;
    WriteFile((folder / "m.so").string(), original);
    ASSERT_EQ(Slurm("out.mkv", {"--frames", "0-9", "--module", "./m.so"}).status, 0);
    ASSERT_EQ(Task("out.mkv.slurm", 0).status, 0);

    fs::remove(folder / "m.so");
    WriteFile((folder / "m.so").string(), rebuilt);
    for (const std::string step : {"task", "join", "submit"}) {
        const Result r =
            step == "task" ? Task("out.mkv.slurm", 1) : Bash("bash out.mkv.slurm " + step, folder);
        EXPECT_EQ(r.status, 1) << step;
        ASSERT_EQ(Errors(r.out).size(), 1u) << step << ": " << r.out;
        EXPECT_NE(Errors(r.out)[0].find("frames of two builds are never joined"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_FALSE(fs::exists(folder / ".out.mkv.quorvel-chunks/frames-000005-000009.mkv"));

    fs::remove(folder / "m.so");
    WriteFile((folder / "m.so").string(), original);
    ASSERT_EQ(Task("out.mkv.slurm", 1).status, 0);
    const Result join = Join("out.mkv.slurm");
    EXPECT_EQ(join.status, 0) << join.out;
}

// ---- Nothing replaced, nothing left behind ----

TEST_F(ClusterJob, ATaskReplacesOnlyFramesOfItsOwnJob)
{
    // An older render of the sequence is there: --overwrite allows the job
    // to replace it, frame by frame, but nothing that appears later.
    ASSERT_EQ(
        RunQuorvel({"render", "in.mov", "o.%04d.png", "--frames", "0-9", "--quiet"}, folder, 60)
            .status,
        0);
    ASSERT_EQ(Slurm("o.%04d.png", {"--frames", "0-9", "--overwrite"}).status, 0);
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
    fs::remove(folder / "o.0007.png");
    WriteFile((folder / "o.0007.png").string(), precious);
    const Bytes old_5 = ReadFile((folder / "o.0005.png").string());

    Result r = Task("o.%04d.png.slurm", 1);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Errors(r.out).size(), 1u) << r.out;
    EXPECT_NE(Errors(r.out)[0].find("o.0007.png"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile((folder / "o.0007.png").string()) == precious);
    EXPECT_TRUE(ReadFile((folder / "o.0005.png").string()) == old_5);  // nothing of 5-9 rendered
    r = Task("o.%04d.png.slurm", 0);
    EXPECT_EQ(r.status, 0) << r.out;

    // The user takes the file away; the task then renders its range.
    fs::remove(folder / "o.0007.png");
    r = Task("o.%04d.png.slurm", 1);
    ASSERT_EQ(r.status, 0) << r.out;
    r = Join("o.%04d.png.slurm");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(One("one.%04d.png", {"--frames", "0-9"}).status, 0);
    for (int n = 0; n < 10; ++n) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "o.%04d.png", n);
        std::snprintf(b, sizeof b, "one.%04d.png", n);
        EXPECT_TRUE(ReadFile((folder / a).string()) == ReadFile((folder / b).string())) << a;
    }
}

// A sequence's frames damaged after their chunks were done, one taken
// away and one cut short: the join names them, the next try of a chunk
// replaces the chunk's own frames as its task wrote them, and a frame
// changed since is named and kept until it is taken away.
TEST_F(ClusterJob, ADamagedSequenceChunkIsRenderedAgain)
{
    ASSERT_EQ(Slurm("o.%04d.png", {"--frames", "0-9"}).status, 0);
    AllTasks("o.%04d.png.slurm", 2);
    const fs::path cut = folder / "o.0002.png";
    fs::remove(folder / "o.0006.png");
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const Bytes damaged = ReadFile(cut.string());
    quorvel::FileStamp intact;
    ASSERT_TRUE(quorvel::StampOf((folder / "o.0001.png").string(), &intact));

    Result r = Join("o.%04d.png.slurm");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Errors(r.out).size(), 1u) << r.out;
    for (const char* said : {"frames 0-9 of 0-9 are missing", "o.0006.png is gone",
                             "o.0002.png was changed since its task wrote it"}) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said << " in " << r.out;
    }

    // Chunk 1's intact frames are its own: rendered again, all of them.
    r = Task("o.%04d.png.slurm", 1);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("already rendered"), std::string::npos) << r.out;
    r = Task("o.%04d.png.slurm", 0);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Errors(r.out).size(), 1u) << r.out;
    EXPECT_NE(Errors(r.out)[0].find("o.0002.png was changed since this job wrote it"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadFile(cut.string()) == damaged);
    quorvel::FileStamp now;
    ASSERT_TRUE(quorvel::StampOf((folder / "o.0001.png").string(), &now));
    EXPECT_TRUE(now == intact);  // chunk 0 untouched while it is refused

    fs::remove(cut);
    ASSERT_EQ(Task("o.%04d.png.slurm", 0).status, 0);
    r = Join("o.%04d.png.slurm");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(One("one.%04d.png", {"--frames", "0-9"}).status, 0);
    for (int n = 0; n < 10; ++n) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "o.%04d.png", n);
        std::snprintf(b, sizeof b, "one.%04d.png", n);
        EXPECT_TRUE(ReadFile((folder / a).string()) == ReadFile((folder / b).string())) << a;
    }
}

// A task stopped by SIGKILL (a memory limit, KillWait) at each moment of
// its run: the next try of the same chunk cleans up after it, replaces what
// it put in place, and the join leaves nothing behind.
TEST_F(ClusterJob, ATaskKilledOutrightIsCleanedUpByTheNext)
{
    const struct {
        std::string output;
        std::string moment;
        bool leaves_hidden;
    } cases[] = {
        {"out.mov", "flushed", true},     // the chunk finished at its hidden name
        {"s.%04d.png", "flushed", true},  // frames at hidden names
        {"t.%04d.png", "placed", false},  // frames in place, no marker yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " at " + c.moment);
        const std::string script = c.output + ".slurm";
        ASSERT_EQ(Slurm(c.output, {"--frames", "0-9"}).status, 0);
        const long pid = StartPaused(script, 1, c.moment, dir.path() / "control");
        ASSERT_NE(pid, 0);
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const bool video = c.output == "out.mov";
        const fs::path where = video ? folder / ".out.mov.quorvel-chunks" : folder;
        // What it left besides its render journal, which the next render
        // into the folder settles (and the last check below sees gone).
        std::vector<std::string> left = Hidden(where);
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& name) {
                                      return name.rfind(".quorvel-journal", 0) == 0;
                                  }),
                   left.end());
        EXPECT_EQ(left.empty(), !c.leaves_hidden);

        for (int i = 0; i < 2; ++i) {
            const Result r = Task(script, i);
            ASSERT_EQ(r.status, 0) << r.out;
        }
        const Result join = Join(script);
        ASSERT_EQ(join.status, 0) << join.out;
        EXPECT_EQ(join.out.find("warning"), std::string::npos) << join.out;
        EXPECT_EQ(Hidden(folder), std::vector<std::string>{});
        const Result again = Bash("bash " + Quote(script), folder);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_NE(again.out.find("is complete: nothing to submit"), std::string::npos) << again.out;
    }
}

// The joined video is written beside its chunks, which go only once it is
// in place: on a disk without the chunks' size free again the join is
// refused first; when the audio and container take the last room, the
// failed write says the same. Either way the chunks stay done, and the
// join succeeds once there is room.
TEST_F(ClusterJob, AJoinWithoutRoomForTheOutputTwiceSaysSo)
{
    SmallDisk disk(folder / "disk", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(Slurm("disk/out.mkv", {"--frames", "0-9"}).status, 0);
    AllTasks("disk/out.mkv.slurm", 2);
    uintmax_t chunks = 0;
    for (const auto& entry : fs::directory_iterator(folder / "disk/.out.mkv.quorvel-chunks")) {
        if (entry.path().extension() == ".mkv") chunks += entry.file_size();
    }
    const std::string twice =
        "the join writes the output beside its chunks, which go only once it is in place, so at "
        "its peak the disk holds the output's size twice";
    const struct {
        const char* what;
        uintmax_t left;  // bytes free
        std::string said;
    } cases[] = {
        {"half the chunks' size free", chunks / 2,
         "quorvel: no room to join disk/out.mkv: its chunks hold "},
        // The audio (40 kB of PCM) does not fit in what is left.
        {"the chunks' size free, not the audio's", chunks + 8192,
         "quorvel: cannot write disk/out.mkv: No space left on device (" + twice + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disk.Fill("filler", c.left);
        const Result r = Join("disk/out.mkv.slurm");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.rfind(c.said, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(twice), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_FALSE(fs::exists(folder / "disk/out.mkv"));
        EXPECT_EQ(Hidden(folder / "disk"), std::vector<std::string>{});
        fs::remove(folder / "disk/filler");
    }
    const Result r = Join("disk/out.mkv.slurm");
    EXPECT_EQ(r.status, 0) << r.out;
}

// ---- Watching ----

// A finished job says so whatever its output, and --parsable prints both
// job numbers every time, '-' for one not submitted (here sbatch is a
// stand-in that answers with a job number).
TEST_F(ClusterJob, AFinishedJobIsCompleteAndParsableSaysWhichJobs)
{
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const std::string stand_in = "#!/bin/sh\necho 42\n";
    WriteFile((bin / "sbatch").string(), Bytes(stand_in.begin(), stand_in.end()));
    fs::permissions(bin / "sbatch", fs::perms::owner_all);
    const std::string submit = "PATH=" + Quote(bin.string()) + ":\"$PATH\" bash ";
    const struct {
        std::string output, complete;
    } cases[] = {
        {"out.mkv", "out.mkv is complete\n"},
        {"o.%04d.png", "o.%04d.png is complete: frames 0-4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string script = c.output + ".slurm";
        ASSERT_EQ(Slurm(c.output, {"--frames", "0-4"}).status, 0);
        AllTasks(script, 1);
        Result r = Bash(submit + Quote(script) + " submit --parsable", folder);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "- 42\n");  // every chunk done: the join alone
        ASSERT_EQ(Join(script).status, 0);
        r = Status(script);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.complete);
        r = Bash(submit + Quote(script) + " submit --parsable", folder);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "- -\n");
    }
    // Without its output, nothing is complete.
    fs::remove(folder / "o.0003.png");
    const Result r = Status("o.%04d.png.slurm");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no job renders o.%04d.png"), std::string::npos) << r.out;
}

// A submission that cannot record its jobs (a full disk; here a file size
// limit, which fails the same writes) submits nothing, or takes back what
// it submitted, and fails: --status would otherwise watch the old jobs
// while the new ones ran unwatched.
TEST_F(ClusterJob, ASubmissionThatCannotBeRecordedLeavesNoJobs)
{
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const std::string sbatch =
        "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nn=$(cat n 2>/dev/null || echo 40)\n"
        "echo $((n + 1)) > n\necho sbatch >> calls\necho $((n + 1))\n";
    const std::string scancel = "#!/bin/sh\necho scancel \"$@\" >> \"$(dirname \"$0\")/calls\"\n";
    for (const auto& [name, text] : {std::pair{"sbatch", sbatch}, std::pair{"scancel", scancel}}) {
        WriteFile((bin / name).string(), Bytes(text.begin(), text.end()));
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    ChildOptions path;
    path.environment = {"PATH=" + bin.string() + ":" + std::getenv("PATH")};
    // --parsable: the stand-in's job numbers alone on standard output,
    // which the limit would cut short too.
    const std::vector<std::string> args = {"slurm",    "in.mov", "out.mkv",  "--chunk",   "5",
                                           "--frames", "0-9",    "--submit", "--parsable"};
    const ChildResult first = RunChild(args, folder, path);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "41 42\n");
    const fs::path submissions = folder / ".out.mkv.quorvel-chunks/submissions";
    const std::string recorded = FileText(submissions);
    const std::string logs_line = recorded.substr(0, recorded.find('\n') + 1);
    ASSERT_EQ(recorded, logs_line + "array 41 0-1\njoin 42\n");

    const struct {
        const char* what;
        size_t room;  // bytes the submissions file may grow by
        std::string calls, recorded, error;
    } cases[] = {
        {"no room for a line", 0, "", recorded, " (nothing submitted)"},
        {"room for the log folder's line, none for the jobs", logs_line.size(),
         "sbatch\nsbatch\nscancel --quiet 43 44\n", recorded + logs_line,
         "; cancelled jobs 43 and 44, which it could not record: submit again once it can be "
         "written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(bin / "calls");
        ChildOptions limited = path;
        limited.file_size_limit = static_cast<int64_t>(FileText(submissions).size() + c.room);
        const ChildResult r = RunChild(args, folder, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("quorvel: cannot write .out.mkv.quorvel-chunks/submissions") +
                             ": File too large" + c.error + "\n");
        EXPECT_EQ(FileText(bin / "calls"), c.calls);
        EXPECT_EQ(FileText(submissions), c.recorded);
    }
    // With room again, the jobs are submitted and recorded.
    const ChildResult r = RunChild(args, folder, path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "45 46\n");
    EXPECT_EQ(FileText(submissions), recorded + logs_line + logs_line + "array 45 0-1\njoin 46\n");
}

// ---- Submitting ----

// More chunks than Slurm's MaxArraySize (here a stand-in scontrol's 3):
// sbatch would only call the array invalid, naming no limit, so the
// submission is refused first, with the chunk size that fits, and nothing
// is written; a job only written is warned of.
TEST_F(ClusterJob, MoreChunksThanAnArrayTakesAreRefusedWithTheChunkThatFits)
{
    const ChildOptions slurm =
        StandIns({RecordingSbatch(),
                  {"scontrol", "echo 'MaxArraySize            = 3'\necho 'MaxJobCount = 9'\n"}});
    const std::string refusal =
        "4 chunks of 3 frames are more than Slurm's MaxArraySize (3 tasks a job array): use "
        "--chunk 4 or more (3 chunks)";
    const struct {
        std::string output, chunk;
        bool submit;
        int status;
        std::string err;
    } cases[] = {
        {"a.mkv", "3", true, 1, "quorvel: " + refusal + "\n"},
        {"b.mkv", "3", false, 0,
         "quorvel: warning: " + refusal + "; sbatch would refuse this script\n"},
        {"c.mkv", "4", true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove(dir.path() / "bin/calls");
        std::vector<std::string> args = {"slurm", "in.mov",  c.output, "--frames",
                                         "0-9",   "--chunk", c.chunk,  "--quiet"};
        if (c.submit) args.push_back("--submit");
        const ChildResult r = RunChild(args, folder, slurm);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(folder / (c.output + ".slurm")), c.status == 0);
        EXPECT_EQ(fs::exists(folder / ("." + c.output + ".quorvel-chunks")), c.status == 0);
        EXPECT_EQ(Calls().empty(), !(c.submit && c.status == 0)) << Calls();
    }
}

// A partition whose nodes are all drained or down takes the job and
// leaves it pending without a word: the submission warns (nodes as a
// stand-in sinfo lists them).
TEST_F(ClusterJob, APartitionWithNoNodeUpIsWarnedOf)
{
    const ChildOptions slurm = StandIns({{"sinfo",
                                          "printf '%s\\n' 'batch* 8 64000 idle' "
                                          "'render 8 64000 drain' 'render 8 64000 down*' "
                                          "'mixed 8 64000 drng' 'mixed 8 64000 mix~'\n"}});
    const struct {
        std::string partition, err;
    } cases[] = {
        {"render",
         "quorvel: warning: every node of partition render is drained or down (drain, down*): "
         "its jobs wait until one is back\n"},
        {"mixed", ""},
        {"", ""},  // the default, batch
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partition);
        const std::string out = "out" + std::to_string(n++) + ".mkv";
        std::vector<std::string> args = {"slurm", "in.mov",  out, "--frames",
                                         "0-4",   "--chunk", "5", "--quiet"};
        if (!c.partition.empty()) args.push_back("--sbatch=--partition=" + c.partition);
        const ChildResult r = RunChild(args, folder, slurm);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// --join-sbatch is for the submission it is given to: a --hold asked for
// once is not repeated by the next `bash FILE`, which takes its own.
TEST_F(ClusterJob, JoinSbatchArgumentsAreForThatSubmissionOnly)
{
    ChildOptions slurm = StandIns({RecordingSbatch()});
    const ChildResult first = RunChild({"slurm", "in.mov", "out.mkv", "--frames", "0-4", "--chunk",
                                        "5", "--quiet", "--join-sbatch=--hold", "--submit"},
                                       folder, slurm);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(FileText(folder / "out.mkv.slurm").find("--hold"), std::string::npos);
    // The join's sbatch line (its last) of each submission.
    const auto joins = [&]() {
        std::vector<std::string> lines;
        std::istringstream calls(Calls());
        for (std::string line; std::getline(calls, line);) {
            if (line.size() > 5 && line.compare(line.size() - 5, 5, " join") == 0) {
                lines.push_back(line.find("--hold") != std::string::npos ? "held" : "free");
            }
        }
        return lines;
    };
    EXPECT_EQ(joins(), (std::vector<std::string>{"held"}));
    const std::string bash = "PATH=" + Quote((dir.path() / "bin").string()) + ":\"$PATH\" bash ";
    for (const std::string more : {"", " submit --join-sbatch=--hold"}) {
        const Result r = Bash(bash + "out.mkv.slurm" + more, folder);
        EXPECT_EQ(r.status, 0) << r.out;
    }
    EXPECT_EQ(joins(), (std::vector<std::string>{"held", "free", "held"})) << Calls();
}

// ---- Planning ----

// The job plans the frames a render of the same command line writes: a
// clip conformed to another rate has another count of frames (the 24 fps
// clip's 20 frames are 10 at 12 fps, 40 at 48).
TEST_F(ClusterJob, TheJobCutsTheFramesARenderWrites)
{
    const struct {
        std::vector<std::string> more;
        std::string planned;
        int chunks;
        size_t frames;
    } cases[] = {
        {{"--fps", "12"}, "frames 0-9 in 2 chunks", 2, 10},
        {{"--fps", "48", "--frames", "30-39"}, "frames 30-39 in 2 chunks", 2, 10},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planned);
        const std::string out = "out" + std::to_string(n) + ".mkv";
        const std::string one = "one" + std::to_string(n++) + ".mkv";
        const Result s = Slurm(out, c.more);
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.out.find(c.planned), std::string::npos) << s.out;
        AllTasks(out + ".slurm", c.chunks);
        const Result join = Join(out + ".slurm");
        ASSERT_EQ(join.status, 0) << join.out;
        ASSERT_EQ(One(one, c.more).status, 0);
        const std::vector<Bytes> joined = Decoded((folder / out).string());
        EXPECT_EQ(joined.size(), c.frames);
        EXPECT_TRUE(joined == Decoded((folder / one).string()));
    }
}

// ---- Names and threads ----

TEST_F(ClusterJob, NamesFollowTheRenderRule)
{
    // A '%' is special only in image names, wherever it is.
    fs::create_directories(folder / "take %j");
    for (const std::string out : {"x 100%.mkv", "take %j/x.mkv"}) {
        SCOPED_TRACE(out);
        const Result s = Slurm(out, {"--frames", "0-4"});
        ASSERT_EQ(s.status, 0) << s.err;
        const std::string script = out + ".slurm";
        ASSERT_EQ(Task(script, 0).status, 0);
        const Result r = Join(script);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(folder / out));
    }
    const Result bad = Slurm("y %q.png", {"--frames", "0-4"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("malformed frame number"), std::string::npos) << bad.err;
}

TEST_F(ClusterJob, ATaskLogsWhereAndWhenAndTakesTheCpusItWasGiven)
{
    // No --threads: the script passes none, and the task takes Slurm's count.
    const Result s =
        RunQuorvel({"slurm", "in.mov", "out.mkv", "--chunk", "10", "--stats"}, folder, 60);
    ASSERT_EQ(s.status, 0) << s.err;
    const Bytes script = ReadFile((folder / "out.mkv.slurm").string());
    EXPECT_EQ(std::string(script.begin(), script.end()).find("--threads"), std::string::npos);
    const Result r = Task("out.mkv.slurm", 1, "SLURM_CPUS_PER_TASK=3 SLURM_ARRAY_JOB_ID=77");
    ASSERT_EQ(r.status, 0) << r.out;
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    for (const std::string& said :
         {std::string("task 77_1"), std::string("frames 10-19"), std::string("on ") + host,
          std::string("started "), std::string("finished "), std::string("on 3 threads")}) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said << " in " << r.out;
    }
    // Under Slurm, the node's name (several slurmd may share one host).
    const Result again = Task("out.mkv.slurm", 1, "SLURMD_NODENAME=node7");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("of out.mkv on node7, attempt 1"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(": finished on node7 at"), std::string::npos) << again.out;
}

}  // namespace
