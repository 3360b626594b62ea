// The effect as a frei0r filter: one instance per stream, holding the few
// frames the Frame Delay and FPS Override can reach back to, and the clock
// it works out from the times the host gives.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "api/effect_api.h"
#include "host/params.h"

namespace quorvel_frei0r {

// The filter's parameters: the seven controls in the module's order and
// the jitter's seed, each a double from 0 to 1, then the clip's rate as
// text (Clip Rate).
constexpr int kControlCount = PARAM_COUNT - 1;
constexpr int kSeedParam = kControlCount;
constexpr int kNumberParamCount = kSeedParam + 1;
constexpr int kClipRateParam = kNumberParamCount;
constexpr int kParamCount = kClipRateParam + 1;

// The seed parameter spans every effect_ref value: seed N is N / kSeedMax.
constexpr double kSeedMax = 4294967295.0;

// Host time of a frame: rate num/den frames per second, times given in
// seconds (unit 1) or milliseconds (unit 0.001), and the module's clock
// for the rate as the quorvel command sets it up. A rate told through Clip
// Rate stays; only the unit is then learned from the times.
struct Clock {
    bool known = false;  // rate and unit learned from two times
    bool told = false;   // the rate is Clip Rate's
    int64_t num = 24, den = 1;
    double unit = 1.0;
    A_u_long time_scale = 2400;
    A_long time_step = 100;
};

// The clock whose frames are `spacing` apart (in the host's unit), or false
// when no rate fits. Spacings above 1 are taken as milliseconds (FFmpeg's
// frei0r filter counts in them), others as seconds.
bool LearnClock(double spacing, Clock* clock);

// The frame number of `time` on the clock; false when the time is not a
// number or lies outside the range of the module's clock.
bool FrameNumber(const Clock& clock, double time, int64_t* number);

struct Frame {
    int64_t number;
    double time;  // the host's, or not a number where it could not be one
    std::vector<PF_Pixel> pixels;
};

struct Instance {
    A_long width = 0, height = 0;
    PF_ParamDef controls[PARAM_COUNT];  // entries 1..7 hold the current values
    PF_ParamDef defaults[PARAM_COUNT];  // as the module defines them
    A_u_long seed = 0;
    Clock clock;
    std::string clip_rate;      // Clip Rate as the host last set it
    bool warned = false;        // said that frames are counted at a guessed rate
    bool started = false;       // a time at or after zero has come
    std::deque<Frame> history;  // consecutive frame numbers, oldest first
    std::vector<PF_Pixel> spare;
    std::vector<PF_Pixel> output;
    PF_UtilCallbacks utils;
};

// Null when the size cannot be addressed.
Instance* Construct(unsigned width, unsigned height);
void SetParam(Instance* instance, int index, double value);
double GetParam(const Instance* instance, int index);
// Clip Rate: empty (or null) learns the rate from the host's times; a rate
// as `quorvel render --fps` spells it ("25", "29.97", "30000/1001") sets the
// clock to it. Anything else is said once on standard error and learns.
// A change of rate starts the history again.
void SetClipRate(Instance* instance, const char* text);
const char* GetClipRate(const Instance* instance);
void Update(Instance* instance, double time, const uint32_t* in, uint32_t* out);

}  // namespace quorvel_frei0r
