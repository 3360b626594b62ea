/*
 * Picks the reader or writer for a file name and supplies the naming rules that sequence outputs
 * share. OpenReader and OpenWriter choose by extension, refuse what this build or the file system
 * cannot serve, and report the reason through error with a null result. ParsePattern splits a
 * numbered name, Pattern::Format fills the number in, and SequenceFiles pairs the resulting final
 * names with temporary ones. A sequence goes from Written for its frames to Commit and then
 * Finished; the destructor removes temporaries still in place.
 */
#include "tools/quorvel/frame_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "tools/quorvel/sequence_files.h"

#if defined(_WIN32)
#include <process.h>
// The process id goes into temporary names, so two runs writing to one folder do not pick the same
// ones.
#define QUORVEL_GETPID _getpid
#else
#include <unistd.h>
#define QUORVEL_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace quorvel {

// ---- Rates and time bases ----

std::string RateText(Rate rate)
{
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// A slash is looked for before a dot, so "1.5/2" fails the digit test. "25.5" becomes 255/10
// before Reduced, ".5" is read as 0.5, and "24." is refused for its empty fraction.
bool ParseRate(const std::string& text, Rate* rate)
{
    constexpr int64_t kLimit = 1000000000;
    // Nine digits at most keep stoll in range and the decimal case within 64 bits: 999999999 *
    // 10^9 plus the fraction stays below 10^18.
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 9 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    Rate r;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    if (slash != std::string::npos) {
        const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
        if (!digits(a) || !digits(b)) return false;
        r = Rate{std::stoll(a), std::stoll(b)};
    } else if (dot != std::string::npos) {
        std::string whole = text.substr(0, dot), frac = text.substr(dot + 1);
        if (whole.empty()) whole = "0";
        if (!digits(whole) || !digits(frac)) return false;
        int64_t den = 1;
        for (size_t i = 0; i < frac.size(); ++i) den *= 10;
        r = Rate{std::stoll(whole) * den + std::stoll(frac), den};
    } else {
        if (!digits(text)) return false;
        r = Rate{std::stoll(text), 1};
    }
    // Turns away zero, as in "0.0" or "24/0", before Reduced sees the fraction.
    if (r.num <= 0 || r.den <= 0 || r.num > kLimit || r.den > kLimit) return false;
    *rate = Reduced(r);
    return true;
}

// ---- Paths ----

std::string Pattern::Format(int64_t number) const
{
    // Room enough: ParsePattern allows a width of at most 18, and a 64-bit number takes at most 20
    // characters with its sign.
    char digits[32];
    // Width 4 writes 7 as "0007", width 0 writes it as "7", and a number longer than the width is
    // written in full.
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(number));
    return prefix + digits + suffix;
}

// Collects literal text until the number is found, then starts again for the suffix:
// "a%%b.%04d.png" gives prefix "a%b.", width 4 and suffix ".png". error is left untouched unless
// the name is malformed, and OpenWriter relies on that to tell the cases apart.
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
            // Stops before a long run of digits can overflow width; the test below then rejects
            // the name.
            if (width > 18) break;
            ++j;
        }
        // Refuses a second number, a name that ends too early, a letter other than d, "%0d"
        // without a width and "%4d" without the zero.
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
        // Leaves i on the 'd', which the loop's own ++i then steps over.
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

std::string ExtensionOf(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    // The cast matters because tolower is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

namespace {

// The loop runs once even for 0, giving "0" rather than an empty string; 37 gives "11".
std::string Base36(uint64_t n)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        n /= 36;
    } while (n);
    return digits;
}

std::atomic<uint64_t> g_next_serial{0};

}  // namespace

std::string TemporaryNameFor(const std::string& path, uint64_t serial)
{
    // Names are UTF-8 bytes on every system (a Windows code page would
    // change their length); the cut below counts those bytes.
    const fs::path p = fs::u8path(path);
    const std::string name = p.filename().u8string();
    // Process 1234 and serial 5 give "~ya.5". A 17-byte name then keeps 17 - 5 - 1 = 11 bytes, so
    // with the leading dot the temporary is 17 bytes long as well.
    const std::string tag =
        "~" + Base36(static_cast<uint64_t>(QUORVEL_GETPID())) + "." + Base36(serial);
    // As much of the name as fits before the tag, cut between characters.
    size_t keep = name.size() > tag.size() + 1 ? name.size() - tag.size() - 1 : 0;
    // Short names may grow to 16 bytes: with a 5-byte tag up to 10 bytes are kept, so
    // "frame.0001.png" becomes ".frame.0001~ya.5".
    if (name.size() < 16) keep = std::min(name.size(), 16 - std::min<size_t>(16, tag.size() + 1));
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return (p.parent_path() / fs::u8path("." + name.substr(0, keep) + tag)).u8string();
}

