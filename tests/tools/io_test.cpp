// Names, rates, the frame cache and the dependency-free formats.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/pipeline/frame_cache.h"
#include "tools/quorvel/write/commit_output.h"
#include "tools/quorvel/write/open_writer.h"
#include "tools/quorvel/write/sequence_files.h"

namespace {

using namespace tool_tests;
using quorvel::Rate;

// Checks frame-name patterns, temporary names, rates, raw frame output, the built-in demo clip and
// the frame cache by feeding small inputs to each and comparing exact results. The raw output
// tests go through a writer whose frames reach their names only at the commit. The cache tests
// share a reader that fills a frame with its own index and counts its reads under a lock, so one
// byte tells which frame came back. The cache takes over the reader, a window is set before frames
// are asked for, and where a prefetch thread runs, Stop comes before its join.
TEST(Pattern, FindsOneFrameNumber)
{
    const struct {
        const char* path;
        bool valid;
        const char* formatted_7;  // the name of frame 7, or the error's start
    } cases[] = {
        {"shot.%04d.png", true, "shot.0007.png"},
        {"dir/a%d.exr", true, "dir/a7.exr"},
        {"100%%_%02d.tif", true, "100%_07.tif"},
        {"plain.mkv", false, ""},
        {"two.%04d.%04d.png", false, "malformed"},
        {"bad.%4d.png", false, "malformed"},
        {"bad.%s.png", false, "malformed"},
        {"trail%", false, "malformed"},
    };
    for (const auto& c : cases) {
        std::string error;
        const quorvel::Pattern p = quorvel::ParsePattern(c.path, &error);
        EXPECT_EQ(p.valid, c.valid) << c.path;
        if (c.valid) {
            EXPECT_EQ(p.Format(7), c.formatted_7) << c.path;
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with test: the message must begin with "malformed", and the wording after it
            // is free to change.
            EXPECT_EQ(error.rfind(c.formatted_7, 0), 0u) << c.path << ": " << error;
        }
    }
}

// Without a frame number the name is the file's, with each %% made one %.
TEST(Pattern, ANameWithoutAFrameNumberIsTheFilesName)
{
    for (const auto& [path, name] :
         std::vector<std::pair<std::string, std::string>>{{"100%%.png", "100%.png"},
                                                          {"dir/plain.exr", "dir/plain.exr"},
                                                          {"a%%%%b.raw", "a%%b.raw"}}) {
        std::string error;
        const quorvel::Pattern p = quorvel::ParsePattern(path, &error);
        EXPECT_FALSE(p.valid) << path;
        EXPECT_EQ(error, "") << path;
        // Without a frame number, prefix carries the whole unescaped path, its folder included, so
        // a caller can use it as the file to open.
        EXPECT_EQ(p.prefix, name) << path;
    }
}

// Temporaries are hidden, in the target's folder, distinct per serial, and
// never longer than the target's name (16 bytes for shorter names), cut
// between UTF-8 characters; they are told apart from other names by their
// target alone (a killed render's are cleaned up by them).
TEST(TemporaryNames, FitWhereverTheTargetFits)
{
    const std::string accented = "\xC3\xA9";  // one character, two bytes
    // The names sit on both sides of the 16-byte floor: 1, 5, 16, 44 and 249 bytes, then 14 bytes
    // ending in three two-byte characters, where a cut at an odd place would split one.
    for (const std::string& name : {std::string("a"), std::string("o.mp4"), std::string(16, 'x'),
                                    std::string(40, 'y') + ".png", std::string(245, 'z') + ".mkv",
                                    std::string(8, 'w') + accented + accented + accented}) {
        std::set<std::string> seen;
        // The last serial does not fit in 32 bits, so a name built from a truncated serial would
        // come out the same as the one for serial 0 and fail the distinctness check below.
        for (const uint64_t serial : {uint64_t{0}, uint64_t{1}, uint64_t{35}, uint64_t{1} << 40}) {
            // UTF-8 both ways: a Windows code page would change the bytes.
            const fs::path temporary = fs::u8path(quorvel::TemporaryNameFor("dir/" + name, serial));
            const std::string base = temporary.filename().u8string();
            EXPECT_EQ(temporary.parent_path(), fs::path("dir")) << name;
            EXPECT_EQ(base[0], '.') << name;
            // For the 249-byte name the limit is 249, so a file system that takes the target takes
            // its temporary too; for "a" it is 16.
            EXPECT_LE(base.size(), std::max<size_t>(name.size(), 16)) << name;
            EXPECT_TRUE(seen.insert(base).second) << name;
            // No character cut in two: a lead byte is followed by a continuation byte.
            for (size_t i = 0; i < base.size(); ++i) {
                // The top two bits are both set only in a lead byte: 0xC3 & 0xC0 is 0xC0, while
                // the continuation byte 0xA9 gives 0x80. A lead byte in last place means the
                // character was cut.
                if ((static_cast<unsigned char>(base[i]) & 0xC0) == 0xC0) {
                    ASSERT_LT(i + 1, base.size()) << name;
                    EXPECT_EQ(static_cast<unsigned char>(base[i + 1]) & 0xC0, 0x80) << name;
                }
            }
        }
    }
}

TEST(Rates, ParseWholeDecimalAndFractionalRates)
{
    // Fractions must come out in lowest terms, since num and den are compared separately: 50/2
    // gives 25/1, 12.5 is 125/10 and so 25/2, and 25.02 is 2502/100 and so 1251/50. The NTSC
    // spellings are the exception to exact decimals: 29.97 gives 30000/1001, not 2997/100.
    const struct {
        const char* text;
        bool ok;
        int64_t num, den;
    } cases[] = {{"24", true, 24, 1},          {"30000/1001", true, 30000, 1001},
                 {"50/2", true, 25, 1},        {"12.5", true, 25, 2},
                 // The usual spellings of the NTSC rates are those rates.
                 {"23.976", true, 24000, 1001}, {"23.98", true, 24000, 1001},
                 {"29.97", true, 30000, 1001},  {"29.970", true, 30000, 1001},
                 {"47.952", true, 48000, 1001}, {"59.94", true, 60000, 1001},
                 {"119.88", true, 120000, 1001}, {"14.985", true, 15000, 1001},
                 // Other decimals are exact, a whole number whole.
                 {"25.02", true, 1251, 50},    {"23.9", true, 239, 10},
                 {"30.00", true, 30, 1},        {"10.0", true, 10, 1},
                 {"0", false, 0, 0},           {"-24", false, 0, 0},
                 {"24fps", false, 0, 0},       {"1/0", false, 0, 0},
                 {"", false, 0, 0},            {"2.5.1", false, 0, 0}};
    for (const auto& c : cases) {
        Rate r{0, 0};
        EXPECT_EQ(quorvel::ParseRate(c.text, &r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.num, c.num) << c.text;
            EXPECT_EQ(r.den, c.den) << c.text;
        }
    }
}

TEST(Rates, TimeBasesGiveWholeFrameTimesAndAnHourIn32Bits)
{
    // Whole rates get a step of 100 and a scale of 100 times the rate, so 24 gives 2400/100.
    // Fractional ones keep their own numerator and denominator. 48/2 shows that the rate is
    // reduced before that choice is made.
    const struct {
        Rate rate;
        A_u_long scale;
        A_long step;
    } cases[] = {{{24, 1}, 2400, 100},        {{25, 1}, 2500, 100},
                 {{60, 1}, 6000, 100},        {{30000, 1001}, 30000, 1001},
                 {{24000, 1001}, 24000, 1001}, {{2997, 125}, 2997, 125},
                 {{48, 2}, 2400, 100}};
    for (const auto& c : cases) {
        const quorvel::TimeBase tb = quorvel::TimeBaseFor(c.rate);
        EXPECT_EQ(tb.time_scale, c.scale) << quorvel::RateText(c.rate);
        EXPECT_EQ(tb.time_step, c.step) << quorvel::RateText(c.rate);
    }
    // A fraction too fine for 32-bit hours is replaced by a close one that fits.
    for (Rate r : {Rate{1000000, 33367}, Rate{7000000, 233333}, Rate{900001, 30001}}) {
        const quorvel::TimeBase tb = quorvel::TimeBaseFor(r);
        const double fps = double(tb.time_scale) / tb.time_step;
        // An hour is 3600 seconds of scale units, so the scale may be at most 596523 (2147483647 /
        // 3600). The three numerators above are all larger. The product is taken in 64 bits, as it
        // could overflow the very type it is checked against.
        EXPECT_LE(int64_t{tb.time_scale} * 3600, INT32_MAX) << quorvel::RateText(r);
        // The tolerance is relative: near 30 frames a second the replacement may be off by about
        // 0.003.
        EXPECT_NEAR(fps, double(r.num) / double(r.den), 1e-4 * fps) << quorvel::RateText(r);
    }
}

// A .raw frame is the world's rows without their padding.
TEST(RawSequence, HoldsTheRowsWithoutPadding)
{
    ScratchDir dir;
    // Three 16-bit pixels of four channels take 24 bytes, so a row holds 12 values and its padding
    // begins at byte 24. The values differ by row and position (row 1 runs from 1000 to 1011), so
    // swapped or shifted rows would show.
    ohost::World frame(ohost::Depth::k16, 3, 2, /*row_padding_bytes=*/6);
    for (A_long y = 0; y < 2; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(frame.row(y));
        for (int i = 0; i < 12; ++i) p[i] = static_cast<uint16_t>(1000 * y + i);
        std::memset(frame.row(y) + 24, 0xAB, 6);  // padding, not to be written
    }
    quorvel::OutputInfo info;
    info.frame_count = 1;
    info.first_number = 41;
    std::string error;
    auto writer = quorvel::OpenWriter(dir / "f.%03d.raw", info, &error);
    ASSERT_TRUE(writer) << error;
    // Write takes an index from 0, not the number in the name: with first_number 41, index 0
    // becomes f.041.raw.
    ASSERT_TRUE(writer->Write(0, frame, &error)) << error;
    EXPECT_EQ(Listing(dir.path()).size(), 1u);  // only the temporary so far
    EXPECT_FALSE(fs::exists(dir / "f.041.raw"));
    ASSERT_TRUE(quorvel::CommitOutput(*writer, false, &error)) << error;
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f.041.raw"});
    EXPECT_EQ(ReadFile(dir / "f.041.raw"), RawBytes(frame));
    // Two rows of three pixels at 8 bytes make 48. Stating the size here keeps the test from
    // resting on the RawBytes helper alone, which could let padding through on both sides.
    EXPECT_EQ(ReadFile(dir / "f.041.raw").size(), 2u * 3u * 8u);
}

TEST(RawSequence, AnUncommittedWriterLeavesNothing)
{
    ScratchDir dir;
    ohost::World frame(ohost::Depth::k8, 4, 4);
    quorvel::OutputInfo info;
    info.frame_count = 3;
    std::string error;
    {
        // The writer lives in an inner block so that its destructor has run before the folder is
        // listed. Frames may arrive out of order, here 2 and then 0, but the commit is refused
        // while one of the three is absent.
        auto writer = quorvel::OpenWriter(dir / "f.%04d.raw", info, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(2, frame, &error));
        ASSERT_TRUE(writer->Write(0, frame, &error));
        EXPECT_FALSE(quorvel::CommitOutput(*writer, false, &error)) << "frame 1 is missing";
    }
    EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(BuiltinDemo, IsTheSameClipEveryTimeAtEverySize)
{
    std::string error;
    // An unknown name, a zero dimension and text after the size must each be refused, not quietly
    // replaced by the default clip.
    EXPECT_FALSE(quorvel::OpenBuiltinDemo("builtin:other", Rate{}, &error));
    EXPECT_FALSE(quorvel::OpenBuiltinDemo("builtin:demo@0x10", Rate{}, &error));
    EXPECT_FALSE(quorvel::OpenBuiltinDemo("builtin:demo@10x10junk", Rate{}, &error));
    auto full = quorvel::OpenBuiltinDemo("builtin:demo", Rate{24, 1}, &error);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->info().width, 1280);
    EXPECT_EQ(full->info().height, 720);
    EXPECT_EQ(full->info().frame_count, 96);

    for (ohost::Depth depth : {ohost::Depth::k8, ohost::Depth::k16, ohost::Depth::kFloat}) {
        const Clip a = BuiltinClip("builtin:demo@48x27", depth, 3);
        const Clip b = BuiltinClip("builtin:demo@48x27", depth, 3);
        for (size_t n = 0; n < a.size(); ++n) EXPECT_TRUE(a[n]->SamePixels(*b[n]));
        EXPECT_FALSE(a[0]->SamePixels(*a[1])) << "the clip moves";
        // The edges fade out: alpha 0 in the first column, full in the middle.
        const auto alpha = [&](A_long x) {
            // Alpha is the first channel of a pixel at every depth, so the pixel's own address is
            // read as one byte, one 16-bit value or one float.
            const uint8_t* p = a[0]->row(5) + x * ohost::PixelBytes(depth);
            return depth == ohost::Depth::k8    ? double(p[0])
                   : depth == ohost::Depth::k16 ? double(*reinterpret_cast<const uint16_t*>(p))
                                                : double(*reinterpret_cast<const float*>(p));
        };
        EXPECT_EQ(alpha(0), 0.0);
        // Column 24 is the middle of the 48-pixel row. Full alpha at 16 bits is 32768, not 65535.
        EXPECT_EQ(alpha(24), depth == ohost::Depth::k8 ? 255.0 : depth == ohost::Depth::k16 ? 32768.0 : 1.0);
    }
}

// ---- The frame cache ----

// A reader of generated frames that counts its reads; sequential unless told.
class CountingReader : public quorvel::FrameReader {
public:
    // Frame indices start at 0, so the default fail_at of -1 matches none of them and every read
    // succeeds.
    CountingReader(A_long frames, bool random_access, A_long fail_at = -1, bool split = false)
        : random_(random_access), fail_at_(fail_at), split_(split)
    {
        info_.width = 4;
        info_.height = 2;
        info_.frame_count = frames;
    }
    const quorvel::ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return random_; }
    bool SplitsReads() const override { return split_; }
    // The split read: decoding counts as the read; the conversion fills the
    // frame and notes the thread it ran on.
    std::unique_ptr<quorvel::DecodedFrame> Decode(A_long index, std::string* error) override
    {
        // Holds a bare pointer to the reader, so a decoded frame must not be converted after its
        // reader is gone.
        struct Decoded : quorvel::DecodedFrame {
            CountingReader* reader;
            A_long index;
            bool Convert(ohost::World* out, std::string*) override
            {
                std::memset(out->row(0), index & 0xFF, 2 * 4 * 4);
                // Conversions may run on several asking threads at once, and they all write the
                // same map.
                std::lock_guard<std::mutex> lock(reader->mutex_);
                reader->converted_on_[index] = std::this_thread::get_id();
                return true;
            }
        };
        // Only Read's counting and its failure are wanted here; the pixels it writes are thrown
        // away, and Convert fills the real frame later.
        ohost::World scratch(ohost::Depth::k8, 4, 2);
        // Read takes mutex_ itself and std::mutex is not recursive, so Decode must not hold the
        // lock at this call.
        if (!Read(index, &scratch, error)) return nullptr;
        auto decoded = std::make_unique<Decoded>();
        decoded->reader = this;
        decoded->index = index;
        return decoded;
    }
    bool Read(A_long index, ohost::World* out, std::string* error) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the failure check, so a damaged frame shows up in tries_ but not in
        // reads_. The read-ahead test relies on this to see that the failed read has happened.
        ++tries_[index];
        if (index == fail_at_) {
            *error = "frame " + std::to_string(index) + " is damaged";
            return false;
        }
        // next_ is one past the last frame read, so reading a frame again counts as a rewind just
        // as going back does: after frame 5, both 5 and 3 count. Skipping forward does not.
        if (!random_ && index < next_) ++rewinds_;
        next_ = index + 1;
        ++reads_[index];
        // Covers two rows of four 4-byte pixels in one run, which needs a world without row
        // padding. The value wraps at 256: frame 299 is filled with 43. Frame 0 looks the same as
        // a blank frame, so the failure tests check blankness on other indices.
        std::memset(out->row(0), index & 0xFF, 2 * 4 * 4);
        return true;
    }
    std::map<A_long, int> reads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    // Takes no lock, unlike the other counters, so call it once the threads that read have been
    // joined.
    int rewinds() const { return rewinds_; }
    int tries(A_long index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tries_.find(index);
        return it == tries_.end() ? 0 : it->second;
    }
    std::map<A_long, std::thread::id> converted_on() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return converted_on_;
    }

