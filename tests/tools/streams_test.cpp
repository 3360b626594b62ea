// quorvel render on footage with more than a picture: every audio stream,
// subtitles and attachments go into a video output in the input's order,
// copied when the output's container stores them as they are, converted
// when it stores them in another form, and named in one line when it
// cannot hold them at all.
#include <gtest/gtest.h>

#include "tests/tools/footage_support.h"

namespace {

using namespace tool_tests;

// Two seconds of picture with 16-bit PCM (English) and 24-bit FLAC (French)
// audio, each silent but for a burst from 1.0 s to 1.1 s, English subtitles
// and a font (multi.mkv); the picture with FLAC (flac.mkv), and with Opus
// (opus.mkv). Made once, and copied into each test's folder.
class Streams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        clips_ = new ScratchDir("Streams.clips");
        MakeClips(*clips_);
    }
    static void TearDownTestSuite()
    {
        delete clips_;
        clips_ = nullptr;
    }
    void SetUp() override
    {
        for (const char* clip : {"multi.mkv", "flac.mkv", "opus.mkv"}) {
            ASSERT_TRUE(fs::exists(clips_->path() / clip)) << clip;
            fs::copy_file(clips_->path() / clip, dir_.path() / clip);
        }
    }

    static void MakeClips(const ScratchDir& dir)
    {
        WriteFile(dir / "subs.srt", [] {
            const std::string srt = "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n"
                                    "2\n00:00:01,200 --> 00:00:01,800\nsecond\n\n";
            return Bytes(srt.begin(), srt.end());
        }());
        WriteFile(dir / "font.ttf", Bytes(64, 0x5a));
        FFMPEG(dir,
               "-f lavfi -i testsrc2=size=160x90:rate=24:duration=2 "
               "-f lavfi -i \"aevalsrc='if(between(t,1,1.1),0.5,0)':s=48000:d=2\" "
               "-f lavfi -i \"aevalsrc='if(between(t,1,1.1),0.5,0)':s=44100:d=2\" "
               "-i subs.srt -attach font.ttf -metadata:s:t mimetype=application/x-truetype-font "
               "-map 0 -map 1 -map 2 -map 3 -c:v ffv1 -c:a:0 pcm_s16le -c:a:1 flac "
               "-sample_fmt:a:1 s32 -c:s subrip "
               "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
               "-metadata:s:s:0 language=eng multi.mkv");
        FFMPEG(dir,
               "-f lavfi -i testsrc2=size=160x90:rate=24:duration=2 "
               "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
               "-c:v ffv1 -c:a flac flac.mkv");
        FFMPEG(dir,
               "-f lavfi -i testsrc2=size=160x90:rate=24:duration=2 "
               "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
               "-c:v ffv1 -c:a libopus opus.mkv");
    }

    static ScratchDir* clips_;
    ScratchDir dir_;
};

ScratchDir* Streams::clips_ = nullptr;

// "codec,type" per stream, in order.
std::string StreamList(const ScratchDir& dir, const std::string& file)
{
    return Shell(dir.path(), "ffprobe -v error -show_entries stream=codec_name,codec_type "
                             "-of csv=p=0 " + Quote(file));
}

const char kNoAttachment[] = "an attachment (ttf); %s cannot hold it, so it is not written\n";

std::string NoAttachment(const std::string& output)
{
    char line[256];
    std::snprintf(line, sizeof line, kNoAttachment, output.c_str());
    return "quorvel: multi.mkv has " + std::string(line);
}

