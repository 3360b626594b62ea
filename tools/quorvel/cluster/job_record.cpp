#include "tools/quorvel/cluster/job_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string_view>

#include "tools/quorvel/render_job/render_options.h"

namespace quorvel {

namespace {

constexpr char kFormat[] = "quorvel-job 3";
// Records of earlier formats: the first names no job id and no build, so
// its chunks cannot be told from another build's; the second knew the
// input by its inodes. Either was written by another build anyway.
constexpr char kEarlierFormats[][14] = {"quorvel-job 1", "quorvel-job 2"};

// How much of the input's first and last bytes its content digest reads.
constexpr int64_t kContentEnds = int64_t{1} << 20;

int64_t ModifiedNs(const struct stat& st)
{
#if defined(_WIN32)
    // Whole seconds only here, so two writes within one second get the same time.
    return int64_t{st.st_mtime} * 1000000000;
#elif defined(__APPLE__)
    return int64_t{st.st_mtimespec.tv_sec} * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

uint64_t Digest(std::string_view bytes)
{
    return std::hash<std::string_view>{}(bytes);
}

// Backslash escapes for the characters that would end or split a line.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The backslash itself must be escaped too. Otherwise a name holding a real backslash
        // followed by 'n' would come back with a line break in it.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Any character but 'n' and 'r' stands for itself, which covers the doubled backslash. The
        // index has moved past both characters, so in "a\\\\nb" read as a, two backslashes, n, b,
        // the 'n' stays a plain letter.
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string StampWords(const FileStamp& s)
{
    return std::to_string(s.size) + " " + std::to_string(s.inode) + " " +
           std::to_string(s.mtime_ns);
}

bool ParseStampWords(std::istringstream& in, FileStamp* s)
{
    // Reads the numbers in the order StampWords writes them and leaves the stream right behind the
    // last one.
    return static_cast<bool>(in >> s->size >> s->inode >> s->mtime_ns);
}

// The options as one readable string, for messages.
std::string Joined(const std::vector<std::string>& options)
{
    if (options.empty()) return "none";
    std::string out;
    for (const std::string& o : options) out += (out.empty() ? "" : " ") + o;
    return "'" + out + "'";
}

// One "SIZE INODE MTIME NAME" line.
bool ParseStampedFile(const std::string& line, std::pair<std::string, FileStamp>* file)
{
    std::istringstream words(line);
    // Exactly one space is consumed before the name, so a name that begins with spaces keeps them:
    // "10 7 5  a" gives the name " a".
    if (!ParseStampWords(words, &file->second) || words.get() != ' ') return false;
    std::string name;
    std::getline(words, name);
    file->first = Unescape(name);
    return true;
}

// "quorvel 1.0.0 (build id 8231a8a3250c46935)": a version with the start of its
// build, enough to tell two apart.
std::string Build(const std::string& version, const std::string& build)
{
    return version + " (build " + (build.empty() ? "unknown" : build.substr(0, 20)) + ")";
}

std::string InputChange(const InputIdentity& then, const InputIdentity& now)
{
    if (then.files != now.files) {
        return std::to_string(then.files) + " files then, " + std::to_string(now.files) + " now";
    }
    if (then.bytes != now.bytes) {
        return std::to_string(then.bytes) + " bytes then, " + std::to_string(now.bytes) + " now";
    }
    if (then.newest_ns != now.newest_ns) return "it was modified since";
    if (then.stamps != now.stamps) return "its files' names, sizes or times differ";
    return "its content differs";
}

// Up to `count` bytes of `file` from `offset` on, added to `bytes`.
void AddBytes(const std::string& file, int64_t offset, int64_t count, std::string* bytes)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(offset);
    const size_t at = bytes->size();
    bytes->resize(at + static_cast<size_t>(count));
    in.read(&(*bytes)[at], static_cast<std::streamsize>(count));
    bytes->resize(at + static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
}

}  // namespace

bool StampOf(const std::string& path, FileStamp* stamp)
{
    struct stat st;
    // On failure `stamp` keeps whatever it held before.
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->inode = static_cast<uint64_t>(st.st_ino);
    stamp->mtime_ns = ModifiedNs(st);
    return true;
}

std::string StampedFilesText(const StampedFiles& files)
{
    std::string out;
    for (const auto& [name, stamp] : files) out += StampWords(stamp) + " " + Escape(name) + "\n";
    return out;
}

bool ParseStampedFiles(const std::string& text, StampedFiles* files)
{
    files->clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::pair<std::string, FileStamp> file;
        // A blank or damaged line fails the whole text, and `files` then holds the entries before
        // it. Empty text is a valid empty list.
        if (!ParseStampedFile(line, &file)) return false;
        files->push_back(file);
    }
    return true;
}

bool AllStillThere(const StampedFiles& files)
{
    for (const auto& [name, stamp] : files) {
        FileStamp now;
        // A file that is gone and one that was rewritten count alike. An empty list gives true.
        if (!StampOf(name, &now) || now != stamp) return false;
    }
    return true;
}

InputIdentity IdentifyInput(const std::vector<std::string>& files)
{
    InputIdentity id;
    std::string stamps;
    std::vector<int64_t> sizes;
    for (const std::string& file : files) {
        FileStamp s;
        StampOf(file, &s);
        ++id.files;
        id.bytes += static_cast<int64_t>(s.size);
        id.newest_ns = std::max(id.newest_ns, s.mtime_ns);
        stamps += file + '\0' + std::to_string(s.size) + " " + std::to_string(s.mtime_ns) + '\n';
        sizes.push_back(static_cast<int64_t>(s.size));
    }
    id.stamps = Digest(stamps);
    // The content: its size, its first MiB, and its last MiB, or what is
    // left after the first when there is less. Of a sequence, only the
    // files those bytes are in are read.
    std::string content = std::to_string(id.bytes) + '\n';
    const int64_t head_end = std::min(id.bytes, kContentEnds);
    const int64_t tail_from = std::max(head_end, id.bytes - kContentEnds);
    int64_t at = 0;  // where files[i] starts in the content
    for (size_t i = 0; i < files.size(); at += sizes[i], ++i) {
        const int64_t end = at + sizes[i];
        if (at < head_end) AddBytes(files[i], 0, std::min(end, head_end) - at, &content);
        if (end > tail_from) {
            const int64_t from = std::max(at, tail_from);
            AddBytes(files[i], from - at, end - from, &content);
        }
    }
    id.content = Digest(content);
    return id;
}

std::string NewJobId()
{
    std::random_device device;
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count());
    const uint64_t a = (uint64_t{device()} << 32) ^ device() ^ now;
    const uint64_t b = (uint64_t{device()} << 32) ^ device() ^ Digest(std::to_string(now));
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

std::vector<std::string> IdentityOptions(const std::vector<std::string>& render_options)
{
    std::vector<std::string> kept;
    for (const std::string& o : CanonicalOptions(render_options)) {
        if (o == "--quiet" || o == "--stats" || o.rfind("--threads=", 0) == 0) continue;
        kept.push_back(o);
    }
    return kept;
}

std::string RecordText(const JobRecord& r)
{
    std::ostringstream out;
    out << kFormat << "\n";
    out << "job " << r.id << "\n";
    out << "tool " << Escape(r.tool) << "\n";
    out << "module " << Escape(r.module) << "\n";
    out << "tool-build " << Escape(r.tool_build) << "\n";
    out << "module-build " << Escape(r.module_build) << "\n";
    out << "input " << Escape(r.input) << "\n";
    const InputIdentity& id = r.input_identity;
    out << "input-identity " << id.files << " " << id.bytes << " " << id.newest_ns << " "
        << id.stamps << " " << id.content << "\n";
    out << "output " << Escape(r.output) << "\n";
    out << "frames " << r.first << " " << r.last << " " << r.chunk << "\n";
    for (const std::string& o : r.options) out << "option " << Escape(o) << "\n";
    for (const auto& file : r.replaceable) {
        out << "replaceable " << StampedFilesText({file});
    }
    return out.str();
}

bool ParseRecord(const std::string& text, JobRecord* r, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    for (const char* earlier : kEarlierFormats) {
        if (line != earlier) continue;
        *error =
            "it was written by an earlier build of quorvel, whose chunks are never joined with "
            "this build's (remove the folder to start over)";
        return false;
    }
    if (line != kFormat) {
        *error = "not a job record of this quorvel";
        return false;
    }
    *r = JobRecord();
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        std::istringstream words(value);
        bool ok = true;
        if (key == "job") {
            r->id = value;
            ok = !value.empty() && value.find(' ') == std::string::npos;
        } else if (key == "tool") {
            r->tool = Unescape(value);
        } else if (key == "module") {
            r->module = Unescape(value);
        } else if (key == "tool-build") {
            r->tool_build = Unescape(value);
        } else if (key == "module-build") {
            r->module_build = Unescape(value);
        } else if (key == "input") {
            r->input = Unescape(value);
        } else if (key == "input-identity") {
            InputIdentity& id = r->input_identity;
            ok = static_cast<bool>(words >> id.files >> id.bytes >> id.newest_ns >> id.stamps >>
                                   id.content);
        } else if (key == "output") {
            r->output = Unescape(value);
        } else if (key == "frames") {
            ok = static_cast<bool>(words >> r->first >> r->last >> r->chunk);
        } else if (key == "option") {
            r->options.push_back(Unescape(value));
        } else if (key == "replaceable") {
            std::pair<std::string, FileStamp> file;
            ok = ParseStampedFile(value, &file);
            if (ok) r->replaceable.push_back(file);
        }
        if (!ok) {
            *error = "its line '" + line + "' is damaged";
            return false;
        }
    }
    if (r->id.empty()) {
        *error = "it names no job";
        return false;
    }
    return true;
}

