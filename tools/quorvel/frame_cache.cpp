/*
 * Serves decoded frames to render threads from one map guarded by mutex_. Frame returns a held
 * frame or reads it, while Prefetch fills the window that SetWindow moves; both reach the reader
 * through ReadOne, which releases the lock during the decode. loading_ and reader_busy_ mark reads
 * under way so that two threads do not repeat one, and changed_ wakes waiters once a mark is
 * cleared or the window moves. After Fail or Stop, Frame gives the blank frame and Prefetch
 * returns.
 */
#include "tools/quorvel/frame_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace quorvel {

FrameCache::FrameCache(std::unique_ptr<FrameReader> reader, ohost::Depth depth, A_long back,
                       A_long ahead)
    : reader_(std::move(reader)),
      depth_(depth),
      back_(back),
      ahead_(ahead),
      count_(reader_->info().frame_count)
{
}

FrameCache::~FrameCache() = default;

A_long FrameCache::FrameCount() const { return count_; }

std::shared_ptr<const ohost::World> FrameCache::Frame(A_long index)
{
    index = std::clamp<A_long>(index, 0, count_ - 1);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Tested before the lookup, so after a failure or Stop even a held frame is answered with
        // the blank one.
        if (failed_ || stopped_) return Blank();
        auto it = frames_.find(index);
        if (it != frames_.end()) return it->second;
        if (loading_.count(index) || (!reader_->RandomAccess() && reader_busy_)) {
            changed_.wait(lock);
            continue;
        }
        std::shared_ptr<ohost::World> frame;
        if (reader_->RandomAccess()) {
            loading_.insert(index);
            frame = ReadOne(index, lock);
            loading_.erase(index);
            // Insert may turn the frame away when it lies outside the window, so the local pointer
            // is what gets returned. A thread that waited for this index then finds neither frame
            // nor mark and reads it itself.
            if (frame) Insert(index, frame);
        } else {
            Load(index, lock);
            // Load stores the frame and returns without releasing the lock again, so a miss here
            // means failure or Stop, which the next pass handles.
            it = frames_.find(index);
            if (it != frames_.end()) return it->second;
            continue;
        }
        changed_.notify_all();
        if (frame) return frame;
    }
}

// Sequential readers only: decodes forward to `index` (or back to it, which
// restarts the decoder), keeping the frames the window can still ask for.
void FrameCache::Load(A_long index, std::unique_lock<std::mutex>& lock)
{
    // Set before ReadOne releases the lock: this flag, not the mutex, keeps a second thread out of
    // a sequential reader.
    reader_busy_ = true;
    if (index < sequential_next_) {
        if (auto frame = ReadOne(index, lock)) {
            frames_[index] = frame;  // asked for, so kept even outside the window
            peak_ = std::max(peak_, frames_.size());
            sequential_next_ = index + 1;
        }
    } else {
        // With sequential_next_ 5, low_ 12, back_ 2 and index 14, frames 5 to 9 are passed over
        // and 10 to 14 read, if none is held yet.
        for (A_long j = sequential_next_; j <= index && !failed_ && !stopped_; ++j) {
            // The reader decodes skipped frames on its way without converting them.
            if (j != index && (Held(j) || j < low_ - back_)) continue;
            auto frame = ReadOne(j, lock);
            if (!frame) break;
            sequential_next_ = j + 1;
            if (j == index) {
                frames_[j] = frame;
                peak_ = std::max(peak_, frames_.size());
            } else {
                Insert(j, frame);
            }
            changed_.notify_all();
        }
    }
    reader_busy_ = false;
    changed_.notify_all();
}

// Entered and left with the lock held, but other threads run in between, so window and flags may
// differ afterwards. Null means the failure is already recorded through Fail.
std::shared_ptr<ohost::World> FrameCache::ReadOne(A_long index, std::unique_lock<std::mutex>& lock)
{
    const ClipInfo& info = reader_->info();
    lock.unlock();
    std::shared_ptr<ohost::World> frame;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    try {
        frame = std::make_shared<ohost::World>(depth_, info.width, info.height);
        ok = reader_->Read(index, frame.get(), &error);
    } catch (const std::exception& e) {
        // Out of memory for a frame, mostly: a damaged header can claim any size.
        error = "cannot read frame " + std::to_string(index) + " (" + std::to_string(info.width) +
                "x" + std::to_string(info.height) + "): " + e.what();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    lock.lock();
    decode_seconds_ += spent.count();
    if (!ok) {
        Fail(error);
        return nullptr;
    }
    return frame;
}

void FrameCache::Insert(A_long index, std::shared_ptr<ohost::World> frame)
{
    // The window may have moved during the decode, so it is tested on arrival. With low_ 12, high_
    // 13, back_ 2 and ahead_ 3, frames 10 to 16 are kept.
    if (index < low_ - back_ || index > high_ + ahead_) return;
    frames_[index] = std::move(frame);
    peak_ = std::max(peak_, frames_.size());
}

void FrameCache::Evict()
{
    frames_.erase(frames_.begin(), frames_.lower_bound(low_ - back_));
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
            // Starting no earlier than sequential_next_ keeps prefetching from restarting the
            // decoder; a missing frame behind it is left to Frame.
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
            auto frame = ReadOne(next, lock);
            loading_.erase(next);
            if (frame) Insert(next, frame);
            changed_.notify_all();
        } else {
            Load(next, lock);
        }
    }
}

// A read under way is not cut short; Prefetch sees the flag once that read returns.
void FrameCache::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void FrameCache::Fail(const std::string& error)
{
    // Needs the lock held. The first error is kept, since later ones may only follow from it.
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
