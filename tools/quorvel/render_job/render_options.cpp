#include "tools/quorvel/render_job/render_options.h"

#include <climits>
#include <cstdlib>
#include <map>

#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/look_file.h"
#include "tools/quorvel/render_job/option_values.h"
#include "tools/quorvel/render_job/output_option_values.h"

namespace quorvel {

namespace {

std::string Malformed(const std::string& name, const std::string& value,
                      const std::string& expected)
{
    return "malformed value '" + value + "' for --" + name + " (" + expected + ")";
}

// The options that take no value.
struct Flag {
    const char* name;
    // A pointer to member, so one loop can set the right bool in whichever RenderOptions it is
    // given.
    bool RenderOptions::*field;
};
const Flag kFlags[] = {
    {"quiet", &RenderOptions::quiet},
    {"overwrite", &RenderOptions::overwrite},
    {"stats", &RenderOptions::stats},
    {"no-audio", &RenderOptions::no_audio},
};

bool SetDepth(const std::string& value, RenderOptions* o, std::string* error)
{
    if (value == "8" || value == "16" || value == "32") {
        // Compared as text first, so atoi sees nothing but these three and forms such as "08" are
        // refused.
        o->depth = std::atoi(value.c_str());
    } else if (value == "float") {
        o->depth = 32;
    } else {
        *error = Malformed("depth", value, "8, 16 or 32");
        return false;
    }
    return true;
}

bool SetProtocol(const std::string& value, RenderOptions* o, std::string* error)
{
    if (value != "smart" && value != "classic") {
        *error = Malformed("protocol", value, "smart or classic");
        return false;
    }
    o->smart = value == "smart";
    return true;
}

bool SetFrames(const std::string& value, RenderOptions* o, std::string* error)
{
    const size_t dash = value.find('-', 1);
    int64_t a = 0, b = 0;
    const std::string first = value.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : value.substr(dash + 1);
    const NumberRead read_a = ReadInteger(first, 0, INT32_MAX, &a);
    const NumberRead read_b = ReadInteger(last, 0, INT32_MAX, &b);
    if (read_a == NumberRead::kMalformed || read_b == NumberRead::kMalformed) {
        *error = Malformed("frames", value, "FIRST-LAST, such as 0-47");
        return false;
    }
    if (read_a == NumberRead::kOutside || read_b == NumberRead::kOutside) {
        *error = "frame " + (read_a == NumberRead::kOutside ? first : last) + " of --frames " +
                 value + " is outside 0 to " + std::to_string(INT32_MAX);
        return false;
    }
    if (b < a) {
        *error = "the frame range " + value + " ends before it starts";
        return false;
    }
    o->has_frames = true;
    o->frames_from = a;
    o->frames_to = b;
    return true;
}

bool SetFps(const std::string& value, RenderOptions* o, std::string* error)
{
    std::string why;
    if (!ParseRate(value, &o->fps, &why)) {
        *error = why.empty() ? Malformed("fps", value, "a rate such as 24, 23.976 or 30000/1001")
                             : "--fps " + value + " " + why;
        return false;
    }
    o->fps_given = true;
    return true;
}

bool SetThreads(const std::string& value, RenderOptions* o, std::string* error)
{
    int64_t n = 0;
    if (!ReadOptionInteger("threads", value, 1, 1024, "1 to 1024", &n, error)) return false;
    o->threads = static_cast<int>(n);
    return true;
}

bool SetSeed(const std::string& value, RenderOptions* o, std::string* error)
{
    int64_t n = 0;
    if (!ReadOptionInteger("seed", value, 0, UINT32_MAX, "0 to 4294967295", &n, error)) {
        return false;
    }
    o->seed = static_cast<uint32_t>(n);
    return true;
}

bool SetModule(const std::string& value, RenderOptions* o, std::string*)
{
    o->module = value;
    return true;
}

bool SetExrLayer(const std::string& value, RenderOptions* o, std::string* error)
{
    if (value.empty() || value.find_first_of(" \t\n") != std::string::npos) {
        *error = Malformed("exr-layer", value, "a layer name such as diffuse");
        return false;
    }
    o->exr_layer = value;
    return true;
}

bool SetLook(const std::string& value, RenderOptions* o, std::string*)
{
    // Just the path is noted. The file is read once all arguments are in, so its place among them
    // does not matter.
    o->look = value;
    return true;
}

bool SetSaveLook(const std::string& value, RenderOptions* o, std::string*)
{
    o->save_look = value;
    return true;
}

// The host's options that take a value, each with what reads it.
struct ValueOption {
    const char* name;
    // One signature for all, which is why setters that cannot fail still take an error argument.
    bool (*set)(const std::string& value, RenderOptions* o, std::string* error);
};
const ValueOption kValueOptions[] = {
    {"depth", SetDepth},   {"protocol", SetProtocol},  {"frames", SetFrames},
    {"fps", SetFps},       {"threads", SetThreads},    {"seed", SetSeed},
    {"module", SetModule}, {"exr-layer", SetExrLayer}, {"look", SetLook},
    {"save-look", SetSaveLook},
};

const ValueOption* FindValueOption(const std::string& name)
{
    for (const ValueOption& option : kValueOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// An effect control's value, plain or keyed, kept as given once it reads
// as one.
bool SetControl(const Control& control, const std::string& name, const std::string& value,
                RenderOptions* o, std::string* error)
{
    KeyedValue keyed;
    std::string why;
    bool outside = false;
    if (!ParseControlValue(value, control.kind, &keyed, &why, &outside)) {
        *error = outside ? "--" + name + " " + value + ": " + why
                         : "malformed value '" + value + "' for --" + name + ": " + why;
        return false;
    }
    o->controls[control.index] = value;
    return true;
}

// Splits "--name=value" (or "--name") after its dashes; true when a value
// came with it.
bool SplitOption(const std::string& arg, std::string* name, std::string* value)
{
    *name = arg.substr(2);
    // Split at the first '=', so "--look=a=b.look" names the file "a=b.look". "--seed=" counts as
    // having a value, an empty one, and does not take the next argument.
    const size_t eq = name->find('=');
    if (eq == std::string::npos) return false;
    *value = name->substr(eq + 1);
    *name = name->substr(0, eq);
    return true;
}

}  // namespace

bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions* o,
                        std::vector<std::string>* positional, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after a bare "--" is positional, which lets a file name begin with a dash.
        if (arg == "--") {
            positional->insert(positional->end(), args.begin() + i + 1, args.end());
            break;
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            // A single "-" is let through as a positional argument; "-x" is reported rather than
            // taken for a file.
            if (arg.size() > 1 && arg[0] == '-') {
                *error = "unknown option '" + arg + "' (try 'quorvel --help')";
                return false;
            }
            positional->push_back(arg);
            continue;
        }
        std::string name, value;
        const bool has_value = SplitOption(arg, &name, &value);
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
            if (name == f.name) flag = &f;
        }
        // Both kinds of flag end up as a pointer to a bool, so the refusal of a value and the
        // setting are written once.
        bool* target = flag ? &(o->*flag->field) : OutputFlag(name, &o->output_options);
        if (target) {
            if (has_value) {
                *error = "--" + name + " takes no value";
                return false;
            }
            *target = true;
            continue;
        }
        const Control* control = FindControl(name);
        const ValueOption* option = FindValueOption(name);
        // Names are settled before a value is looked for, so a misspelt last option is called
        // unknown rather than short of a value.
        if (!control && !option && !IsOutputOption(name)) {
            *error = "unknown option '--" + name + "' (try 'quorvel --help')";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = "--" + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so a negative number can follow
            // its option. It also means "--seed --quiet" tries "--quiet" as the seed and fails.
            value = args[++i];
        }
        // An effect control comes first should a name ever be in more than one group.
        const bool ok = control  ? SetControl(*control, name, value, o, error)
                        : option ? option->set(value, o, error)
                                 : SetOutputOption(name, value, &o->output_options, error);
        if (!ok) return false;
    }
    return o->look.empty() || AddLook(o->look, o, nullptr, error);
}