private:
    quorvel::ClipInfo info_;
    bool random_;
    A_long fail_at_;
    bool split_;
    mutable std::mutex mutex_;
    A_long next_ = 0;
    int rewinds_ = 0;
    std::map<A_long, int> reads_;
    std::map<A_long, int> tries_;  // failed reads too
    std::map<A_long, std::thread::id> converted_on_;
};

uint8_t FirstByte(const std::shared_ptr<const ohost::World>& w) { return w->row(0)[0]; }

// Renders walk forward with a window of frames in flight, each asking for
// its own frame and the one `delay` back, as the effect does.
void Sweep(quorvel::FrameCache& cache, A_long frames, A_long delay, A_long in_flight)
{
    for (A_long n = 0; n < frames; ++n) {
        // The window moves before the frames are asked for. The delayed frame lies behind it, so
        // delay must not exceed the cache's back count if each frame is to be decoded once; the
        // caller here uses 4 against 6.
        cache.SetWindow(n, n + in_flight - 1);
        EXPECT_EQ(FirstByte(cache.Frame(n)), n & 0xFF);
        EXPECT_EQ(FirstByte(cache.Frame(std::max<A_long>(0, n - delay))),
                  std::max<A_long>(0, n - delay) & 0xFF);
    }
}

TEST(FrameCache, ASequentialReaderDecodesEachFrameOnceWithinTheBound)
{
    for (bool prefetch : {false, true}) {
        auto reader = std::make_unique<CountingReader>(300, /*random_access=*/false);
        // The pointer is taken before the reader is moved into the cache, and may be used only
        // while the cache lives.
        CountingReader* counts = reader.get();
        constexpr A_long kBack = 6, kAhead = 3, kInFlight = 5;
        quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, kBack, kAhead);
        EXPECT_EQ(cache.FrameCount(), 300);
        std::thread ahead;
        if (prefetch) ahead = std::thread([&] { cache.Prefetch(); });
        Sweep(cache, 300, 4, kInFlight);
        cache.Stop();
        // Without prefetch the thread object was never started, and joining it would throw.
        if (ahead.joinable()) ahead.join();
        const auto reads = counts->reads();
        EXPECT_EQ(reads.size(), 300u);
        for (const auto& [index, times] : reads) EXPECT_EQ(times, 1) << "frame " << index;
        EXPECT_EQ(counts->rewinds(), 0);
        // The bound is 6 frames behind, 5 in flight and 3 ahead, with one to spare: 15 frames,
        // however long the clip is.
        EXPECT_LE(cache.PeakFrames(), size_t(kBack + kAhead + kInFlight + 1));
    }
}

