#include "offline/keyframes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ohost {

Keyframes::Keyframes(double constant) : keys_{Key{0, constant, false}} {}

Keyframes::Keyframes(std::vector<Key> keys) : keys_(std::move(keys))
{
    if (keys_.empty()) throw std::invalid_argument("keyframes need at least one key");
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (!std::isfinite(keys_[i].time)) {
            throw std::invalid_argument("a key's time must be a finite number");
        }
        if (i > 0 && !(keys_[i - 1].time < keys_[i].time)) {
            throw std::invalid_argument("keys must be in strictly increasing time");
        }
    }
}

double Keyframes::At(double time) const
{
    // The last key at or before `time`; before the first key, the first.
    auto after = std::upper_bound(keys_.begin(), keys_.end(), time,
                                  [](double t, const Key& k) { return t < k.time; });
    if (after == keys_.begin()) return keys_.front().value;
    const Key& from = *(after - 1);
    if (after == keys_.end() || from.hold) return from.value;
    const Key& to = *after;
    // Written from the earlier key, so a time on a key gives its value
    // exactly (the fraction is 0 there).
    const double fraction = (time - from.time) / (to.time - from.time);
    return from.value + (to.value - from.value) * fraction;
}

double Keyframes::Lowest() const
{
    double v = keys_.front().value;
    for (const Key& k : keys_) v = std::min(v, k.value);
    return v;
}

double Keyframes::Highest() const
{
    double v = keys_.front().value;
    for (const Key& k : keys_) v = std::max(v, k.value);
    return v;
}

}  // namespace ohost
