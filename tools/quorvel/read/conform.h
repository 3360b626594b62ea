// A video's frames, placed by their times, on a constant-rate timeline: the
// way a compositing host conforms footage to its composition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/footage/rate.h"

namespace quorvel {

// Units of a file's timestamps: num / den seconds each.
struct TimeUnit {
    int64_t num = 1, den = 1;
};

// The rate most of the frames follow, from the steps between their times
// (`times` sorted, in `unit`s): the steps within a tick or half a percent of
// the commonest step, whatever pauses, bursts or dropped frames the rest
// hold. The file's own stated rates (`stated`, best first) are taken when
// they fit those steps, else the usual rate (whole, or n x 1000/1001) that
// fits their mean, else the mean itself. `fallback` when there is no step.
Rate RateOfSpacing(const std::vector<int64_t>& times, TimeUnit unit,
                   const std::vector<Rate>& stated, Rate fallback);

// How the timeline maps onto the file's frames.
struct Conform {
    A_long frames = 0;          // timeline frames
    std::vector<A_long> shown;  // timeline frame -> file frame; empty when one to one
    A_long repeated = 0;        // timeline frames showing the same file frame as the one before
    A_long dropped = 0;         // file frames no timeline frame shows
    bool even = true;           // every step between the file's frames the same
};

// Frame n of the timeline at `rate` lasts from start + n / rate to
// start + (n + 1) / rate (start: the first frame's time) and shows the
// file's frame on screen at the middle of that span; the timeline ends
// where the last frame does, a frame at the file's `own` rate after it
// starts (containers disagree on how long they say it lasts). Jitter of
// less than half a frame changes nothing, so evenly spaced footage maps one
// to one; a time that falls on a middle counts there whichever way its
// container rounded it. `times` are sorted. False when the timeline would
// have more than INT32_MAX / 2 frames.
bool ConformTimes(const std::vector<int64_t>& times, TimeUnit unit, Rate own, Rate rate,
                  Conform* out);

}  // namespace quorvel
