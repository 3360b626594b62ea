// The input layer as the host sees it: a bounded cache of decoded frames in
// front of a FrameReader, shared by every render thread.
//
// The renders move forward through the clip, and each output frame n needs
// source frames within [n - back, n + ahead] (Frame Delay and FPS Override
// decide how far). The pipeline tells the cache which output frames are in
// flight; the cache keeps the frames that window can still ask for, decodes
// ahead on its own thread, and drops everything older. So at most
// back + ahead + (frames in flight) + 1 decoded frames are held, whatever
// the clip length. A frame asked for outside the window (which the window
// is sized to prevent) is still delivered, by decoding it again.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tools/quorvel/frame_io.h"

namespace quorvel {

class FrameCache : public ohost::FrameSource {
public:
    FrameCache(std::unique_ptr<FrameReader> reader, ohost::Depth depth, A_long back, A_long ahead);
    ~FrameCache() override;

    A_long FrameCount() const override;
    // Blocks until the frame is decoded. After a read failure every call
    // returns a blank frame at once; Failed() tells the pipeline to stop.
    std::shared_ptr<const ohost::World> Frame(A_long index) override;

    // Output frames low..high may still be rendered (low is the lowest not
    // yet done). Frames below low - back are dropped.
    void SetWindow(A_long low, A_long high);
    // The decoding-ahead loop: run it on its own thread; it returns after Stop.
    void Prefetch();
    void Stop();

    bool Failed(std::string* error) const;
    double DecodeSeconds() const;  // total time spent in the reader
    size_t PeakFrames() const;     // most frames held at once

private:
    bool Held(A_long index) const { return frames_.count(index) != 0; }
    // Reads what is needed for `index` with the lock released meanwhile.
    void Load(A_long index, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<ohost::World> ReadOne(A_long index, std::unique_lock<std::mutex>& lock);
    void Insert(A_long index, std::shared_ptr<ohost::World> frame);
    void Evict();
    void Fail(const std::string& error);
    std::shared_ptr<const ohost::World> Blank();

    std::unique_ptr<FrameReader> reader_;
    const ohost::Depth depth_;
    const A_long back_, ahead_, count_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<A_long, std::shared_ptr<const ohost::World>> frames_;
    std::set<A_long> loading_;     // random-access reads under way
    bool reader_busy_ = false;     // a sequential read is under way
    A_long sequential_next_ = 0;   // the frame a sequential reader gives cheaply next
    A_long low_ = 0, high_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
    std::string error_;
    std::shared_ptr<const ohost::World> blank_;
    double decode_seconds_ = 0;
    size_t peak_ = 0;
};

}  // namespace quorvel
