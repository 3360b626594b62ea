#include "tools/quorvel/files/sequence_names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "tools/quorvel/files/shown_names.h"

namespace fs = std::filesystem;

namespace quorvel {

std::string Pattern::Format(int64_t number) const
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(number));
    return prefix + digits + suffix;
}

Pattern ParsePattern(const std::string& path, std::string* error)
{
    Pattern p;
    std::string literal;
    bool found = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            literal += path[i];
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        const bool zero = j < path.size() && path[j] == '0';
        if (zero) ++j;
        size_t digits_start = j;
        while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) {
            width = width * 10 + (path[j] - '0');
            if (width > 18) break;
            ++j;
        }
        if (found || j >= path.size() || path[j] != 'd' || width > 18 ||
            (zero && j == digits_start) || (!zero && j != digits_start)) {
            *error = "malformed frame number in '" + path +
                     "' (write one %d or %0Nd, and %% for a percent sign)";
            p.valid = false;
            return p;
        }
        found = true;
        p.prefix = literal;
        literal.clear();
        p.width = width;
        i = j;
    }
    if (!found) {
        p.prefix = literal;
        return p;
    }
    p.suffix = literal;
    p.valid = true;
    return p;
}

namespace {

// Does `name` hold a frame number written by `pattern` (the name part)?
bool MatchNumber(const std::string& name, const std::string& prefix, const std::string& suffix,
                 int width, int64_t* number)
{
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // printf pads to `width` and never writes more leading zeros than that.
    if (digits.size() < static_cast<size_t>(std::max(width, 1))) return false;
    if (digits.size() > static_cast<size_t>(std::max(width, 1)) && digits[0] == '0') return false;
    *number = std::stoll(digits);
    return true;
}

}  // namespace

namespace {

// Numbers one after another, from `first` to `last`.
struct Run {
    int64_t first, last;
};

std::vector<Run> Runs(const std::map<int64_t, std::string>& found)
{
    std::vector<Run> runs;
    for (const auto& entry : found) {
        if (!runs.empty() && runs.back().last + 1 == entry.first) {
            runs.back().last = entry.first;
        } else {
            runs.push_back({entry.first, entry.first});
        }
    }
    return runs;
}

// "1-4, 6-9 or 12": the ranges --frames can ask for.
std::string RunsText(const std::vector<Run>& runs)
{
    constexpr size_t kShown = 6;
    std::string text;
    for (size_t i = 0; i < runs.size() && i < kShown; ++i) {
        if (i > 0) text += (i + 1 == runs.size() ? " or " : ", ");
        text += std::to_string(runs[i].first);
        if (runs[i].last != runs[i].first) text += "-" + std::to_string(runs[i].last);
    }
    if (runs.size() > kShown) {
        text += " and " + std::to_string(runs.size() - kShown) + " more runs";
    }
    return text;
}

}  // namespace

bool FindSequenceFiles(const Pattern& pattern, const std::string& input, const FrameRange& wanted,
                       int64_t* first_number, std::vector<std::string>* files,
                       std::string* error)
{
    const fs::path prefix_path(pattern.prefix);
    const fs::path folder = prefix_path.has_filename() ? prefix_path.parent_path() : prefix_path;
    const std::string name_prefix = prefix_path.has_filename() ? prefix_path.filename().string() : "";
    if (pattern.suffix.find_first_of("/\\") != std::string::npos) {
        *error = "the frame number in " + input + " must be in the file name";
        return false;
    }
    std::map<int64_t, std::string> found;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) {
        *error = "cannot read " + ShownName(input) + ": " + ec.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        int64_t number = 0;
        const std::string name = it->path().filename().string();
        if (MatchNumber(name, name_prefix, pattern.suffix, pattern.width, &number)) {
            found[number] = (folder / name).string();
        }
    }
    if (found.empty()) {
        *error = "cannot read " + ShownName(input) + ": no files match it";
        return false;
    }
    if (found.rbegin()->first > INT32_MAX || found.begin()->first < 0) {
        *error = "cannot read " + ShownName(input) + ": frame numbers outside 0-2147483647";
        return false;
    }
    // With frames missing, the run that holds every frame asked for; a
    // render of it reaches back no further than its first frame.
    const std::vector<Run> runs = Runs(found);
    Run run = runs.front();
    if (runs.size() > 1) {
        const auto holds = [&](const Run& r) {
            return wanted.given && r.first <= wanted.from && wanted.to <= r.last;
        };
        const auto whole = std::find_if(runs.begin(), runs.end(), holds);
        if (whole == runs.end()) {
            int64_t missing = wanted.given ? wanted.from : runs.front().last + 1;
            while (found.count(missing)) ++missing;
            *error = "cannot read " + input + ": frame " + pattern.Format(missing) +
                     " is missing" +
                     (wanted.given ? " from frames " + std::to_string(wanted.from) + "-" +
                                         std::to_string(wanted.to)
                                   : std::string()) +
                     "; render frames that are all there with --frames: " + RunsText(runs);
            return false;
        }
        run = *whole;
    }
    *first_number = run.first;
    for (auto entry = found.find(run.first); entry != found.end() && entry->first <= run.last;
         ++entry) {
        files->push_back(entry->second);
    }
    return true;
}

}  // namespace quorvel