// The atomic add hands out ranges that do not overlap, even to writers opened on different
// threads: with the counter at 10, a request for 3 gets 10 to 12 and the next starts at 13.
uint64_t NewTemporarySerials(uint64_t count)
{
    return g_next_serial.fetch_add(count);
}

// ---- Sequence outputs ----

SequenceFiles::SequenceFiles(const Pattern& pattern, const std::string& path,
                             const OutputInfo& info)
    : pattern_(pattern),
      path_(path),
      info_(info),
      serial_(NewTemporarySerials(static_cast<uint64_t>(std::max<A_long>(info.frame_count, 1)))),
      written_(info.frame_count, false)
{
}

SequenceFiles::~SequenceFiles()
{
    // Files already put into place are no longer at these names.
    std::error_code ec;
    // A file that cannot be removed leaves its error in ec, which is ignored so that the others
    // are still tried.
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) {
        if (written_[k]) fs::remove(Temporary(k), ec);
    }
}

std::string SequenceFiles::Final(A_long k) const
{
    // With first_number 1001, frame 3 gets number 1004. Without a number in the name, prefix is
    // the whole name, with "%%" already turned into "%".
    return pattern_.valid ? pattern_.Format(int64_t{info_.first_number} + k) : pattern_.prefix;
}

std::string SequenceFiles::Temporary(A_long k) const
{
    // Cutting can make the kept parts of two frames' names equal, so the serial is what tells them
    // apart. It depends on k alone, so repeated calls give the same name to writing, clean-up and
    // Finished.
    return TemporaryNameFor(Final(k), serial_ + static_cast<uint64_t>(k));
}

// k must lie within the frame count. Call it once the temporary for k exists, since the destructor
// and Commit go by this mark.
void SequenceFiles::Written(A_long k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    written_[k] = true;
}

// Checks completeness and moves nothing. The lowest missing frame is the one named in the error.
bool SequenceFiles::Commit(std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const A_long n = static_cast<A_long>(written_.size());
    for (A_long k = 0; k < n; ++k) {
        if (!written_[k]) {
            *error = "frame " + std::to_string(k) + " of the output was never written";
            return false;
        }
    }
    return true;
}

// Lists every frame without looking at the marks, so the list can be relied on only after Commit
// has returned true.
std::vector<FinishedFile> SequenceFiles::Finished() const
{
    std::vector<FinishedFile> files;
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) {
        files.push_back({Temporary(k), Final(k)});
    }
    return files;
}

// Needs no frame to have been written, as the names follow from the pattern and the count.
std::vector<std::string> SequenceFiles::Targets() const
{
    std::vector<std::string> targets;
    for (A_long k = 0; k < static_cast<A_long>(written_.size()); ++k) targets.push_back(Final(k));
    return targets;
}

// ---- Opening ----

namespace {

// Compared exactly, so entries must be lower case with the dot, the form ExtensionOf returns.
const char* const kVideoInputExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi",
                                             ".mxf", ".mpg", ".mpeg", ".ts", ".m2ts", ".mts",
                                             ".flv", ".wmv", ".ogv", ".y4m", ".nut", ".dv"};

bool IsVideoInputExtension(const std::string& ext)
{
    return std::find(std::begin(kVideoInputExtensions), std::end(kVideoInputExtensions), ext) !=
           std::end(kVideoInputExtensions);
}

}  // namespace

// ".raw" is left out because it needs no OpenImageIO; OpenWriter tests for it separately, and
// OpenAnyReader refuses it as input.
bool IsImageExtension(const std::string& ext)
{
    return ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".exr" || ext == ".dpx";
}

bool IsVideoOutputExtension(const std::string& ext)
{
    return ext == ".mp4" || ext == ".mov" || ext == ".mkv";
}

std::string SupportedInputs()
{
    std::string s = "builtin:demo[@WxH]";
#ifdef QUORVEL_HAVE_OIIO
    s += ", image sequences (.png .tif .tiff .exr .dpx)";
#endif
#ifdef QUORVEL_HAVE_FFMPEG
    s += ", video (.mp4 .mov .mkv and other containers FFmpeg reads)";
#endif
    return s;
}

std::string SupportedOutputs()
{
    std::string s = "image sequences (.raw";
#ifdef QUORVEL_HAVE_OIIO
    s += " .png .tif .tiff .exr .dpx";
#endif
    s += ")";
#ifdef QUORVEL_HAVE_FFMPEG
    s += ", video (.mp4 H.264, .mov ProRes 4444, .mkv FFV1)";
#endif
    return s;
}

namespace {

std::unique_ptr<FrameReader> OpenAnyReader(const std::string& input, const ReadOptions& options,
                                           std::string* error);

}  // namespace

std::unique_ptr<FrameReader> OpenReader(const std::string& input, Rate fps, std::string* error)
{
    // fps_given stays false here, so the rate is not marked as one asked for by the user.
    ReadOptions options;
    options.fps = fps;
    return OpenReader(input, options, error);
}

