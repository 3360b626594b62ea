/*
 * Hands out frames by index and keeps a sliding window of them in memory. Frame() returns a held
 * frame or reads it on the calling thread, while Prefetch() loops in its caller's thread and fills
 * the window that SetWindow() moves. The maps and flags are guarded by mutex_, which is released
 * during reading and converting; loading_, converting_ and reader_busy_ mark work in progress
 * meanwhile, and changed_ wakes the waiters. A failed read is stored per frame and stops
 * everything only when Frame() asks for that frame.
 */
#include "tools/quorvel/pipeline/frame_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Grows over all FrameCache objects used on the thread and is not reset, waits included. A caller
// timing one piece of work needs the difference of two readings.
thread_local double t_frame_seconds = 0;

// Adds the time of one Frame() call to the calling thread's total.
struct FrameTimer {
    Clock::time_point start = Clock::now();
    ~FrameTimer()
    {
        t_frame_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
};

}  // namespace

// At most kKeep frames wait here for reuse; a frame released when the list
// is full is freed.
struct FrameCache::Spares {
    static constexpr size_t kKeep = 2;
    std::mutex mutex;
    std::vector<std::unique_ptr<ohost::World>> frames;
};

// reader_ must be declared before count_, because count_ is read through it after the argument has
// been moved from.
FrameCache::FrameCache(std::unique_ptr<FrameReader> reader, ohost::Depth depth, A_long back,
                       A_long ahead)
    : reader_(std::move(reader)),
      depth_(depth),
      back_(back),
      ahead_(ahead),
      count_(reader_->info().frame_count),
      spares_(std::make_shared<Spares>())
{
}

FrameCache::~FrameCache() = default;

A_long FrameCache::FrameCount() const { return count_; }

double FrameCache::ThreadSeconds() { return t_frame_seconds; }

// A reused frame still holds its old pixels, so whoever fills it must write every one. Size always
// fits, since depth and dimensions are the same for the whole cache.
std::shared_ptr<ohost::World> FrameCache::NewFrame()
{
    std::unique_ptr<ohost::World> frame;
    {
        std::lock_guard<std::mutex> lock(spares_->mutex);
        if (!spares_->frames.empty()) {
            frame = std::move(spares_->frames.back());
            spares_->frames.pop_back();
        }
    }
    if (!frame) {
        const ClipInfo& info = reader_->info();
        frame = std::make_unique<ohost::World>(depth_, info.width, info.height);
    }
    // The deleter shares ownership of the spares, so a frame may be released after the cache
    // itself is gone.
    return std::shared_ptr<ohost::World>(
        frame.release(), [spares = spares_](ohost::World* released) {
            // Declared before the lock and so destroyed after it: when the list is full, the frame
            // is freed with the mutex already released.
            std::unique_ptr<ohost::World> owned(released);
            std::lock_guard<std::mutex> lock(spares->mutex);
            if (spares->frames.size() < Spares::kKeep) spares->frames.push_back(std::move(owned));
        });
}

std::shared_ptr<const ohost::World> FrameCache::Frame(A_long index)
{
    const FrameTimer timer;
    // Indices outside the clip repeat its edge: with 100 frames, -3 gives 0 and 120 gives 99. The
    // clip must have at least one frame.
    index = std::clamp<A_long>(index, 0, count_ - 1);
    std::unique_lock<std::mutex> lock(mutex_);
    // Every step below may drop the lock, so each pass looks at all the state afresh instead of
    // trusting what it saw before.
    while (true) {
        if (failed_ || stopped_) return Blank();
        auto it = frames_.find(index);
        if (it != frames_.end()) return it->second;
        auto bad = errors_.find(index);
        if (bad != errors_.end()) {
            // The render needs this frame: now its failure counts.
            Fail(bad->second);
            return Blank();
        }
        // Split readers leave decoded data here. Conversion happens on the thread that asks for
        // the frame, so Prefetch() spends its time on decoding only.
        if (pending_.count(index) && !converting_.count(index)) {
            ConvertOne(index, lock);
            continue;
        }
        if (converting_.count(index) || loading_.count(index) ||
            (!reader_->RandomAccess() && reader_busy_)) {
            changed_.wait(lock);
            continue;
        }
        if (reader_->RandomAccess()) {
            loading_.insert(index);
            // Kept unconditionally: a frame outside the window would otherwise be dropped and this
            // loop would read it again without end.
            ReadOne(index, lock, true);
            loading_.erase(index);
            changed_.notify_all();
        } else {
            Load(index, lock);
        }
    }
}

// Sequential readers only: decodes forward to `index` (or back to it, which
// restarts the decoder), keeping the frames the window can still ask for.
void FrameCache::Load(A_long index, std::unique_lock<std::mutex>& lock)
{
    reader_busy_ = true;
    if (index < sequential_next_) {
        ReadOne(index, lock, true);  // asked for, so kept even outside the window
        sequential_next_ = index + 1;
    } else {
        // With sequential_next_ 10, index 14, low_ 13 and back_ 1, frames 10 and 11 are skipped
        // and 12 to 14 are read. Waiters are woken after each one, so they need not wait for the
        // whole run.
        for (A_long j = sequential_next_; j <= index && !failed_ && !stopped_; ++j) {
            // The reader decodes skipped frames on its way without converting them.
            if (j != index && (Held(j) || j < low_ - back_)) continue;
            ReadOne(j, lock, j == index);
            sequential_next_ = j + 1;
            changed_.notify_all();
        }
    }
    reader_busy_ = false;
    changed_.notify_all();
}

