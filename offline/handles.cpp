#include <cstdlib>

#include "offline/host.h"

namespace ohost {

namespace {
// Freed blocks kept for reuse: enough for the two scratch copies of a few
// renders in flight, bounded so an idle host does not hold much memory.
constexpr size_t kMaxRecycledBlocks = 8;
constexpr uint64_t kMaxRecycledBytes = uint64_t{1} << 30;
}  // namespace

struct HandleAllocator::Block {
    void* data;  // the handle points here, so *handle is the block's address
    uint64_t size;
    uint64_t capacity;
    int locks;
};

HandleAllocator::~HandleAllocator()
{
    for (auto& entry : live_) {
        std::free(entry.second->data);
        delete entry.second;
    }
    for (Block* block : recycled_) {
        std::free(block->data);
        delete block;
    }
}

PF_Handle HandleAllocator::New(uint64_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Block* block = nullptr;
    // Reuse a freed block that fits without wasting more than half of it.
    for (size_t i = 0; i < recycled_.size(); ++i) {
        Block* candidate = recycled_[i];
        if (candidate->capacity >= size && candidate->capacity / 2 <= size) {
            block = candidate;
            recycled_.erase(recycled_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (!block) {
        if (size > SIZE_MAX - 16) return nullptr;
        void* data = std::malloc(size ? static_cast<size_t>(size) : 1);
        if (!data) return nullptr;
        block = new Block{data, size, size, 0};
    }
    block->size = size;
    block->locks = 0;
    PF_Handle handle = &block->data;
    live_[handle] = block;
    return handle;
}

void* HandleAllocator::Lock(PF_Handle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end()) return nullptr;
    ++it->second->locks;
    return it->second->data;
}

void HandleAllocator::Unlock(PF_Handle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it != live_.end() && it->second->locks > 0) --it->second->locks;
}

void HandleAllocator::Dispose(PF_Handle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end()) return;  // not ours, or disposed twice: ignore
    Block* block = it->second;
    live_.erase(it);
    uint64_t kept = 0;
    for (Block* b : recycled_) kept += b->capacity;
    if (recycled_.size() < kMaxRecycledBlocks && kept + block->capacity <= kMaxRecycledBytes) {
        recycled_.push_back(block);
    } else {
        std::free(block->data);
        delete block;
    }
}

size_t HandleAllocator::LiveHandles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

uint64_t HandleAllocator::LiveBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t bytes = 0;
    for (const auto& entry : live_) bytes += entry.second->size;
    return bytes;
}

size_t HandleAllocator::LockedHandles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& entry : live_) n += entry.second->locks > 0;
    return n;
}

bool HandleAllocator::Owns(PF_Handle handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(handle) != 0;
}

}  // namespace ohost
