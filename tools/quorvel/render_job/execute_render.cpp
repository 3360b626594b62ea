// quorvel render INPUT OUTPUT [options]: plays the part of a compositing
// host for one layer with the effect applied, frame by frame.
#include "tools/quorvel/render_job/execute_render.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/pipeline/frame_cache.h"
#include "tools/quorvel/pipeline/progress.h"
#include "tools/quorvel/pipeline/render_pipeline.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/write/open_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

enum class Kind { kInteger, kPopup, kFloat };

// The effect's controls as the command names them. Ranges and defaults are
// not repeated here: they are read from the module's own definitions.
struct Control {
    const char* option;
    int index;
    const char* name;  // as the module defines it
    Kind kind;
};
const Control kControls[] = {
    {"frame-delay", 1, "Frame Delay", Kind::kInteger},
    {"blend", 2, "Blend Mode", Kind::kPopup},
    {"pixel-size", 3, "Pixel Size", Kind::kFloat},
    {"fps-override", 4, "FPS Override", Kind::kFloat},
    {"rgb-shift", 5, "RGB Shift", Kind::kFloat},
    {"vertical-jitter", 6, "Vertical Jitter", Kind::kFloat},
    {"scanline-opacity", 7, "Scanline Opacity", Kind::kFloat},
};

const Control* FindControl(const std::string& option)
{
    for (const Control& c : kControls) {
        if (option == c.option) return &c;
    }
    return nullptr;
}

bool ParseDouble(const std::string& text, double* value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    if (text.empty() || text.size() > 19) return false;
    size_t i = (text[0] == '-') ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void PrintError(const std::string& message)
{
    std::fprintf(stderr, "quorvel: %s\n", message.c_str());
}

}  // namespace

// How many source frames before and after frame n a render can ask for:
// Frame Delay frames back, and FPS Override moves each source time up to
// one step of its grid (current time: half a step either way; delayed
// time: half a step more). Values are clamped as the effect clamps them.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead)
{
    delay = std::clamp(delay, double(delay_def.u.sd.valid_min), double(delay_def.u.sd.valid_max));
    fps = std::clamp(fps, double(fps_def.u.fs_d.valid_min), double(fps_def.u.fs_d.valid_max));
    double step_frames = 0;
    if (fps > 0) step_frames = double(tb.time_scale) / fps / double(tb.time_step);
    const double frames_per_second = double(tb.time_scale) / double(tb.time_step);
    // A module whose FPS Override could reach 0 would make the window
    // endless; past two seconds the cache decodes stragglers again instead.
    step_frames = std::min(step_frames, frames_per_second * 2 + 2);
    *back = static_cast<A_long>(std::ceil(delay + step_frames)) + 2;
    *ahead = static_cast<A_long>(std::ceil(step_frames / 2)) + 2;
}

namespace {

// Microseconds from timeline frame 0 to frame n, to nearest.
int64_t FrameStartUs(A_long n, Rate rate)
{
    const int64_t q = int64_t{n} * rate.den;  // n / rate = q / rate.num seconds
    return q / rate.num * 1000000 + ((q % rate.num) * 1000000 + rate.num / 2) / rate.num;
}

std::string DepthName(ohost::Depth depth)
{
    return depth == ohost::Depth::k8 ? "8-bit" : depth == ohost::Depth::k16 ? "16-bit" : "float";
}

}  // namespace

std::string ControlOption(int index)
{
    for (const Control& c : kControls) {
        if (c.index == index) return c.option;
    }
    return "";
}

bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions* o,
                        std::vector<std::string>* positional_out, std::string* error)
{
    std::vector<std::string>& positional = *positional_out;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
            if (arg == "--") {
                positional.insert(positional.end(), args.begin() + i + 1, args.end());
                break;
            }
            if (arg.size() > 1 && arg[0] == '-') {
                *error = "unknown option '" + arg + "' (try 'quorvel --help')";
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2), value;
        bool has_value = false;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        auto flag = [&](bool* target) {
            if (has_value) {
                *error = "--" + name + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };
        if (name == "quiet") {
            if (!flag(&o->quiet)) return false;
            continue;
        }
        if (name == "overwrite") {
            if (!flag(&o->overwrite)) return false;
            continue;
        }
        if (name == "stats") {
            if (!flag(&o->stats)) return false;
            continue;
        }
        if (name == "no-audio") {
            if (!flag(&o->no_audio)) return false;
            continue;
        }
        const Control* control = FindControl(name);
        const bool known = control || name == "depth" || name == "protocol" || name == "frames" ||
                           name == "fps" || name == "threads" || name == "seed" ||
                           name == "module" || name == "exr-layer";
        if (!known) {
            *error = "unknown option '--" + name + "' (try 'quorvel --help')";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = "--" + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        const std::string bad = "malformed value '" + value + "' for --" + name;
        if (control) {
            if (control->kind == Kind::kPopup) {
                int64_t n = 0;
                const std::string v = Lower(value);
                if (v != "normal" && v != "add" && v != "screen" &&
                    !ParseInteger(value, INT32_MIN, INT32_MAX, &n)) {
                    *error = bad + " (normal, add or screen)";
                    return false;
                }
            } else if (control->kind == Kind::kInteger) {
                int64_t n = 0;
                if (!ParseInteger(value, INT32_MIN, INT32_MAX, &n)) {
                    *error = bad + " (a whole number)";
                    return false;
                }
            } else {
                double d = 0;
                if (!ParseDouble(value, &d)) {
                    *error = bad + " (a number)";
                    return false;
                }
            }
            o->controls[control->index] = value;
        } else if (name == "depth") {
            if (value == "8" || value == "16" || value == "32") {
                o->depth = std::atoi(value.c_str());
            } else if (value == "float") {
                o->depth = 32;
            } else {
                *error = bad + " (8, 16 or 32)";
                return false;
            }
        } else if (name == "protocol") {
            if (value != "smart" && value != "classic") {
                *error = bad + " (smart or classic)";
                return false;
            }
            o->smart = value == "smart";
        } else if (name == "frames") {
            const size_t dash = value.find('-', 1);
            int64_t a = 0, b = 0;
            const std::string first = value.substr(0, dash);
            const std::string last = dash == std::string::npos ? first : value.substr(dash + 1);
            if (!ParseInteger(first, 0, INT32_MAX, &a) || !ParseInteger(last, 0, INT32_MAX, &b)) {
                *error = bad + " (FIRST-LAST, such as 0-47)";
                return false;
            }
            if (b < a) {
                *error = "the frame range " + value + " ends before it starts";
                return false;
            }
            o->has_frames = true;
            o->frames_from = a;
            o->frames_to = b;
        } else if (name == "fps") {
            if (!ParseRate(value, &o->fps)) {
                *error = bad + " (a rate such as 24, 23.976 or 30000/1001)";
                return false;
            }
            o->fps_given = true;
        } else if (name == "threads") {
            int64_t n = 0;
            if (!ParseInteger(value, 1, 1024, &n)) {
                *error = bad + " (1 to 1024)";
                return false;
            }
            o->threads = static_cast<int>(n);
        } else if (name == "seed") {
            int64_t n = 0;
            if (!ParseInteger(value, 0, UINT32_MAX, &n)) {
                *error = bad + " (0 to 4294967295)";
                return false;
            }
            o->seed = static_cast<uint32_t>(n);
        } else if (name == "module") {
            o->module = value;
        } else if (name == "exr-layer") {
            if (value.empty() || value.find_first_of(" \t\n") != std::string::npos) {
                *error = bad + " (a layer name such as diffuse)";
                return false;
            }
            o->exr_layer = value;
        }
    }
    return true;
}

bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* o, std::string* error)
{
    std::vector<std::string> positional;
    if (!ParseRenderOptions(args, o, &positional, error)) return false;
    if (positional.size() != 2) {
        *error = positional.size() < 2 ? "render needs an INPUT and an OUTPUT"
                                        : "unexpected argument '" + positional[2] + "'";
        return false;
    }
    o->input = positional[0];
    o->output = positional[1];
    return true;
}