TEST(FrameCache, FramesOutsideTheWindowAreStillDelivered)
{
    for (bool random_access : {false, true}) {
        auto reader = std::make_unique<CountingReader>(100, random_access);
        quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, 2, 1);
        cache.SetWindow(50, 52);
        EXPECT_EQ(FirstByte(cache.Frame(51)), 51);
        // After frame 51 a sequential reader has to go back for this one. The test asks only for
        // the right pixels, not for a single read.
        EXPECT_EQ(FirstByte(cache.Frame(3)), 3) << "far behind the window";
        EXPECT_EQ(FirstByte(cache.Frame(90)), 90) << "far ahead of the window";
        EXPECT_EQ(FirstByte(cache.Frame(-5)), 0) << "before the clip holds the first frame";
        EXPECT_EQ(FirstByte(cache.Frame(500)), 99) << "after the clip holds the last frame";
        std::string error;
        EXPECT_FALSE(cache.Failed(&error));
    }
}

TEST(FrameCache, ConcurrentRequestsGetTheirOwnFrames)
{
    for (bool random_access : {false, true}) {
        auto reader = std::make_unique<CountingReader>(64, random_access);
        quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, 8, 4);
        cache.SetWindow(0, 63);
        std::thread ahead([&] { cache.Prefetch(); });
        // The threads count mismatches in an atomic, and the main thread checks the total once
        // they are joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Thread t takes every fourth frame, thread 1 getting 1, 5, 9 and so on up to 61,
                // so the threads ask for neighbouring frames at about the same time. With 64
                // frames the fill byte equals the index and needs no mask.
                for (A_long n = t; n < 64; n += 4) {
                    if (FirstByte(cache.Frame(n)) != n) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        cache.Stop();
        ahead.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST(FrameCache, AReadFailureStopsEveryoneWithItsMessage)
{
    for (bool random_access : {false, true}) {
        auto reader = std::make_unique<CountingReader>(20, random_access, /*fail_at=*/6);
        quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, 2, 1);
        cache.SetWindow(6, 7);
        const auto blank = cache.Frame(6);
        // A failed read still yields a frame of the clip's size, filled with zeros, so a caller
        // can go on without a null check and learn of the failure from Failed.
        ASSERT_TRUE(blank);
        EXPECT_EQ(blank->width(), 4);
        EXPECT_EQ(FirstByte(blank), 0);
        std::string error;
        EXPECT_TRUE(cache.Failed(&error));
        EXPECT_EQ(error, "frame 6 is damaged");
        // Frame 2 could be read without trouble; it is blank because the first failure sticks.
        EXPECT_EQ(FirstByte(cache.Frame(2)), 0) << "after a failure every frame is blank";
    }
}

// Decoding ahead reaches frames the render never asks for: one that cannot
// be read fails nothing until it is asked for.
TEST(FrameCache, AFrameReadAheadButNeverAskedForFailsNothing)
{
    for (bool random_access : {false, true}) {
        auto reader = std::make_unique<CountingReader>(20, random_access, /*fail_at=*/8);
        CountingReader* counts = reader.get();
        quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, 2, 3);
        // The window ends at 7 and the cache looks 3 further, so frames 8 to 10 are read ahead
        // though the loop below stops at 7.
        cache.SetWindow(0, 7);
        std::thread ahead([&] { cache.Prefetch(); });
        for (A_long n = 0; n < 8; ++n) EXPECT_EQ(FirstByte(cache.Frame(n)), n);
        // The window reaches frame 10: the failed read comes, whatever the timing.
        while (counts->tries(8) == 0) std::this_thread::yield();
        std::string error;
        EXPECT_FALSE(cache.Failed(&error)) << error;
        EXPECT_EQ(FirstByte(cache.Frame(9)), 9);
        EXPECT_FALSE(cache.Failed(&error)) << error;
        // This request has to come after the checks on frame 9, because from here on the failure
        // is recorded and other frames would be blank too.
        EXPECT_EQ(FirstByte(cache.Frame(8)), 0) << "asked for, it is blank";
        EXPECT_TRUE(cache.Failed(&error));
        EXPECT_EQ(error, "frame 8 is damaged");
        cache.Stop();
        ahead.join();
    }
}