std::unique_ptr<FrameReader> OpenReader(const std::string& input, const ReadOptions& options,
                                        std::string* error)
{
    // The size is known only once a reader is open, so the limit is tested afterwards; a side of
    // exactly kMaxFrameSide passes. A null reader goes through with the error already set.
    std::unique_ptr<FrameReader> reader = OpenAnyReader(input, options, error);
    // A damaged header can claim any size; a frame this host cannot hold a
    // window of is refused before anything is allocated for it.
    if (reader && (reader->info().width > kMaxFrameSide || reader->info().height > kMaxFrameSide)) {
        *error = "cannot read " + input + ": its frames are " +
                 std::to_string(reader->info().width) + "x" +
                 std::to_string(reader->info().height) + ", more than the " +
                 std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide) +
                 " quorvel renders";
        return nullptr;
    }
    return reader;
}

namespace {

std::unique_ptr<FrameReader> OpenAnyReader(const std::string& input, const ReadOptions& options,
                                           std::string* error)
{
    // Tested first because a built-in name is no path and has no extension to go by.
    if (input.rfind("builtin:", 0) == 0) return OpenBuiltinDemo(input, options.fps, error);
    const std::string ext = ExtensionOf(input);
    // Image names skip the existence test made for video below, since a pattern such as
    // "in.%04d.png" names no file itself.
    if (IsImageExtension(ext)) {
#ifdef QUORVEL_HAVE_OIIO
        return OpenImageSequence(input, options, error);
#else
        *error = "cannot read " + input + ": this build reads no image files (built without "
                 "OpenImageIO); it reads " + SupportedInputs();
        return nullptr;
#endif
    }
    if (!IsVideoInputExtension(ext)) {
        *error = "unknown input extension '" + ext + "' in " + input + "; this build reads " +
                 SupportedInputs();
        return nullptr;
    }
    std::error_code ec;
    // With ec passed, a path that cannot be examined counts as missing instead of throwing.
    if (!fs::exists(input, ec)) {
        *error = "cannot read " + input + ": no such file";
        return nullptr;
    }
    if (fs::is_directory(input, ec)) {
        *error = "cannot read " + input + ": it is a folder";
        return nullptr;
    }
#ifdef QUORVEL_HAVE_FFMPEG
    return OpenVideo(input, error, options);
#else
    *error = "cannot read " + input + ": this build reads no video (built without FFmpeg); it reads " +
             SupportedInputs();
    return nullptr;
#endif
}

}  // namespace

std::unique_ptr<FrameWriter> OpenWriter(const std::string& output, const OutputInfo& info,
                                        std::string* error)
{
    const std::string ext = ExtensionOf(output);
    const bool video = IsVideoOutputExtension(ext);
    // A video name is taken as written: only image names hold patterns.
    std::string why;
    // Video names are parsed too, so that a frame number in one can be reported below, but a
    // malformed '%' is an error for image names alone.
    const Pattern pattern = ParsePattern(output, &why);
    if (!why.empty() && !video) {
        *error = why;
        return nullptr;
    }
    if (!video && ext != ".raw" && !IsImageExtension(ext)) {
        *error = "unknown output extension '" + ext + "' in " + output + "; this build writes " +
                 SupportedOutputs();
        return nullptr;
    }
    const fs::path folder = fs::path(output).parent_path();
    std::error_code ec;
    // An empty folder means the current one, so "out.png" passes without a test.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        *error = "cannot write " + output + ": the folder " + folder.string() +
                 " does not exist";
        return nullptr;
    }
    if (video) {
        // "out.%04d.mp4" is refused here, while "100%.mp4" is malformed as a pattern and therefore
        // goes on as a plain name.
        if (why.empty() && pattern.valid) {
            // Most likely meant as an image sequence.
            *error = "a video output takes no frame number: " + output;
            return nullptr;
        }
#ifdef QUORVEL_HAVE_FFMPEG
        return OpenVideoWriter(output, info, error);
#else
        *error = "cannot write " + output + ": this build writes no video (built without "
                 "FFmpeg); it writes " + SupportedOutputs();
        return nullptr;
#endif
    }
    // A single frame may go to a plain name; several would all get the same one.
    if (!pattern.valid && info.frame_count != 1) {
        *error = "writing " + std::to_string(info.frame_count) +
                 " frames needs a frame number in the output name, such as out.%04d" + ext;
        return nullptr;
    }
    if (ext == ".raw") return OpenRawWriter(pattern, output, info, error);
#ifdef QUORVEL_HAVE_OIIO
    return OpenImageWriter(pattern, output, info, error);
#else
    *error = "cannot write " + output + ": this build writes no image files (built without "
             "OpenImageIO); it writes " + SupportedOutputs();
    return nullptr;
#endif
}

}  // namespace quorvel