std::vector<std::string> CanonicalOptions(const std::vector<std::string>& args)
{
    std::map<std::string, std::string> last;  // name -> the option as written here
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
        std::string name, value;
        const bool has_value = SplitOption(arg, &name, &value);
        bool flag = false;
        for (const Flag& f : kFlags) flag = flag || name == f.name;
        OutputOptions ignored;
        if (flag || OutputFlag(name, &ignored)) {
            last[name] = "--" + name;
            continue;
        }
        if (!has_value && i + 1 < args.size()) value = args[++i];
        last[name] = "--" + name + "=" + value;
    }
    std::vector<std::string> out;
    for (const auto& named : last) out.push_back(named.second);
    return out;
}

bool AddLook(const std::string& path, RenderOptions* o, std::vector<std::string>* added,
             std::string* error)
{
    ControlTexts look;
    if (!ReadLook(path, &look, error)) return false;
    for (const auto& [index, value] : look) {
        // emplace leaves an existing entry alone, so a control already set keeps its value and is
        // not listed in `added`. It stands before the test of `added`, so the merge also happens
        // when that is null.
        if (o->controls.emplace(index, value).second && added) {
            added->push_back("--" + ControlOption(index) + "=" + value);
        }
    }
    return true;
}

bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* o, std::string* error)
{
    std::vector<std::string> positional;
    if (!ParseRenderOptions(args, o, &positional, error)) return false;
    // With three or more, the first one too many is the one named.
    if (positional.size() != 2) {
        *error = positional.size() < 2 ? "render needs an INPUT and an OUTPUT"
                                       : "unexpected argument '" + positional[2] + "'";
        return false;
    }
    o->input = positional[0];
    o->output = positional[1];
    return true;
}

ReadOptions ReadOptionsFor(const RenderOptions& options)
{
    // fps and the frame range travel with the flags that say whether they were given.
    ReadOptions read;
    read.fps = options.fps;
    read.fps_given = options.fps_given;
    read.exr_layer = options.exr_layer;
    read.has_frames = options.has_frames;
    read.frames_from = options.frames_from;
    read.frames_to = options.frames_to;
    return read;
}

}  // namespace quorvel