TEST_F(Streams, EachStreamIsCopiedConvertedOrNamed)
{
    const ScratchDir& dir = dir_;
    const struct {
        const char* input;
        const char* output;
        std::vector<std::string> extra;
        std::string streams;  // codec and type per stream
        std::string err;
    } cases[] = {
        // FLAC in MP4 is experimental and QuickTime takes neither FLAC nor
        // Opus: encoded as the container's own audio.
        {"flac.mkv", "flac.mp4", {}, "h264,video\naac,audio\n", ""},
        {"flac.mkv", "flac.mov", {}, "prores,video\npcm_s16le,audio\n", ""},
        {"flac.mkv", "flac.mkv.mkv", {}, "ffv1,video\nflac,audio\n", ""},
        {"opus.mkv", "opus.mp4", {}, "h264,video\nopus,audio\n", ""},
        {"opus.mkv", "opus.mov", {}, "prores,video\npcm_s24le,audio\n", ""},
        {"opus.mkv", "opus.mkv.mkv", {}, "ffv1,video\nopus,audio\n", ""},
        // Subtitles as the container keeps text; fonts only in Matroska.
        {"multi.mkv", "multi.mkv.mkv", {},
         "ffv1,video\npcm_s16le,audio\nflac,audio\nsubrip,subtitle\nttf,attachment\n", ""},
        {"multi.mkv", "multi.mov", {},
         "prores,video\npcm_s16le,audio\npcm_s24le,audio\nmov_text,subtitle\n",
         NoAttachment("multi.mov")},
        {"multi.mkv", "multi.mp4", {}, "h264,video\naac,audio\naac,audio\nmov_text,subtitle\n",
         NoAttachment("multi.mp4")},
        // Part of the clip: audio is cut sample for sample, so encoded (24-bit
        // FLAC as 24-bit PCM).
        {"multi.mkv", "part.mkv", {"--frames", "12-35"},
         "ffv1,video\npcm_s16le,audio\npcm_s24le,audio\nsubrip,subtitle\nttf,attachment\n", ""},
        {"multi.mkv", "mute.mkv", {"--no-audio"}, "ffv1,video\nsubrip,subtitle\nttf,attachment\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, c.output, "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = RunQuorvel(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(StreamList(dir, c.output), c.streams);
        // Every audio stream lasts as long as the frames (a copied stream
        // to within its first and last packets).
        const int frames = std::stoi(Probe(dir, c.output, "v", "stream=nb_read_packets",
                                            "-count_packets"));
        size_t audio = 0;
        for (size_t at = c.streams.find(",audio"); at != std::string::npos;
             at = c.streams.find(",audio", at + 1)) {
            const auto samples = AudioSamples(dir, c.output, "0:a:" + std::to_string(audio++));
            EXPECT_NEAR(static_cast<double>(samples.size()), frames * 2000.0, 1440.0)
                << "audio stream " << audio;
        }
    }

    // The streams keep their languages.
    EXPECT_EQ(Probe(dir, "multi.mp4", "a", "stream_tags=language"), "eng\nfra\n");
    EXPECT_EQ(Probe(dir, "multi.mov", "s", "stream_tags=language"), "eng\n");
}

// Both audio streams of a part stay in sync with its frames, sample for
// sample (the PCM stream; the FLAC one is resampled to 48 kHz to compare).
TEST_F(Streams, EveryAudioStreamOfAPartIsInSync)
{
    const ScratchDir& dir = dir_;
    const Result r =
        RunQuorvel({"render", "multi.mkv", "part.mkv", "--frames", "12-35", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> first = AudioSamples(dir, "part.mkv", "0:a:0");
    EXPECT_EQ(first.size(), 48000u);
    EXPECT_EQ(FirstLoud(first), 24000);
    const std::vector<int16_t> second = AudioSamples(dir, "part.mkv", "0:a:1");
    EXPECT_EQ(Probe(dir, "part.mkv", "a:1", "stream=sample_rate"), "44100\n");
    ASSERT_EQ(second.size(), 48000u);
    EXPECT_NEAR(static_cast<double>(FirstLoud(second)), 24000.0, 2.0);
}

// Subtitles keep their times relative to the frames: a part moves them to
// its start and cuts them to its span.
TEST_F(Streams, SubtitlesAreCutToThePart)
{
    const ScratchDir& dir = dir_;
    const std::string whole = "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n"
                              "2\n00:00:01,200 --> 00:00:01,800\nsecond\n\n";
    const struct {
        const char* output;
        std::vector<std::string> extra;
        std::string srt;
    } cases[] = {
        {"whole.mkv", {}, whole},
        {"whole.mp4", {}, whole},
        {"whole.mov", {}, whole},
        // 0.5 s to 1.5 s.
        {"part.mkv",
         {"--frames", "12-35"},
         "1\n00:00:00,000 --> 00:00:00,500\nfirst\n\n2\n00:00:00,700 --> 00:00:01,000\nsecond\n\n"},
        {"part.mp4",
         {"--frames", "12-35"},
         "1\n00:00:00,000 --> 00:00:00,500\nfirst\n\n2\n00:00:00,700 --> 00:00:01,000\nsecond\n\n"},
        // 0.75 s to 1.25 s: the first is on screen when the part starts.
        {"late.mkv",
         {"--frames", "18-29"},
         "1\n00:00:00,000 --> 00:00:00,250\nfirst\n\n2\n00:00:00,450 --> 00:00:00,500\nsecond\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", "multi.mkv", c.output, "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = RunQuorvel(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Shell(dir.path(), "ffmpeg -nostdin -v error -i " + Quote(c.output) +
                                        " -map 0:s:0 -f srt -"),
                  c.srt);
    }
}

// An image sequence holds nothing but pictures: one line names the rest.
TEST_F(Streams, AnImageSequenceNamesWhatItLeavesOut)
{
    const ScratchDir& dir = dir_;
    Result r = RunQuorvel({"render", "multi.mkv", "f.%04d.png", "--frames", "0-1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: multi.mkv has audio (pcm_s16le, flac), subtitles (subrip) and an "
              "attachment (ttf); image sequences hold none, so they are not written\n");
    r = RunQuorvel({"render", "multi.mkv", "g.%04d.png", "--frames", "0-1", "--no-audio"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "quorvel: multi.mkv has subtitles (subrip) and an attachment (ttf); image "
              "sequences hold none, so they are not written\n");
}

}  // namespace
