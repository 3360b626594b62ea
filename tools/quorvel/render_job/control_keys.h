// A control's value as the command line and look files write it: one value
// ("12", "screen"), or keys that animate it over the output's timeline.
//
//   VALUE@TIME[,VALUE@TIME | ~VALUE@TIME]...
//
// TIME is a frame number, as --frames numbers frames (an image sequence's
// own numbers; video and builtin:demo count from 0), or seconds from the
// first frame with an "s" ("1.5s"). Between two keys joined by ',' the value
// moves in a straight line; joined by '~' it holds until the later key. It
// holds the first key's value before it and the last key's after it.
// Whole-valued controls (Frame Delay, Blend Mode) take whole values at keys;
// between keys the host rounds the line to the nearest whole value, halves
// up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "offline/keyframes.h"
#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/render_job/effect_controls.h"

namespace quorvel {

struct ControlKey {
    double value = 0;
    double at = 0;         // a frame number, or seconds when `seconds`
    bool seconds = false;
    bool hold = false;     // held until the next key
};

struct KeyedValue {
    std::vector<ControlKey> keys;  // one key and no time for a plain value
    bool Animated() const { return keys.size() > 1; }
};

// A key's time: "24" (a frame number) or "1.5s" (seconds from the first
// frame); false with what is wrong in a few words, and with `outside` set
// when it is a time of that form beyond what the host can time.
bool ParseKeyTime(const std::string& text, ControlKey* key, std::string* error,
                  bool* outside = nullptr);

// Parses `text` for a control of `kind`; false with what is wrong in a few
// words (the caller names the control and the text), `outside` set when a
// value or a time is well formed but out of range.
bool ParseControlValue(const std::string& text, ControlKind kind, KeyedValue* value,
                       std::string* error, bool* outside = nullptr);

// Where the key times lie on the host's clock: timeline frame 0 is numbered
// `first_number`, frame n starts at n * time_step, and a second is
// time_scale units.
struct KeyClock {
    int64_t first_number = 0;
    TimeBase time_base;
};

// The host's curve for `value`; false when its keys are not in increasing
// time on this clock (frames and seconds can only be compared here).
bool ToKeyframes(const KeyedValue& value, const KeyClock& clock, ohost::Keyframes* keys,
                 std::string* error);

}  // namespace quorvel
