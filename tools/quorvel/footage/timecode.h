// SMPTE timecode: the label of a frame as editors conform by it,
// "HH:MM:SS:FF", or "HH:MM:SS;FF" when drop-frame numbering skips labels to
// keep NTSC rates (29.97, 59.94) in step with the clock.
#pragma once

#include <cstdint>
#include <string>

#include "tools/quorvel/footage/rate.h"

namespace quorvel {

class Timecode {
public:
    // Reads "HH:MM:SS:FF" (or ';' / '.' before FF for drop-frame) at a frame
    // rate; false for anything else, a frame number the rate has not, or
    // drop-frame at a rate other than 29.97 or 59.94.
    static bool Parse(const std::string& text, Rate rate, Timecode* out);
    // The packed form of OpenEXR and DPX headers (SMPTE 12M time bits:
    // binary-coded decimal, hours in the top byte, bit 6 for drop-frame).
    static bool FromSmpte(uint32_t bits, Rate rate, Timecode* out);

    std::string Text() const;
    uint32_t Smpte() const;
    // `frames` frames later (labels wrap at 24 hours).
    Timecode Plus(int64_t frames) const;
    // The same moment labelled at another rate (nearest frame).
    Timecode At(Rate rate) const;

private:
    static bool Make(int hh, int mm, int ss, int ff, Rate rate, bool drop, Timecode* out);
    int Skipped() const;
    int64_t FramesPerDay() const;
    void Fields(int* hh, int* mm, int* ss, int* ff) const;

    int64_t frame_ = 0;  // frames since 00:00:00:00 at fps_
    int fps_ = 24;       // nominal (rounded) frames per second
    bool drop_ = false;
};

}  // namespace quorvel
