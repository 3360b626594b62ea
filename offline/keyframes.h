// A control's value as a function of time, the way a compositing host keeps
// an animated control: keys at host times, each joined to the next by a
// straight line or held until it.
#pragma once

#include <vector>

namespace ohost {

struct Key {
    double time = 0;     // host time units (time_scale per second); need not be whole
    double value = 0;    // as the control's value field holds it, before any rounding
    bool hold = false;   // true: the value stays until the next key, then jumps
};

class Keyframes {
public:
    // One value at every time.
    explicit Keyframes(double constant = 0);
    // Keys in strictly increasing time, at least one; throws
    // std::invalid_argument otherwise (or for a time that is not finite).
    explicit Keyframes(std::vector<Key> keys);

    // The value at `time`: the first key's before it, the last key's after
    // it, and between two keys the earlier one's (hold) or the straight line
    // between them. Exactly a key's value at that key's time.
    double At(double time) const;

    // The least and greatest value the curve takes: both lie on keys, as a
    // straight line between two keys never leaves them.
    double Lowest() const;
    double Highest() const;

    bool Animated() const { return keys_.size() > 1; }
    const std::vector<Key>& keys() const { return keys_; }

private:
    std::vector<Key> keys_;
};

}  // namespace ohost