// A reader that splits its reads decodes on the cache's thread and leaves
// the conversion to the thread that asks for the frame.
TEST(FrameCache, SplitReadsConvertOnTheAskingThread)
{
    auto reader = std::make_unique<CountingReader>(48, false, -1, /*split=*/true);
    CountingReader* counts = reader.get();
    quorvel::FrameCache cache(std::move(reader), ohost::Depth::k8, 4, 2);
    cache.SetWindow(0, 47);
    std::thread ahead([&] { cache.Prefetch(); });
    std::map<A_long, std::thread::id> askers;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (A_long n = t; n < 48; n += 3) {
                EXPECT_EQ(FirstByte(cache.Frame(n)), n);
                // The lock is taken after Frame returns, so the requests themselves can still
                // overlap.
                std::lock_guard<std::mutex> lock(mutex);
                askers.emplace(n, std::this_thread::get_id());
            }
        });
    }
    // No asking thread is joined before all are started, so no thread id can be reused and two
    // askers cannot be mistaken for one another.
    for (auto& th : threads) th.join();
    cache.Stop();
    ahead.join();
    const auto converted = counts->converted_on();
    for (const auto& [n, asker] : askers) {
        // Stops the test with the frame's number if no conversion was noted; at() on the next line
        // would throw instead.
        ASSERT_TRUE(converted.count(n)) << "frame " << n;
        EXPECT_EQ(converted.at(n), asker) << "frame " << n;
    }
    // Decode goes through Read, so this shows that splitting the work does not decode a frame
    // twice.
    for (const auto& [index, times] : counts->reads()) EXPECT_EQ(times, 1) << "frame " << index;
}

}  // namespace
