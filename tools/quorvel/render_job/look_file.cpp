#include "tools/quorvel/render_job/look_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tools/quorvel/render_job/control_keys.h"

#ifdef QUORVEL_HAVE_TOML
#include <toml++/toml.h>
#endif

namespace quorvel {

namespace {

// Larger than any look; a bigger file is something else given by mistake.
constexpr std::streamoff kLargestLook = 1 << 20;

#ifdef QUORVEL_HAVE_TOML
// The shortest text in the options' grammar (plain decimals, no exponent)
// that reads back as exactly `v`: a TOML float written 1e-5 or 2E3 is
// "0.00001" or "2000" as the option would be.
std::string NumberText(double v)
{
    if (!std::isfinite(v)) return v != v ? "nan" : v < 0 ? "-inf" : "inf";  // no number
    std::string text;
    for (int places = 0; places <= 400; ++places) {
        const int size = std::snprintf(nullptr, 0, "%.*f", places, v);
        text.assign(static_cast<size_t>(size) + 1, '\0');
        std::snprintf(&text[0], text.size(), "%.*f", places, v);
        text.pop_back();
        if (std::strtod(text.c_str(), nullptr) == v) break;
    }
    return text;
}
#endif

}  // namespace

bool ReadLook(const std::string& path, ControlTexts* controls, std::string* error)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "cannot read the look " + path +
                 (std::filesystem::exists(path, ec) ? ": it is not a file" : ": no such file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the look " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestLook) {
        *error = "cannot read the look " + path + ": it is " + std::to_string(size) +
                 " bytes, larger than a look file can be (" + std::to_string(kLargestLook) +
                 " bytes, 1 MiB, at most)";
        return false;
    }
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        *error = "cannot read the look " + path;
        return false;
    }
#ifdef QUORVEL_HAVE_TOML
    auto at = [&](const toml::source_region& where) {
        return path + ":" + std::to_string(where.begin.line) + ": ";
    };
    toml::table table;
    try {
        table = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
        *error = at(e.source()) + std::string(e.description());
        return false;
    }
    ControlTexts read;
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const Control* control = FindControl(name);
        if (!control) {
            *error = at(key.source()) + "'" + name + "' is not a control (" + ControlOptionList() + ")";
            return false;
        }
        std::string value;
        if (const auto* s = node.as_string()) {
            value = s->get();
        } else if (const auto* i = node.as_integer()) {
            value = std::to_string(i->get());
        } else if (const auto* f = node.as_floating_point()) {
            value = NumberText(f->get());
        } else {
            *error = at(node.source()) + name + " takes a string (such as \"4\" or \"0@0,12@24\")";
            return false;
        }
        KeyedValue parsed;
        std::string why;
        if (!ParseControlValue(value, control->kind, &parsed, &why)) {
            *error = at(node.source()) + name + " \"" + value + "\": " + why;
            return false;
        }
        read[control->index] = value;
    }
    *controls = read;
    return true;
#else
    (void)controls;
    *error = "cannot read the look " + path + ": this build has no TOML reader";
    return false;
#endif
}

std::string LookText(const ControlTexts& controls, const std::vector<PF_ParamDef>& defs)
{
    std::string text =
        "# quorvel look: one control a line, its value as the option takes it.\n"
        "# Commented lines are at the effect's default.\n";
    // Control indexes count from 1 and `defs` from 0, so control 1 has its default in defs[0]. A
    // control with neither a value nor a definition gets no line.
    for (const Control& c : Controls()) {
        auto it = controls.find(c.index);
        if (it != controls.end()) {
            // Values are checked before they get here; no quote or backslash
            // can be among them, but a string stays a string whatever it holds.
            std::string quoted;
            for (char ch : it->second) {
                if (ch == '"' || ch == '\\') quoted += '\\';
                quoted += ch;
            }
            text += std::string(c.option) + " = \"" + quoted + "\"\n";
        } else if (size_t(c.index) <= defs.size()) {
            text += "# " + std::string(c.option) + " = \"" + DefaultText(defs[c.index - 1]) + "\"\n";
        }
    }
    return text;
}

}  // namespace quorvel
