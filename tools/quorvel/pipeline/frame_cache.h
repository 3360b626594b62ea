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
//
// A frame that cannot be read fails the render only when the render asks
// for it: decoding ahead may reach damaged frames the render never uses.
// Readers that split their reads leave the pixel conversion of a decoded
// frame to the first render thread that asks for it.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

class FrameCache : public ohost::FrameSource {
public:
    FrameCache(std::unique_ptr<FrameReader> reader, ohost::Depth depth, A_long back, A_long ahead);
    ~FrameCache() override;

    A_long FrameCount() const override;
    // Blocks until the frame is decoded. A frame that cannot be read, and
    // every call after one, returns a blank frame at once; Failed() tells
    // the pipeline to stop.
    std::shared_ptr<const ohost::World> Frame(A_long index) override;

    // Output frames low..high may still be rendered (low is the lowest not
    // yet done). Frames below low - back are dropped.
    void SetWindow(A_long low, A_long high);
    // The decoding-ahead loop: run it on its own thread; it returns after Stop.
    void Prefetch();
    void Stop();

    bool Failed(std::string* error) const;
    double DecodeSeconds() const;  // total time spent in the reader and converting
    size_t PeakFrames() const;     // most frames held at once
    // Time the calling thread has spent in Frame() so far: decoding,
    // converting or waiting for the frames it asked for.
    static double ThreadSeconds();

private:
    bool Held(A_long index) const
    {
        return frames_.count(index) != 0 || pending_.count(index) != 0 || errors_.count(index) != 0;
    }
    // Reads what is needed for `index` with the lock released meanwhile.
    void Load(A_long index, std::unique_lock<std::mutex>& lock);
    // Reads frame `index`, or (readers that split reads) decodes it into
    // pending_; a failure is kept in errors_.
    void ReadOne(A_long index, std::unique_lock<std::mutex>& lock, bool keep);
    // Converts a pending frame on the calling thread.
    void ConvertOne(A_long index, std::unique_lock<std::mutex>& lock);
    bool InWindow(A_long index) const { return index >= low_ - back_ && index <= high_ + ahead_; }
    void Count() { peak_ = std::max(peak_, frames_.size() + pending_.size()); }
    void Evict();
    void Fail(const std::string& error);
    std::shared_ptr<const ohost::World> Blank();

    std::unique_ptr<FrameReader> reader_;
    const ohost::Depth depth_;
    const A_long back_, ahead_, count_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<A_long, std::shared_ptr<const ohost::World>> frames_;
    std::map<A_long, std::shared_ptr<DecodedFrame>> pending_;  // decoded, not converted
    std::map<A_long, std::string> errors_;                     // frames that cannot be read
    std::set<A_long> converting_;                              // pending frames being converted
    // A frame from the spares, or a new one. Every frame goes back to the
    // spares when its last holder (the cache or the host) lets it go, so
    // frames are not allocated, cleared and faulted in again one per frame.
    std::shared_ptr<ohost::World> NewFrame();
    struct Spares;
    std::shared_ptr<Spares> spares_;  // shared with frames that outlive the cache
    std::set<A_long> loading_;                                 // random-access reads under way
    bool reader_busy_ = false;                                 // a sequential read is under way
    A_long sequential_next_ = 0;  // the frame a sequential reader gives cheaply next
    A_long low_ = 0, high_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
    std::string error_;
    std::shared_ptr<const ohost::World> blank_;
    double decode_seconds_ = 0;
    size_t peak_ = 0;
};

}  // namespace quorvel
