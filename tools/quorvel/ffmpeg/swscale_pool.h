// What pixel conversions through libswscale need when they run on several
// threads at once: a context each, and scratch rows each.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvel {

// libswscale contexts for conversions that run on several threads at once:
// a context serves one conversion at a time, so each takes one of its own.
class SwsPool {
public:
    ~SwsPool()
    {
        for (SwsContext* c : free_) sws_freeContext(c);
    }
    SwsContext* Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return nullptr;
        SwsContext* c = free_.back();
        free_.pop_back();
        return c;
    }
    void Give(SwsContext* c)
    {
        if (!c) return;
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(c);
    }

private:
    std::mutex mutex_;
    std::vector<SwsContext*> free_;
};

// Scratch rows for a conversion, one buffer per thread (shared by the
// reader's and the writer's conversions), kept between frames.
std::vector<uint8_t>& ScratchRows();

}  // namespace quorvel
