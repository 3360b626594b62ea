#include "frei0r/filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "embed/host_services.h"
#include "embed/pixel_order.h"
#include "embed/time_base.h"
#include "render/render_frame.h"

namespace quorvel_frei0r {

namespace {

// The host services, the module's own control definitions and the pixel
// order conversions are shared with the MLT filter (embed/).
using quorvel_embed::ReadDefinitions;
using quorvel_embed::Range;
using quorvel_embed::ToAlphaFirst;
using quorvel_embed::ToRgba;

PF_EffectWorld WorldOf(const Instance& s, PF_Pixel* pixels)
{
    return quorvel_embed::WorldOf(pixels, s.width, s.height);
}

// The held frame that stands in for frame `number`: that frame, else the
// latest before it, else the earliest held.
const Frame& Pick(const std::deque<Frame>& history, int64_t number)
{
    const int64_t first = history.front().number;
    if (number <= first) return history.front();
    if (number >= history.back().number) return history.back();
    return history[static_cast<size_t>(number - first)];
}

// A gap between two times that is a whole number of frames of the clock.
bool OnGrid(const Clock& c, double spacing)
{
    const double frames = spacing * c.unit * double(c.num) / double(c.den);
    return std::isfinite(frames) && std::fabs(frames - std::nearbyint(frames)) <= 1e-3;
}

// The module's time limit for one clock: an hour of frames fits in 32 bits.
constexpr int64_t kMaxTimeScale = 596523;

// The last frame number whose time fits the module's 32-bit clock.
int64_t LastFrame(const Clock& clock)
{
    return std::numeric_limits<A_long>::max() / clock.time_step;
}

// A time that may say where a frame lies: a number, and not negative once
// one at or after zero has come (no host goes back before the start;
// FFmpeg 5.1 hands over its "no time" value, about -7.2e17 ms, for every
// frame it has to repack). Others are kept as not a number.
double Usable(Instance* s, double time)
{
    if (!std::isfinite(time) || (time < 0 && s->started)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    s->started = s->started || time >= 0;
    return time;
}

// The told clock with the unit of times `spacing` apart, read as
// LearnClock reads it.
bool LearnUnit(double spacing, Clock* clock)
{
    if (!(spacing > 0) || !std::isfinite(spacing)) return false;
    clock->unit = spacing > 1.0 ? 0.001 : 1.0;
    clock->known = true;
    return true;
}

// Frames counted in order on the rate assumed before any is known: FPS
// Override and the jitter then follow 24 fps whatever the clip's rate, and
// only the user can say what it is. Once per instance, one line.
void WarnGuessedRate(Instance* s)
{
    if (s->warned || s->clock.known || s->clock.told) return;
    s->warned = true;
    std::fprintf(stderr,
                 "quorvel (frei0r): the host passes no usable frame times, so frames are "
                 "counted at %lld fps; set the Clip Rate parameter to the clip's rate "
                 "(such as 25 or 30000/1001)\n",
                 static_cast<long long>(s->clock.num));
}

// Places the new frame in the history: the next frame extends it, the same
// frame again replaces the latest, a jump or a gap starts it afresh, and a
// frame whose time cannot be placed on the clock counts as the one after
// the latest. Learns the clock from the spacing of two usable times, and
// again whenever the frames stop falling on its grid; a told rate keeps,
// and the spacing gives only the unit. Returns the frame's number, with
// `pixels` moved in.
int64_t Place(Instance* s, double time, std::vector<PF_Pixel>* pixels)
{
    std::deque<Frame>& history = s->history;
    time = Usable(s, time);
    bool restart = history.empty();
    if (!restart && std::isfinite(time) && std::isfinite(history.back().time)) {
        const double spacing = time - history.back().time;
        if (spacing > 0 && (!s->clock.known || (!s->clock.told && !OnGrid(s->clock, spacing)))) {
            Clock learned = s->clock;
            if (s->clock.told ? LearnUnit(spacing, &learned) : LearnClock(spacing, &learned)) {
                // The numbers of a single held frame move to the new clock;
                // a longer history was counted on a wrong clock.
                int64_t number = 0;
                if (history.size() == 1 && FrameNumber(learned, history.back().time, &number)) {
                    history.back().number = number;
                } else {
                    restart = true;
                }
                s->clock = learned;
            }
        }
    }
    int64_t number = 0;
    if (!std::isfinite(time) || !FrameNumber(s->clock, time, &number)) {
        // Counted on the clock held so far, from 0 when nothing is held or
        // the count would leave the clock. A first frame alone may still
        // be followed by times that show the rate.
        if (!restart) WarnGuessedRate(s);
        number = restart ? 0 : history.back().number + 1;
        if (number > LastFrame(s->clock)) {
            restart = true;
            number = 0;
        }
    } else if (!restart && number == history.back().number) {
        history.back().pixels.swap(*pixels);
        history.back().time = time;
        s->spare.swap(*pixels);
        return number;
    } else if (!restart && number != history.back().number + 1) {
        restart = true;
    }
    if (restart) {
        while (!history.empty()) {
            s->spare.swap(history.back().pixels);
            history.pop_back();
        }
    }
    history.push_back(Frame{number, time, std::move(*pixels)});
    return number;
}

// Frees the frames no later frame can take under these settings.
void Prune(Instance* s, int64_t number, const RenderSettings& settings)
{
    const int64_t back =
        quorvel_embed::FramesReached(settings, s->clock.time_scale, s->clock.time_step);
    while (s->history.size() > 1 && s->history.front().number < number + 1 - back) {
        s->spare.swap(s->history.front().pixels);
        s->history.pop_front();
    }
}

void Render(Instance* s, double time, const uint32_t* in, uint32_t* out, size_t count)
{
    std::vector<PF_Pixel> pixels;
    pixels.swap(s->spare);
    pixels.resize(count);
    ToAlphaFirst(in, count, pixels.data());
    s->output.resize(count);
    const int64_t number = Place(s, time, &pixels);

    PF_ParamDef* params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &s->controls[i];
    const RenderSettings settings = ReadRenderSettings(params);

    PF_InData in_data;
    std::memset(&in_data, 0, sizeof(in_data));
    in_data.utils = &s->utils;
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(static_cast<uintptr_t>(s->seed));
    in_data.time_scale = s->clock.time_scale;
    in_data.time_step = s->clock.time_step;
    in_data.current_time = static_cast<A_long>(number * s->clock.time_step);
    const SourceTimes times =
        FrameSourceTimes(in_data.current_time, in_data.time_step, in_data.time_scale, settings);

    // The passes only read the sources.
    Frame& current =
        const_cast<Frame&>(Pick(s->history, quorvel_embed::FrameAt(times.current, in_data.time_step)));
    const Frame& delayed = Pick(s->history, quorvel_embed::FrameAt(times.delayed, in_data.time_step));
    PF_EffectWorld current_world = WorldOf(*s, current.pixels.data());
    PF_EffectWorld delayed_world = WorldOf(*s, const_cast<PF_Pixel*>(delayed.pixels.data()));
    PF_EffectWorld output_world = WorldOf(*s, s->output.data());
    // Without memory for the jitter the frame keeps the passes before it,
    // as in the module.
    (void)RenderSources(&in_data, settings, &current_world, &delayed_world, &output_world);
    ToRgba(s->output.data(), count, out);
    Prune(s, number, settings);
}

// ---- Float controls from the 0..1 value ----

// The 1000/1001 (NTSC) rates FPS Override snaps to. On a clip at N/1001
// frames a second the clock counts N units a second and 1001 a frame, and
// the grid step N / rate must not fall below 1001: the truncated grid times
// would land a unit before each frame, which then shows the one before it.
// The doubles nearest 24000/1001 and 48000/1001 give 1000.9999999999999,
// so those two are taken one step lower.
constexpr double kNtscRates[] = {23.976023976023974, 29.97002997002997, 47.95204795204795,
                                 59.94005994005994};

// FPS Override from the 0..1 value: linear, snapped to the nearest whole
// or 1000/1001 rate when it lies within half a step of a value rounded to
// three decimals (0.0295 fps), so hosts that round what they store or show
// still reach 24 (no override) or the clip's own rate exactly.
double FpsOverride(double lo, double hi, double x)
{
    const double rate = lo + x * (hi - lo);
    double nearest = std::nearbyint(rate);
    for (double r : kNtscRates) {
        if (std::fabs(rate - r) < std::fabs(rate - nearest)) nearest = r;
    }
    return std::fabs(rate - nearest) <= 0.0005 * (hi - lo) ? nearest : rate;
}

double FloatControl(int id, double lo, double hi, double x)
{
    return id == PARAM_FPS_OVERRIDE ? FpsOverride(lo, hi, x) : lo + x * (hi - lo);
}

}  // namespace

bool LearnClock(double spacing, Clock* clock)
{
    if (!(spacing > 0) || !std::isfinite(spacing)) return false;
    const double unit = spacing > 1.0 ? 0.001 : 1.0;
    const double rate = 1.0 / (spacing * unit);
    if (!std::isfinite(rate)) return false;
    // The fraction with the smallest denominator (up to 1001, for the
    // 1000/1001 rates) that the spacing matches to rounding; failing that,
    // the closest one.
    int64_t best_num = 0, best_den = 0;
    double best_error = std::numeric_limits<double>::infinity();
    for (int64_t den = 1; den <= 1001; ++den) {
        const double p = std::nearbyint(rate * double(den));
        if (!(p >= 1) || p > double(kMaxTimeScale)) continue;
        const int64_t num = static_cast<int64_t>(p);
        if (den == 1 && 100 * num > kMaxTimeScale) continue;
        const double error = std::fabs(double(num) / double(den) - rate);
        if (error < best_error) {
            best_error = error;
            best_num = num;
            best_den = den;
        }
        if (error <= 1e-9 * rate) break;
    }
    if (best_den == 0) return false;
    const int64_t g = std::gcd(best_num, best_den);
    Clock c;
    c.known = true;
    c.num = best_num / g;
    c.den = best_den / g;
    c.unit = unit;
    c.time_scale = static_cast<A_u_long>(c.den == 1 ? 100 * c.num : c.num);
    c.time_step = static_cast<A_long>(c.den == 1 ? 100 : c.den);
    *clock = c;
    return true;
}

bool FrameNumber(const Clock& clock, double time, int64_t* number)
{
    const double frames = time * clock.unit * double(clock.num) / double(clock.den);
    if (!std::isfinite(frames)) return false;
    const double n = std::nearbyint(frames);
    const double limit = double(LastFrame(clock));
    if (n > limit || n < -limit) return false;
    *number = static_cast<int64_t>(n);
    return true;
}

Instance* Construct(unsigned width, unsigned height)
{
    // Rows must be addressable in the module's 32-bit row bytes.
    constexpr unsigned kMaxWidth = std::numeric_limits<A_long>::max() / sizeof(PF_Pixel);
    if (width > kMaxWidth || height > unsigned(std::numeric_limits<A_long>::max())) return nullptr;
    Instance* s = new (std::nothrow) Instance;
    if (s == nullptr) return nullptr;
    s->width = static_cast<A_long>(width);
    s->height = static_cast<A_long>(height);
    ReadDefinitions(s->defaults);
    std::memcpy(s->controls, s->defaults, sizeof(s->controls));
    quorvel_embed::InitUtils(&s->utils);
    return s;
}

void SetParam(Instance* s, int index, double value)
{
    if (index < 0 || index >= kNumberParamCount) return;
    const bool is_default = std::isnan(value);
    const double x = std::clamp(is_default ? 0.0 : value, 0.0, 1.0);
    if (index == kSeedParam) {
        s->seed = is_default ? 0 : static_cast<A_u_long>(std::nearbyint(x * kSeedMax));
        return;
    }
    const int id = index + 1;
    PF_ParamDef& def = s->controls[id];
    if (is_default) {
        def = s->defaults[id];
        return;
    }
    double lo = 0, hi = 0;
    Range(def, &lo, &hi);
    switch (def.param_type) {
        case PF_Param_SLIDER:
            // Halves go up: 0.5 is frame 8 of 15.
            def.u.sd.value = static_cast<A_long>(lo + std::floor(x * (hi - lo) + 0.5));
            return;
        case PF_Param_POPUP: {
            // Equal thirds (for three choices); 1 itself is the last.
            const double choice = std::min(std::floor(x * hi), hi - 1);
            def.u.pd.value = static_cast<A_long>(lo + choice);
            return;
        }
        default: def.u.fs_d.value = FloatControl(id, lo, hi, x); return;
    }
}

double GetParam(const Instance* s, int index)
{
    if (index < 0 || index >= kNumberParamCount) return 0;
    if (index == kSeedParam) return double(s->seed) / kSeedMax;
    const PF_ParamDef& def = s->controls[index + 1];
    double lo = 0, hi = 0;
    Range(def, &lo, &hi);
    switch (def.param_type) {
        case PF_Param_SLIDER: return (def.u.sd.value - lo) / (hi - lo);
        case PF_Param_POPUP:
            // The start of the choice's third, which selects it again.
            return (def.u.pd.value - lo) / hi;
        // Maps back exactly (the ulp the division may leave is lost again
        // in the mapping), and a snapped FPS Override snaps again.
        default: return (def.u.fs_d.value - lo) / (hi - lo);
    }
}

void SetClipRate(Instance* s, const char* text)
{
    if (text == nullptr) text = "";
    // Hosts such as MLT set every parameter before every frame.
    if (s->clip_rate == text) return;
    Clock clock;
    try {
        s->clip_rate = text;
        quorvel_embed::Rate rate;
        if (quorvel_embed::ParseRate(s->clip_rate, &rate)) {
            const quorvel_embed::Rate r = quorvel_embed::Simplified(rate);
            const quorvel_embed::TimeBase base = quorvel_embed::TimeBaseFor(rate);
            clock.told = true;
            clock.num = r.num;
            clock.den = r.den;
            clock.time_scale = base.time_scale;
            clock.time_step = base.time_step;
        } else if (!s->clip_rate.empty()) {
            // The value as typed, kept to one short line.
            std::string shown = s->clip_rate.substr(0, 40);
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            }
            std::fprintf(stderr,
                         "quorvel (frei0r): Clip Rate \"%s\" is not a frame rate (such as 25 "
                         "or 30000/1001); the rate is learned from the host's times\n",
                         shown.c_str());
        }
    } catch (const std::bad_alloc&) {
        s->clip_rate.clear();  // so that the same text is taken again
        return;                // and the clock stays as it was
    }
    // Learning goes on learning, and the same rate spelt otherwise keeps
    // the clock and the frames counted on it.
    if (!clock.told && !s->clock.told) return;
    if (clock.told && s->clock.told && clock.num == s->clock.num && clock.den == s->clock.den) {
        return;
    }
    s->clock = clock;
    while (!s->history.empty()) {
        s->spare.swap(s->history.back().pixels);
        s->history.pop_back();
    }
}

const char* GetClipRate(const Instance* s)
{
    return s->clip_rate.c_str();
}

void Update(Instance* s, double time, const uint32_t* in, uint32_t* out)
{
    const size_t count = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
    if (count == 0) return;
    try {
        Render(s, time, in, out, count);
    } catch (const std::bad_alloc&) {
        // No memory for the frame: it goes through unchanged, and the
        // history starts again with the next one.
        s->history.clear();
        s->spare.clear();
        if (out != in) std::memcpy(out, in, count * sizeof(uint32_t));
    }
}

}  // namespace quorvel_frei0r
