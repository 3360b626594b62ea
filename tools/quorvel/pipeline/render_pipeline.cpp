#include "tools/quorvel/pipeline/render_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/quorvel/files/interruption.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shared state of one run. Frame numbers are output frames (timeline
// frames), first .. first + count - 1.
class Run {
public:
    Run(ohost::Host& host, FrameCache& cache, FrameWriter& writer, ohost::Depth depth, A_long width,
        A_long height, const PipelineSettings& settings)
        : host_(host),
          cache_(cache),
          writer_(writer),
          depth_(depth),
          width_(width),
          height_(height),
          s_(settings),
          end_(settings.first + settings.count),
          in_flight_(FramesInFlight(settings.threads)),
          next_(settings.first),
          unwritten_(settings.first)
    {
    }

    bool Go(PipelineStats* stats, std::string* error)
    {
        const auto start = Clock::now();
        UpdateWindow();
        std::thread prefetch([this] { cache_.Prefetch(); });
        std::vector<std::thread> workers;
        for (int i = 0; i < s_.threads; ++i) workers.emplace_back([this] { Work(); });
        std::thread writer;
        if (writer_.Ordered()) writer = std::thread([this] { WriteInOrder(); });

        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!failed_ && unwritten_ < end_) {
                changed_.wait_for(lock, std::chrono::milliseconds(100));
                if (Interrupted()) Fail(InterruptText());
                if (s_.progress) {
                    const A_long written = unwritten_ - s_.first;
                    lock.unlock();
                    s_.progress(written);
                    lock.lock();
                }
            }
            done_ = true;
            changed_.notify_all();
        }
        for (auto& t : workers) t.join();
        if (writer.joinable()) writer.join();
        cache_.Stop();
        prefetch.join();

        stats->frames = unwritten_ - s_.first;
        stats->wall_seconds = Since(start);
        stats->decode_seconds = cache_.DecodeSeconds();
        stats->effect_seconds = effect_seconds_;
        stats->encode_seconds = encode_seconds_;
        stats->peak_input_frames = cache_.PeakFrames();
        if (failed_) *error = error_;
        return !failed_;
    }