int ExecuteRender(const RenderOptions& o, const RenderHooks& hooks)
{
    std::string error;

    // ---- The module, set up as a host applies the effect ----
    std::unique_ptr<ohost::Module> module =
        ohost::Module::Load(o.module.empty() ? ohost::DefaultModulePath() : o.module, &error);
    if (!module) {
        PrintError(error);
        return 1;
    }

    // ---- The input ----
    ReadOptions read;
    read.fps = o.fps;
    read.fps_given = o.fps_given;
    read.exr_layer = o.exr_layer;
    std::unique_ptr<FrameReader> reader = OpenReader(o.input, read, &error);
    if (!reader) {
        PrintError(error);
        return 1;
    }
    const ClipInfo clip = reader->info();
    if (clip.conformed && clip.variable_rate) {
        // Said even with --quiet: the output's timing is not the file's
        // frame by frame. (A steady file conformed to another --fps is what
        // was asked for, and goes unsaid.)
        std::fprintf(stderr,
                     "quorvel: %s has a variable frame rate: its %d frames are placed by their "
                     "times on %d frames at %s fps (%.3f s)\n",
                     o.input.c_str(), clip.source_frames, clip.frame_count,
                     RateText(clip.rate).c_str(),
                     double(clip.frame_count) * double(clip.rate.den) / double(clip.rate.num));
    }
    const Rate rate = clip.rate_known ? clip.rate : o.fps;
    const TimeBase tb = TimeBaseFor(rate);
    const ohost::Depth depth = o.depth == 8    ? ohost::Depth::k8
                               : o.depth == 16 ? ohost::Depth::k16
                               : o.depth == 32 ? ohost::Depth::kFloat
                                               : clip.native_depth;

    // Frames to render, as timeline frame indices.
    A_long first = 0, last = clip.frame_count - 1;
    if (o.has_frames) {
        const int64_t a = o.frames_from - clip.first_number, b = o.frames_to - clip.first_number;
        if (a < 0 || b >= clip.frame_count) {
            PrintError("frames " + std::to_string(o.frames_from) + "-" +
                       std::to_string(o.frames_to) + " are outside the clip (frames " +
                       std::to_string(clip.first_number) + "-" +
                       std::to_string(int64_t{clip.first_number} + clip.frame_count - 1) + ")");
            return 1;
        }
        first = static_cast<A_long>(a);
        last = static_cast<A_long>(b);
    }
    if (int64_t{clip.frame_count} * tb.time_step > INT32_MAX) {
        PrintError("the clip is too long for the host's 32-bit times at " + RateText(rate) +
                   " fps");
        return 1;
    }

    // ---- The output ----
    TestPoint("start");
    // From here on files of ours exist: a signal lets the clean-up run.
    OwnFilesSpan own_files;
    OutputInfo out_info;
    out_info.width = clip.width;
    out_info.height = clip.height;
    out_info.depth = depth;
    out_info.rate = rate;
    out_info.first_number = clip.first_number + first;
    out_info.frame_count = last - first + 1;
    out_info.tags = clip.tags;
    out_info.origin_x = clip.origin_x;
    out_info.origin_y = clip.origin_y;
    const bool video_output = IsVideoOutputExtension(ExtensionOf(o.output));
    if (clip.has_audio && !o.no_audio) {
        if (video_output) {
            out_info.audio_from = o.input;
            out_info.audio_start_us = clip.start_us + FrameStartUs(first, rate);
            out_info.audio_whole = first == 0 && last == clip.frame_count - 1;
        } else {
            std::fprintf(stderr,
                         "quorvel: %s has audio (%s); image sequences hold none, so it is not "
                         "written\n",
                         o.input.c_str(), clip.audio_codec.c_str());
        }
    }
    if (clip.tags.rotated && ExtensionOf(o.output) == ".mkv") {
        std::fprintf(stderr,
                     "quorvel: warning: %s is turned for display, which .mkv cannot say here; "
                     "write .mp4 or .mov to keep it\n",
                     o.input.c_str());
    }
    std::unique_ptr<FrameWriter> writer = OpenWriter(o.output, out_info, &error);
    if (!writer) {
        PrintError(error);
        return 1;
    }
    std::vector<std::string> targets = writer->Targets();
    targets.insert(targets.end(), hooks.extra_targets.begin(), hooks.extra_targets.end());
    if (!CheckNotInputs(targets, clip.files, &error) ||
        !CheckTargets(targets, o.overwrite, &error)) {
        PrintError(error);
        return 1;
    }

    // ---- The host ----
    ohost::Host host(module->effect_main());
    host.instrumentation().SetRecording(false);  // a long render would pile up records
    host.in_data().time_scale = tb.time_scale;
    host.in_data().time_step = tb.time_step;
    // Low 32 bits exactly the seed (they feed the jitter); the high bits keep
    // the reference from ever being null.
    host.SetEffectRef((uint64_t{0x51} << 32) | o.seed);
    if (PF_Err err = host.Start()) {
        PrintError("the effect failed to set up (error " + std::to_string(err) + ")");
        return 1;
    }
    struct Finisher {
        ohost::Host& host;
        ~Finisher() { host.Finish(); }
    } finisher{host};

    const std::vector<PF_ParamDef> defs = host.ParamDefs();
    for (const Control& c : kControls) {
        const int want = c.kind == Kind::kInteger ? PF_Param_SLIDER
                         : c.kind == Kind::kPopup ? PF_Param_POPUP
                                                  : PF_Param_FLOAT_SLIDER;
        if (defs.size() < size_t(c.index) || defs[c.index - 1].param_type != want ||
            std::string(defs[c.index - 1].name) != c.name) {
            PrintError(std::string("the module's parameter ") + std::to_string(c.index) +
                       " is not the expected '" + c.name + "'");
            return 1;
        }
    }
    double delay = defs[0].u.sd.value, fps_override = defs[3].u.fs_d.value;
    for (const auto& [index, text] : o.controls) {
        const Control& c = kControls[index - 1];
        const PF_ParamDef& def = defs[index - 1];
        double value = 0, lo = 0, hi = 0;
        if (c.kind == Kind::kPopup) {
            const std::string v = Lower(text);
            int64_t n = 0;
            value = v == "normal" ? 1 : v == "add" ? 2 : v == "screen" ? 3 : 0;
            if (value == 0 && ParseInteger(text, INT32_MIN, INT32_MAX, &n)) value = double(n);
            lo = 1;
            hi = def.u.pd.num_choices;
        } else if (c.kind == Kind::kInteger) {
            int64_t n = 0;
            ParseInteger(text, INT32_MIN, INT32_MAX, &n);
            value = double(n);
            lo = def.u.sd.valid_min;
            hi = def.u.sd.valid_max;
        } else {
            ParseDouble(text, &value);
            lo = def.u.fs_d.valid_min;
            hi = def.u.fs_d.valid_max;
        }
        if (value < lo || value > hi) {
            std::fprintf(stderr,
                         "quorvel: warning: --%s %s is outside %g to %g; the effect clamps it\n",
                         c.option, text.c_str(), lo, hi);
        }
        host.SetParamValue(index, value);
        if (index == 1) delay = value;
        if (index == 4) fps_override = value;
    }

    // ---- The run ----
    A_long back = 0, ahead = 0;
    SourceWindow(delay, fps_override, defs[0], defs[3], tb, &back, &ahead);
    auto cache = std::make_shared<FrameCache>(std::move(reader), depth, back, ahead);
    host.SetInput(cache);

    PipelineSettings settings;
    settings.first = first;
    settings.count = last - first + 1;
    settings.time_step = tb.time_step;
    settings.threads =
        o.threads > 0 ? o.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    settings.smart = o.smart;
    settings.tap = hooks.tap;
    Progress progress(settings.count, !o.quiet && Progress::StderrIsTerminal());
    settings.progress = [&](A_long done) { progress.Update(done); };

    PipelineStats stats;
    bool ok = RunPipeline(host, *cache, *writer, depth, clip.width, clip.height, settings, &stats,
                          &error);
    progress.Finish();
    if (ok) ok = writer->Commit(&error);
    if (ok) TestPoint("flushed");
    Placement placement;
    if (ok) placement.Add(writer->Finished());
    if (ok && hooks.finish) ok = hooks.finish(&placement, &error);
    if (ok) ok = placement.Run(o.overwrite, &error);
    if (!ok) {
        writer.reset();  // removes the temporary output
        if (Interrupted()) {
            PrintError(InterruptText());
            return 128 + InterruptSignal();
        }
        PrintError(error);
        return 1;
    }
    NoteComplete(o.output);
    if (Interrupted()) {
        // Too late to undo: everything was already in place.
        PrintError(InterruptText() + " after " + o.output + " was complete");
        return 128 + InterruptSignal();
    }

    if (!o.quiet) {
        std::string format = writer->Format();
        if (format.rfind(DepthName(depth), 0) != 0) format += ", rendered in " + DepthName(depth);
        std::printf("wrote %s: %d frame%s, %dx%d, %s, %s fps\n", o.output.c_str(), settings.count,
                    settings.count == 1 ? "" : "s", clip.width, clip.height, format.c_str(),
                    RateText(rate).c_str());
    }
    if (o.stats) {
        const double n = std::max<A_long>(1, stats.frames);
        std::printf(
            "stats: %d frames on %d threads in %.3f s (%.2f frames/s); per frame: decode %.3f ms, "
            "effect %.3f ms, encode %.3f ms; at most %zu input frames held\n",
            stats.frames, settings.threads, stats.wall_seconds,
            stats.wall_seconds > 0 ? stats.frames / stats.wall_seconds : 0.0,
            1000 * stats.decode_seconds / n, 1000 * stats.effect_seconds / n,
            1000 * stats.encode_seconds / n, stats.peak_input_frames);
    }
    return 0;
}

}  // namespace quorvel