// Entered and left with the lock held. Exceptions are caught so that the lock is always retaken
// and the caller can clear its in-progress marks.
void FrameCache::ReadOne(A_long index, std::unique_lock<std::mutex>& lock, bool keep)
{
    const ClipInfo& info = reader_->info();
    const bool split = reader_->SplitsReads();
    std::shared_ptr<ohost::World> frame;
    lock.unlock();
    std::shared_ptr<DecodedFrame> decoded;
    std::string error;
    const auto start = Clock::now();
    bool ok = false;
    try {
        if (split) {
            decoded = reader_->Decode(index, &error);
            ok = decoded != nullptr;
        } else {
            frame = NewFrame();
            ok = reader_->Read(index, frame.get(), &error);
        }
    } catch (const std::exception& e) {
        // Out of memory for a frame, mostly: a damaged header can claim any size.
        error = "cannot read frame " + std::to_string(index) + " (" + std::to_string(info.width) +
                "x" + std::to_string(info.height) + "): " + e.what();
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    lock.lock();
    decode_seconds_ += spent.count();
    if (!ok) {
        // Only recorded, since a prefetched frame may never be asked for.
        errors_[index] = error;
    } else if (keep || InWindow(index)) {
        if (split) {
            pending_[index] = std::move(decoded);
        } else {
            frames_[index] = std::move(frame);
        }
        Count();
    }
}

void FrameCache::ConvertOne(A_long index, std::unique_lock<std::mutex>& lock)
{
    const ClipInfo& info = reader_->info();
    // A second reference, because Evict() may erase the map entry while the lock is released.
    std::shared_ptr<DecodedFrame> decoded = pending_[index];
    converting_.insert(index);
    std::shared_ptr<ohost::World> frame;
    lock.unlock();
    std::string error;
    const auto start = Clock::now();
    bool ok = false;
    try {
        frame = NewFrame();
        ok = decoded->Convert(frame.get(), &error);
    } catch (const std::exception& e) {
        error = "cannot read frame " + std::to_string(index) + " (" + std::to_string(info.width) +
                "x" + std::to_string(info.height) + "): " + e.what();
    }
    decoded.reset();
    const std::chrono::duration<double> spent = Clock::now() - start;
    lock.lock();
    decode_seconds_ += spent.count();
    // The mark goes and the result or error arrives under one hold of the lock, so a woken waiter
    // finds one of them.
    converting_.erase(index);
    pending_.erase(index);
    if (ok) {
        frames_[index] = std::move(frame);  // asked for, so kept even outside the window
        Count();
    } else {
        errors_[index] = error;
    }
    changed_.notify_all();
}

void FrameCache::Evict()
{
    // With low_ 20 and back_ 2, frames below 18 go and 18 stays. A render still holding an evicted
    // frame keeps it alive through its shared_ptr.
    const A_long oldest = low_ - back_;
    frames_.erase(frames_.begin(), frames_.lower_bound(oldest));
    pending_.erase(pending_.begin(), pending_.lower_bound(oldest));
    errors_.erase(errors_.begin(), errors_.lower_bound(oldest));
}

void FrameCache::SetWindow(A_long low, A_long high)
{
    std::lock_guard<std::mutex> lock(mutex_);
    low_ = low;
    high_ = high;
    Evict();
    changed_.notify_all();
}

void FrameCache::Prefetch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_ && !failed_) {
        // With low_ 10, high_ 13, back_ 1, ahead_ 4 and 16 frames, the range is 9 to 15.
        const A_long lo = std::max<A_long>(0, low_ - back_);
        const A_long hi = std::min<A_long>(count_ - 1, high_ + ahead_);
        A_long next = -1;
        if (reader_->RandomAccess()) {
            for (A_long j = lo; j <= hi; ++j) {
                if (!Held(j) && !loading_.count(j)) {
                    next = j;
                    break;
                }
            }
        } else if (!reader_busy_) {
            // Starts no earlier than the decoder's position, so prefetching does not rewind it;
            // only Frame() does that.
            A_long j = std::max(sequential_next_, lo);
            while (j <= hi && Held(j)) ++j;
            if (j <= hi) next = j;
        }
        if (next < 0) {
            changed_.wait(lock);
            continue;
        }
        if (reader_->RandomAccess()) {
            loading_.insert(next);
            // Not forced to stay: if the window has moved on during the read, the frame is
            // dropped.
            ReadOne(next, lock, false);
            loading_.erase(next);
            changed_.notify_all();
        } else {
            Load(next, lock);
        }
    }
}

// Does not interrupt a read in progress or wait for one; loops see the flag once they hold the
// lock again.
void FrameCache::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

// Takes no lock itself, as Frame() calls it with mutex_ held. The first message is kept and later
// ones are ignored.
void FrameCache::Fail(const std::string& error)
{
    if (!failed_) error_ = error;
    failed_ = true;
    changed_.notify_all();
}

bool FrameCache::Failed(std::string* error) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ && error) *error = error_;
    return failed_;
}

// Summed over all threads, conversion included, so it can exceed the elapsed time.
double FrameCache::DecodeSeconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decode_seconds_;
}

size_t FrameCache::PeakFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

std::shared_ptr<const ohost::World> FrameCache::Blank()
{
    if (!blank_) {
        const ClipInfo& info = reader_->info();
        blank_ = std::make_shared<ohost::World>(depth_, info.width, info.height);
    }
    return blank_;
}

}  // namespace quorvel