private:
    void Fail(const std::string& why)  // mutex_ held
    {
        if (!failed_) error_ = why;
        failed_ = true;
        changed_.notify_all();
    }

    // The cache keeps what output frames low .. high can ask for: low is the
    // lowest frame not yet rendered, high the highest a worker may start
    // before the writer moves on.
    void UpdateWindow()  // mutex_ held
    {
        const A_long low = rendering_.empty() ? next_ : std::min(next_, *rendering_.begin());
        cache_.SetWindow(low, unwritten_ + in_flight_ - 1);
    }

    std::unique_ptr<ohost::World> TakeWorld()  // mutex_ held
    {
        if (pool_.empty()) return std::make_unique<ohost::World>(depth_, width_, height_);
        auto world = std::move(pool_.back());
        pool_.pop_back();
        return world;
    }

    // A worker: takes the next frame, renders it with the lock released,
    // and records what came of it, until no frame is left for it.
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        A_long n = 0;
        std::unique_ptr<ohost::World> output;
        while (TakeFrame(&lock, &n, &output)) {
            lock.unlock();
            const FrameOutcome outcome = RenderOne(n, output.get());
            if (!outcome.threw && n == s_.first) TestPoint("render");
            lock.lock();
            if (!Record(n, outcome, std::move(output))) return;
        }
    }

    // Waits until a frame may be started and takes it, with a frame to
    // render into; false when none is left for this worker.
    bool TakeFrame(std::unique_lock<std::mutex>* lock, A_long* n,
                   std::unique_ptr<ohost::World>* output)  // mutex_ held
    {
        changed_.wait(*lock, [&] {
            return failed_ || done_ || next_ >= end_ || next_ < unwritten_ + in_flight_;
        });
        if (failed_ || done_ || next_ >= end_) return false;
        *n = next_++;
        rendering_.insert(*n);
        UpdateWindow();
        try {
            *output = TakeWorld();
        } catch (const std::exception& e) {
            Fail(std::string("cannot make an output frame: ") + e.what());
            return false;
        }
        return true;
    }

    // What rendering one frame came to.
    struct FrameOutcome {
        PF_Err err = PF_Err_NONE;
        bool input_failed = false;  // the input layer could not be read
        bool wrote = false;         // written, or prepared, here
        bool threw = false;         // `why` holds the exception's text
        std::string why;
        double effect = 0, encode = 0;  // seconds
    };

    bool WritesOnWorkers() const { return !writer_.Ordered() || writer_.Prepares(); }

    // Renders frame n into `output`, shows it to the tap and, for writers
    // that take frames on the workers, writes or prepares it.
    FrameOutcome RenderOne(A_long n, ohost::World* output)
    {
        FrameOutcome o;
        const auto start = Clock::now();
        // Time the render spends in the input layer's checkouts is the
        // decoder's (or waiting for it), not the effect's.
        const double input_before = FrameCache::ThreadSeconds();
        const A_long time = n * s_.time_step;
        const bool prepare = writer_.Ordered() && writer_.Prepares();
        try {
            o.err = s_.smart ? host_.RenderSmart(time, output) : host_.RenderClassic(time, output);
            o.effect = Since(start) - (FrameCache::ThreadSeconds() - input_before);
            o.input_failed = cache_.Failed(&o.why);
            if (!o.err && !o.input_failed && s_.tap) s_.tap(n, *output);
            if (!o.err && !o.input_failed && WritesOnWorkers()) {
                // Unordered writers write here; ordered ones that can
                // convert their pixels ahead do that here, in parallel.
                const auto write_start = Clock::now();
                o.wrote = prepare ? writer_.Prepare(n - s_.first, *output, &o.why)
                                  : writer_.Write(n - s_.first, *output, &o.why);
                o.encode = Since(write_start);
            }
        } catch (const std::exception& e) {
            o.threw = true;
            o.why = e.what();
        }
        return o;
    }

    // Takes frame n's outcome into the run: its failure, or the frame
    // handed on to the writer (or its frame back to the pool). False when
    // the run has failed.
    bool Record(A_long n, const FrameOutcome& o,
                std::unique_ptr<ohost::World> output)  // mutex_ held
    {
        if (o.threw) {
            rendering_.erase(n);
            Fail("frame " + std::to_string(n) + ": " + o.why);
            return false;
        }
        effect_seconds_ += o.effect;
        encode_seconds_ += o.encode;
        rendering_.erase(n);
        if (o.input_failed) {
            Fail(o.why);
        } else if (o.err) {
            Fail("the effect failed on frame " + std::to_string(n) + " with error " +
                 std::to_string(o.err));
        } else if (WritesOnWorkers() && !o.wrote) {
            Fail(o.why);
        }
        if (failed_) return false;
        if (writer_.Ordered() && writer_.Prepares()) {
            // The writer holds the converted frame; the render's own goes back.
            pool_.push_back(std::move(output));
            finished_[n] = nullptr;
        } else if (writer_.Ordered()) {
            finished_[n] = std::move(output);
        } else {
            pool_.push_back(std::move(output));
            written_.insert(n);
            while (written_.count(unwritten_)) written_.erase(unwritten_++);
        }
        UpdateWindow();
        changed_.notify_all();
        return true;
    }

    void WriteInOrder()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return failed_ || done_ || finished_.count(unwritten_); });
            if (failed_ || done_) return;
            std::unique_ptr<ohost::World> frame = std::move(finished_[unwritten_]);
            finished_.erase(unwritten_);
            const A_long n = unwritten_;
            lock.unlock();
            std::string why;
            const auto start = Clock::now();
            bool ok = false;
            try {
                ok = frame ? writer_.Write(n - s_.first, *frame, &why)
                           : writer_.WritePrepared(n - s_.first, &why);
            } catch (const std::exception& e) {
                why = "cannot write frame " + std::to_string(n) + ": " + e.what();
            }
            const double spent = Since(start);
            lock.lock();
            encode_seconds_ += spent;
            if (!ok) {
                Fail(why);
                return;
            }
            if (frame) pool_.push_back(std::move(frame));
            ++unwritten_;
            UpdateWindow();
            changed_.notify_all();
        }
    }

    ohost::Host& host_;
    FrameCache& cache_;
    FrameWriter& writer_;
    const ohost::Depth depth_;
    const A_long width_, height_;
    const PipelineSettings& s_;
    const A_long end_;
    const A_long in_flight_;

    std::mutex mutex_;
    std::condition_variable changed_;
    A_long next_;       // the next frame a worker takes
    A_long unwritten_;  // every frame before it is written
    std::set<A_long> rendering_;
    std::set<A_long> written_;  // written out of order, not yet contiguous
    // Rendered, awaiting the writer (null: the writer holds it prepared).
    std::map<A_long, std::unique_ptr<ohost::World>> finished_;
    std::vector<std::unique_ptr<ohost::World>> pool_;
    bool failed_ = false, done_ = false;
    std::string error_;
    double effect_seconds_ = 0, encode_seconds_ = 0;
};

}  // namespace

int FramesInFlight(int threads) { return 2 * threads + 1; }

bool RunPipeline(ohost::Host& host, FrameCache& cache, FrameWriter& writer, ohost::Depth depth,
                 A_long width, A_long height, const PipelineSettings& settings,
                 PipelineStats* stats, std::string* error)
{
    Run run(host, cache, writer, depth, width, height, settings);
    return run.Go(stats, error);
}

}  // namespace quorvel