std::string JobMismatch(const JobRecord& folder, const JobRecord& command,
                        const std::string& chunks)
{
    const std::string head = chunks + " holds another job: ";
    const std::string tail = " (run that job's own script, or remove the folder to start over)";
    if (folder.output != command.output || folder.input != command.input) {
        return head + "it renders " + folder.input + " into " + folder.output + tail;
    }
    if (folder.options != command.options) {
        return head + "its render options are " + Joined(folder.options) + ", this command's " +
               Joined(command.options) + tail;
    }
    if (folder.first != command.first || folder.last != command.last ||
        folder.chunk != command.chunk) {
        return head + "it renders frames " + std::to_string(folder.first) + "-" +
               std::to_string(folder.last) + " in chunks of " + std::to_string(folder.chunk) + tail;
    }
    if (folder.tool != command.tool || folder.module != command.module ||
        folder.tool_build != command.tool_build || folder.module_build != command.module_build) {
        return head + "it was written by " + Build(folder.tool, folder.tool_build) + " with " +
               Build(folder.module, folder.module_build) + ", and this is " +
               Build(command.tool, command.tool_build) + " with " +
               Build(command.module, command.module_build) +
               "; frames of two builds are never joined" + tail;
    }
    if (!(folder.input_identity == command.input_identity)) {
        return "the input " + command.input + " changed since the job was written (" +
               InputChange(folder.input_identity, command.input_identity) +
               "): frames of two inputs are never joined; put the original back, or remove " +
               chunks + " to start over";
    }
    return "";
}

}  // namespace quorvel
