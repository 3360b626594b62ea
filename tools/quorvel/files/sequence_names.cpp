/*
 * Turns a frame-number name into a prefix, a width and a suffix, then uses those parts to pick the
 * matching files out of one folder. ParsePattern must come first and its result must be valid,
 * since FindSequenceFiles does not check that itself. Each folder entry goes through MatchNumber
 * into a map keyed by number, which supplies both the numeric order and the gap check. Failures
 * come back as text in `error`, not as exceptions from the folder listing's opening.
 */
#include "tools/quorvel/files/sequence_names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvel {

std::string Pattern::Format(int64_t number) const
{
    // The buffer is large enough because ParsePattern accepts no width above 18 and an int64_t
    // needs at most 20 characters.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(number));
    return prefix + digits + suffix;
}

Pattern ParsePattern(const std::string& path, std::string* error)
{
    Pattern p;
    // Holds the plain text read since the start or since the number, so it becomes first the
    // prefix and then the suffix: "a%%b%03d.png" gives "a%b", width 3 and ".png".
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
            // Stopping here keeps a long run of digits from overflowing `width`; the check below
            // then rejects the name.
            if (width > 18) break;
            ++j;
        }
        // A width needs its leading zero and a zero needs a width, so "%4d" and "%0d" both fail,
        // as does a second number.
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
    // Requires at least one character for the number, and keeps prefix and suffix from claiming
    // the same bytes: "a1" and "1.png" do not match "a1.png".
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Twelve digits at most, so std::stoll below cannot overflow or throw.
    if (digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // printf pads to `width` and never writes more leading zeros than that.
    if (digits.size() < static_cast<size_t>(std::max(width, 1))) return false;
    // With width 4, "0012" and "12345" pass but "12" and "00012" do not. Each number thus has one
    // spelling, and two files cannot collide on a key of the map.
    if (digits.size() > static_cast<size_t>(std::max(width, 1)) && digits[0] == '0') return false;
    *number = std::stoll(digits);
    return true;
}

}  // namespace

bool FindSequenceFiles(const Pattern& pattern, const std::string& input, int64_t* first_number,
                       std::vector<std::string>* files, std::string* error)
{
    const fs::path prefix_path(pattern.prefix);
    // A prefix ending in a slash, as in "shots/%04d.png", has no file name part: the whole prefix
    // is the folder and names start with the digits.
    const fs::path folder = prefix_path.has_filename() ? prefix_path.parent_path() : prefix_path;
    const std::string name_prefix = prefix_path.has_filename() ? prefix_path.filename().string() : "";
    if (pattern.suffix.find_first_of("/\\") != std::string::npos) {
        *error = "the frame number in " + input + " must be in the file name";
        return false;
    }
    std::map<int64_t, std::string> found;
    std::error_code ec;
    // An empty folder is listed as ".", but the paths stored below are built from `folder` itself
    // and so gain no "./".
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) {
        *error = "cannot read " + input + ": " + ec.message();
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
        *error = "cannot read " + input + ": no files match it";
        return false;
    }
    const int64_t first = found.begin()->first, last = found.rbegin()->first;
    // Keys are distinct, so a full run has exactly last - first + 1 of them. Files 1, 2 and 4 span
    // 4 but count 3, and the walk from `first` stops at 3.
    if (last - first + 1 != static_cast<int64_t>(found.size())) {
        int64_t missing = first;
        while (found.count(missing)) ++missing;
        *error = "cannot read " + input + ": frame " + pattern.Format(missing) +
                 " is missing from the sequence " + std::to_string(first) + "-" +
                 std::to_string(last);
        return false;
    }
    if (last > INT32_MAX || first < 0) {
        *error = "cannot read " + input + ": frame numbers outside 0-2147483647";
        return false;
    }
    *first_number = first;
    // Appends in number order without clearing `files`, so entries already there stay in front.
    for (auto& entry : found) files->push_back(entry.second);
    return true;
}

}  // namespace quorvel
