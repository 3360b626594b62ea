/*
 * Converts timecode labels to and from a frame count since midnight, which is what a Timecode
 * stores with its nominal rate and drop flag. Parse and FromSmpte split their input into fields
 * and leave validation to Make; Fields reverses Make's arithmetic for Text and Smpte. Plus and At
 * work on the count, so labels skipped by drop-frame numbering need no care there.
 */
#include "tools/quorvel/footage/timecode.h"

#include <cstdio>

namespace quorvel {

namespace {

// Frame numbers per second as labels count them: 30 for 30000/1001.
int NominalFps(Rate rate)
{
    // Rounds to the nearest whole rate: (30000 + 500) / 1001 is 30. The denominator must not be
    // zero.
    return static_cast<int>((rate.num + rate.den / 2) / rate.den);
}

// Drop-frame numbering exists at 29.97 and 59.94 only.
bool DropAllowed(Rate rate)
{
    // Cross-multiplied to compare exactly, without division.
    const int fps = NominalFps(rate);
    return rate.num * 1001 == int64_t{fps} * 1000 * rate.den && (fps == 30 || fps == 60);
}

}  // namespace

// Drop-frame numbering skips the labels ;00 and ;01 (;00 to ;03 at 59.94)
// at the start of every minute but every tenth.
int Timecode::Skipped() const
{
    return drop_ ? fps_ / 15 : 0;
}

int64_t Timecode::FramesPerDay() const
{
    // Of a day's 1440 minutes, 144 are tenth minutes that skip nothing. At 29.97 that leaves
    // 2592000 - 2 * 1296 = 2589408 frames.
    return int64_t{fps_} * 86400 - int64_t{Skipped()} * (1440 - 144);
}

bool Timecode::Make(int hh, int mm, int ss, int ff, Rate rate, bool drop, Timecode* out)
{
    Timecode tc;
    tc.fps_ = NominalFps(rate);
    tc.drop_ = drop;
    if (tc.fps_ < 1 || tc.fps_ > 999 || (drop && !DropAllowed(rate))) return false;
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59 || ff < 0 || ff >= tc.fps_) {
        return false;
    }
    const int minutes = hh * 60 + mm;
    if (drop && ss == 0 && ff < tc.Skipped() && mm % 10 != 0) return false;  // a skipped label
    // Subtracts the labels skipped so far. In drop-frame at 29.97, 00:00:59;29 is frame 1799 and
    // 00:01:00;02 is 1800 + 2 - 2 = 1800, the very next.
    tc.frame_ = (int64_t{minutes} * 60 + ss) * tc.fps_ + ff -
                int64_t{tc.Skipped()} * (minutes - minutes / 10);
    *out = tc;
    return true;
}

bool Timecode::Parse(const std::string& text, Rate rate, Timecode* out)
{
    int f[4] = {0, 0, 0, 0};
    char sep[3] = {0, 0, 0};
    int used = 0;
    // %n records how much was read, so comparing it with the size refuses trailing text.
    if (std::sscanf(text.c_str(), "%2d%c%2d%c%2d%c%3d%n", &f[0], &sep[0], &f[1], &sep[1], &f[2],
                    &sep[2], &f[3], &used) != 7 ||
        static_cast<size_t>(used) != text.size() || sep[0] != ':' || sep[1] != ':') {
        return false;
    }
    if (sep[2] != ':' && sep[2] != ';' && sep[2] != '.') return false;
    // Either ';' or '.' before the frames means drop-frame.
    return Make(f[0], f[1], f[2], f[3], rate, sep[2] != ':', out);
}

bool Timecode::FromSmpte(uint32_t bits, Rate rate, Timecode* out)
{
    // Each field is two decimal digits in binary. The mask for the tens keeps out flag bits that
    // share the byte, such as bit 6, the drop flag beside the frames.
    auto bcd = [&](int shift, uint32_t tens_mask) {
        const uint32_t units = (bits >> shift) & 0xF, tens = (bits >> (shift + 4)) & tens_mask;
        return units > 9 ? -1 : static_cast<int>(tens * 10 + units);
    };
    const int hh = bcd(24, 0x3), mm = bcd(16, 0x7), ss = bcd(8, 0x7);
    int ff = bcd(0, 0x3);
    if (hh < 0 || mm < 0 || ss < 0 || ff < 0) return false;
    // Above 30 frames a second the label counts pairs of frames; bit 15
    // marks the second of a pair.
    if (NominalFps(rate) > 30) ff = ff * 2 + static_cast<int>((bits >> 15) & 1);
    return Make(hh, mm, ss, ff, rate, (bits >> 6) & 1, out);
}

void Timecode::Fields(int* hh, int* mm, int* ss, int* ff) const
{
    int64_t n = frame_;
    const int skipped = Skipped();
    if (skipped) {
        // Back to the label count: add the labels skipped before this frame.
        const int64_t per_ten = int64_t{fps_} * 600 - 9 * skipped;
        const int64_t tens = n / per_ten, rest = n % per_ten;
        // At 29.97, ten minutes hold 17982 frames and a shortened minute 1798. Frame 1800 gives
        // (1800 - 2) / 1798 = 1, so 2 labels are added and 1802 reads as 00:01:00;02. For a `rest`
        // of 0 or 1 the negative quotient truncates to 0.
        n += 9 * skipped * tens + skipped * ((rest - skipped) / (per_ten / 10));
    }
    *ff = static_cast<int>(n % fps_);
    *ss = static_cast<int>(n / fps_ % 60);
    *mm = static_cast<int>(n / (int64_t{fps_} * 60) % 60);
    *hh = static_cast<int>(n / (int64_t{fps_} * 3600));
}

std::string Timecode::Text() const
{
    int hh = 0, mm = 0, ss = 0, ff = 0;
    Fields(&hh, &mm, &ss, &ff);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hh, mm, ss, drop_ ? ';' : ':', ff);
    return text;
}

uint32_t Timecode::Smpte() const
{
    int hh = 0, mm = 0, ss = 0, ff = 0;
    Fields(&hh, &mm, &ss, &ff);
    uint32_t pair = 0;
    // The reverse of FromSmpte: at 60, frame 25 is stored as 12 with bit 15 set.
    if (fps_ > 30) {
        pair = static_cast<uint32_t>(ff & 1) << 15;
        ff /= 2;
    }
    auto bcd = [](int v) { return static_cast<uint32_t>(v / 10 << 4 | v % 10); };
    return bcd(hh) << 24 | bcd(mm) << 16 | bcd(ss) << 8 | bcd(ff) | (drop_ ? 1u << 6 : 0u) | pair;
}

Timecode Timecode::Plus(int64_t frames) const
{
    Timecode tc = *this;
    const int64_t day = FramesPerDay();
    // The second modulo brings a negative remainder back into the day, so one frame before
    // midnight's 0 is the day's last.
    tc.frame_ = ((frame_ + frames) % day + day) % day;
    return tc;
}

Timecode Timecode::At(Rate rate) const
{
    Timecode tc;
    tc.fps_ = NominalFps(rate);
    if (tc.fps_ < 1 || tc.fps_ > 999) return *this;
    tc.drop_ = drop_ && DropAllowed(rate);
    // The same label time, counted at the other rate.
    tc.frame_ = tc.fps_ == fps_ ? frame_ : (frame_ * tc.fps_ + fps_ / 2) / fps_;
    // Rounding can reach a full day: at 60, the last frame 5183999 becomes 2073600 at 24, which
    // Plus(0) wraps to 0.
    return tc.Plus(0);
}

}  // namespace quorvel
