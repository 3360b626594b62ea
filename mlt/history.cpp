#include "mlt/history.h"

namespace quorvel_mlt {

uint64_t History::Begin(const void* source, int64_t number, int64_t oldest)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (source != source_ || number != last_ + 1 || run_ == 0) {
        source_ = source;
        ++run_;
        pictures_.clear();
    }
    last_ = number;
    oldest_ = oldest;
    pictures_.erase(pictures_.begin(), pictures_.lower_bound(oldest));
    return run_;
}

std::shared_ptr<const Picture> History::Find(uint64_t run, int64_t number) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (run != run_) return nullptr;
    const auto found = pictures_.find(number);
    return found == pictures_.end() ? nullptr : found->second;
}

void History::Keep(uint64_t run, int64_t number, std::shared_ptr<const Picture> picture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (run != run_ || number < oldest_) return;
    pictures_[number] = std::move(picture);
    // Too many (frames kept ahead of a slow worker, or a reach far back):
    // the oldest go first, as the next frames need them least.
    while (pictures_.size() > kMaxPictures) pictures_.erase(pictures_.begin());
}

}  // namespace quorvel_mlt
