// The pictures that passed through one filter instance, by their number in
// what the filter is attached to: while frames come one after the other
// (playback, a render, MLT's parallel workers fed in order), the earlier
// frames a render needs are mostly here, and a fetch (which seeks and
// decodes the clip again) is left for what is missing. A frame that does
// not follow the one before it (a seek, the same frame asked again after
// an edit, another clip) starts a new run and forgets the pictures, since
// they may no longer be what the filters before this one make there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/effect_api.h"

namespace quorvel_mlt {

// A frame's image in the passes' pixel order.
struct Picture {
    int width = 0, height = 0;
    std::vector<PF_Pixel> pixels;
};

class History {
public:
    // The most pictures kept: Frame Delay's reach and a few more. A need
    // further back (a very low FPS Override) is fetched.
    static constexpr size_t kMaxPictures = 24;

    // Notes the frame numbered `number` of `source` being fetched, whose
    // render reaches back to `oldest` at most: returns the run it belongs
    // to, and forgets pictures older than `oldest`.
    uint64_t Begin(const void* source, int64_t number, int64_t oldest);

    // The picture numbered `number` in run `run`, or null.
    std::shared_ptr<const Picture> Find(uint64_t run, int64_t number) const;

    // Keeps the picture of frame `number` of run `run`, unless a newer run
    // has begun meanwhile or it is older than anything still needed.
    void Keep(uint64_t run, int64_t number, std::shared_ptr<const Picture> picture);

private:
    mutable std::mutex mutex_;
    const void* source_ = nullptr;
    uint64_t run_ = 0;
    int64_t last_ = 0;    // the number of the frame fetched last
    int64_t oldest_ = 0;  // nothing older is needed in this run
    std::map<int64_t, std::shared_ptr<const Picture>> pictures_;
};

}  // namespace quorvel_mlt
