#include "tools/quorvel/render_job/control_keys.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "tools/quorvel/render_job/option_values.h"

namespace quorvel {

bool ParseKeyTime(const std::string& text, ControlKey* key, std::string* error, bool* outside)
{
    if (outside) *outside = false;
    int64_t frame = 0;
    switch (ReadInteger(text, INT32_MIN, INT32_MAX, &frame)) {
        case NumberRead::kRead:
            key->at = double(frame);
            key->seconds = false;
            return true;
        case NumberRead::kOutside:
            // The host numbers frames in 32 bits.
            *error = "frame " + text + " is outside " + std::to_string(INT32_MIN) + " to " +
                     std::to_string(INT32_MAX);
            if (outside) *outside = true;
            return false;
        case NumberRead::kMalformed: break;
    }
    if (text.size() > 1 && text.back() == 's') {
        switch (ReadDecimal(text.substr(0, text.size() - 1), &key->at)) {
            case NumberRead::kRead: key->seconds = true; return true;
            case NumberRead::kOutside:
                *error = "'" + text + "' is too far from the first frame";
                if (outside) *outside = true;
                return false;
            case NumberRead::kMalformed: break;
        }
    }
    *error = "'" + text + "' is not a frame number or seconds (such as 24 or 1.5s)";
    return false;
}

bool ParseControlValue(const std::string& text, ControlKind kind, KeyedValue* out,
                       std::string* error, bool* outside)
{
    bool ignored = false;
    if (!outside) outside = &ignored;
    *outside = false;
    KeyedValue value;
    if (text.find('@') == std::string::npos) {
        // A plain value, held at every frame.
        ControlKey key;
        if (!ParsePlainValue(text, kind, &key.value, error, outside)) return false;
        value.keys.push_back(key);
        *out = value;
        return true;
    }
    size_t start = 0;
    for (int number = 1;; ++number) {
        const size_t end = text.find_first_of(",~", start);
        const std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        const std::string which = "key " + std::to_string(number);
        if (item.empty()) {
            *error = end == std::string::npos ? "it ends with '" + std::string(1, text.back()) + "'"
                                              : which + " is empty";
            return false;
        }
        const size_t at = item.find('@');
        if (at == std::string::npos) {
            *error = which + " ('" + item + "') has no '@' and a time";
            return false;
        }
        if (at == 0) {
            *error = which + " ('" + item + "') has no value before '@'";
            return false;
        }
        ControlKey key;
        std::string why;
        if (!ParsePlainValue(item.substr(0, at), kind, &key.value, &why, outside) ||
            !ParseKeyTime(item.substr(at + 1), &key, &why, outside)) {
            *error = which + ": " + why;
            return false;
        }
        // Frames can be compared with frames and seconds with seconds here;
        // the rest once the clock is known.
        if (!value.keys.empty() && value.keys.back().seconds == key.seconds &&
            !(value.keys.back().at < key.at)) {
            *error = which + " ('" + item + "') is not later than the key before it";
            return false;
        }
        if (end != std::string::npos) key.hold = text[end] == '~';
        value.keys.push_back(key);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    *out = value;
    return true;
}

bool ToKeyframes(const KeyedValue& value, const KeyClock& clock, ohost::Keyframes* keys,
                 std::string* error)
{
    std::vector<ohost::Key> host_keys;
    for (size_t i = 0; i < value.keys.size(); ++i) {
        const ControlKey& k = value.keys[i];
        // A plain value has no time of its own.
        double time = 0;
        // With time_step 1001, time_scale 30000 and first_number 100, frame 110 lands at 10010 and
        // "0.5s" at 15000. A lone "5@110" is not animated either; its time is dropped, which
        // changes nothing because one key holds everywhere.
        if (value.Animated()) {
            time = k.seconds ? k.at * double(clock.time_base.time_scale)
                             : (k.at - double(clock.first_number)) * double(clock.time_base.time_step);
        }
        // A huge seconds value can overflow to infinity when multiplied by time_scale.
        if (!std::isfinite(time)) {
            *error = "key " + std::to_string(i + 1) + " is too far from the first frame";
            return false;
        }
        // Catches mixed units that parsing let through: at 24 frames per second counted from 0,
        // "1@24,2@1s" gives two equal times and is refused.
        if (!host_keys.empty() && !(host_keys.back().time < time)) {
            *error = "key " + std::to_string(i + 1) + " is not later than the key before it";
            return false;
        }
        host_keys.push_back(ohost::Key{time, k.value, k.hold});
    }
    *keys = ohost::Keyframes(std::move(host_keys));
    return true;
}

}  // namespace quorvel
