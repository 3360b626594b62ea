// quorvel slurm and quorvel join: a render cut into frame ranges that run as
// the tasks of a Slurm job array, and the last step that checks and
// assembles what they wrote.
//
// The work is shared through files only. A video output's tasks write one
// chunk file each into a hidden folder beside the output; an image-sequence
// output's tasks write their frames straight into the sequence and leave a
// marker file in that folder when their range is complete. A chunk counts as
// done exactly when its file (or marker) is there: the render writes under a
// temporary name and renames only a finished file, so a task that fails or
// loses its node leaves nothing that looks done, and submitting the job again
// runs the ranges that are not.
#include "tools/quorvel/cluster/cluster.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/pipeline/source_window.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/write/open_writer.h"

#if !defined(_WIN32)
// POSIX leaves this declaration to the program. Run hands it to the child process, so bash and
// sbatch see the caller's environment.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace quorvel {

// The script's chunk() function builds the same name with its own printf, so the two formats must
// change together or the join would look for files the tasks never wrote. Six digits is a minimum
// width: frame 12 gives 000012, and frame 1234567 keeps all seven digits.
std::string ChunkFileName(const ChunkPlan& plan, int64_t i, const std::string& extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "frames-%06lld-%06lld", static_cast<long long>(plan.From(i)),
                  static_cast<long long>(plan.To(i)));
    return name + extension;
}

// "out/a.mkv" gives "out/.a.mkv.quorvel-chunks". An output without a folder gives a relative name,
// which holds because the script first enters the folder it was written from.
std::string ChunkFolderFor(const std::string& output)
{
    const fs::path p(output);
    return (p.parent_path() / ("." + p.filename().string() + ".quorvel-chunks")).string();
}

// Inside single quotes bash expands nothing, so the single quote is the one character that needs
// care: the string is closed, an escaped quote added and the string opened again. The text it's
// becomes 'it'\''s', and empty text becomes '', which is still one argument.
std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Slurm reads % in a log file name as the start of a pattern such as %j, and %% as a plain percent
// sign. A folder named 50% is therefore passed as 50%%. Only the pattern given to sbatch goes
// through here; mkdir needs the real name.
std::string SlurmLiteral(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Expects the ranges in ascending order, as RunJoin builds them, because each one is compared with
// the last merged range only. An empty list gives empty text.
std::string RangesText(const std::vector<std::pair<int64_t, int64_t>>& ranges)
{
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    std::string out;
    for (const auto& [a, b] : merged) {
        if (!out.empty()) out += ", ";
        out += std::to_string(a);
        if (b != a) out += "-" + std::to_string(b);
    }
    return out;
}

// Adds up the frames a render holds, the codecs' own frames and a fixed 256 MiB. For 1920x1080 at
// 8 bits with 4 threads, back 2 and ahead 0, held is 11 + 9 = 20 frames, or 165888000 bytes; the
// codecs add 52 frames at 8 bytes a pixel, or 862617600. With the fixed part that makes 1296941056
// bytes, returned as 1237 MiB.
int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead)
{
    // Widened before the multiplication, so that the product is computed in 64 bits; the sums
    // below follow the same rule.
    const int64_t pixels = int64_t{width} * height;
    const int64_t bytes_per_pixel = depth == ohost::Depth::k8    ? 4
                                    : depth == ohost::Depth::k16 ? 8
                                                                 : 16;
    const int64_t held = int64_t{back} + ahead + 2 * int64_t{threads} + 1  // input frames
                         + 2 * int64_t{threads} + 1;                       // output frames
    // The codecs keep frames of their own: the decoder's frame threads and
    // the H.264 encoder's look-ahead (40 frames at the preset used), at up to
    // 8 bytes a pixel.
    const int64_t codec = (int64_t{threads} + 48) * pixels * 8;
    const int64_t fixed = int64_t{256} << 20;
    const int64_t total = held * pixels * bytes_per_pixel + codec + fixed;
    // Rounds up to a whole MiB, so the request is never below the estimate.
    return (total + (int64_t{1} << 20) - 1) >> 20;
}

namespace {

void PrintError(const std::string& message)
{
    std::fprintf(stderr, "quorvel: %s\n", message.c_str());
}

bool ParseCount(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    // Eighteen decimal digits always fit in 64 bits, so strtoll below cannot overflow. Accepting
    // digits alone also keeps out the signs and leading spaces that strtoll would take. The bounds
    // lo and hi are both inclusive, and the value is stored only on success.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

bool ParseRange(const std::string& text, int64_t* a, int64_t* b)
{
    const size_t dash = text.find('-');
    // A lone number is a range of one frame: "7" gives 7 to 7. The comma expression copies the
    // first end to the second and yields true.
    if (dash == std::string::npos) return ParseCount(text, 0, INT32_MAX, a) && (*b = *a, true);
    // "-5" fails because the part before the dash is empty, and "9-3" because it runs backwards.
    // On failure one or both ends may already have been set, so callers must not use them.
    return ParseCount(text.substr(0, dash), 0, INT32_MAX, a) &&
           ParseCount(text.substr(dash + 1), 0, INT32_MAX, b) && *a <= *b;
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // Looks at the name itself without following a link, so a dangling symbolic link counts as
    // existing and its name as taken.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string Absolute(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // Dots are folded by text alone, without asking the file system. When the current folder
    // cannot be found, the path stays as given apart from that folding.
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

// Options of slurm and join: "--name value" or "--name=value".
struct OptionReader {
    explicit OptionReader(const std::vector<std::string>& arguments) : args(arguments) {}
    // Held by reference, so the argument list must outlive the reader. The caller's loop and Value
    // both advance i.
    const std::vector<std::string>& args;
    size_t i = 0;
    std::string name, value;
    bool has_value = false;

    // Splits args[i] when it is an option; false for anything else.
    bool Option()
    {
        const std::string& a = args[i];
        // A bare "--" is too short to be an option and is left for the caller to handle.
        if (a.size() < 3 || a.compare(0, 2, "--") != 0) return false;
        name = a.substr(2);
        has_value = false;
        const size_t eq = name.find('=');
        // Splits at the first equals sign only, so --sbatch=--partition=render gives the name
        // sbatch and the value --partition=render.
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        return true;
    }
    bool Value(std::string* error)
    {
        // An attached value wins, even an empty one as in --script=. Otherwise the next argument
        // is taken whatever it looks like, and i is left on it so that the caller's own increment
        // steps past it.
        if (has_value) return true;
        if (i + 1 >= args.size()) {
            *error = "--" + name + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    }
};

// The job as the tasks and the join see it.
struct Job {
    ChunkPlan plan;
    std::string output;     // as given
    std::string chunks;     // the chunk folder beside it
    std::string extension;  // a video chunk's, or ".done" for a sequence's markers
    bool video = false;
    Pattern pattern;  // sequences
};

// Works out the names and the kind of output that RunSlurm and RunJoin must agree on. Both call it
// with the same output and plan, so the join looks for the very files the script told the tasks to
// write.
bool DescribeJob(const std::string& output, const ChunkPlan& plan, Job* job, std::string* error)
{
    job->plan = plan;
    // As given: the script enters the folder it was written in, and a
    // folder name may hold a '%' that is no frame number.
    job->output = output;
    job->chunks = ChunkFolderFor(job->output);
    std::string why;
    job->pattern = ParsePattern(job->output, &why);
    if (!why.empty()) {
        *error = why;
        return false;
    }
    const std::string ext = ExtensionOf(job->output);
    // A frame number pattern decides before the extension does: a numbered name is a sequence even
    // when its extension is a video one.
    job->video = IsVideoOutputExtension(ext) && !job->pattern.valid;
    job->extension = job->video ? ext : ".done";
    // One frame may go to a plain image name, since nothing else would be written over it. With
    // more frames each needs a name of its own.
    if (!job->video && !job->pattern.valid && plan.first != plan.last) {
        *error = "writing frames " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                 " needs a frame number in the output name, such as out.%04d" + ext;
        return false;
    }
    return true;
}

std::string FramePath(const Job& job, int64_t number)
{
    // Without a pattern the number is ignored, which suits the single-frame job that DescribeJob
    // lets through.
    return job.pattern.valid ? job.pattern.Format(number) : job.output;
}

bool ChunkDone(const Job& job, int64_t i)
{
    // For a video this is the rendered chunk itself; for a sequence it is the empty marker that
    // the script creates after its render succeeds.
    return Exists((fs::path(job.chunks) / ChunkFileName(job.plan, i, job.extension)).string());
}

// Whether every frame of the output is in place with no chunk folder left:
// the job has nothing more to do.
bool Complete(const Job& job)
{
    // A chunk folder still in place means the join has not finished its work, so the job is not
    // complete even if the output exists, for instance as an older file about to be overwritten.
    if (Exists(job.chunks)) return false;
    if (job.video) return Exists(job.output);
    // A still image without a pattern has a single frame number here, so this loop checks just the
    // output file.
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        if (!Exists(FramePath(job, n))) return false;
    }
    return true;
}

// Removes what a task of this job may have left behind when it was stopped:
// the render's hidden temporaries ("." name ".quorvel-tmp-" digits extension)
// of this job's chunk files or output frames.
void RemoveLeftovers(const Job& job)
{
    // The names are collected first so that each folder is listed only once, however many chunks
    // or frames the job has.
    std::map<std::string, std::string> kinds;  // ".name.quorvel-tmp-" -> extension
    std::set<std::string> folders;
    auto add = [&](const fs::path& p) {
        // The chunk file frames-000000-000011.mkv is stored as the key
        // ".frames-000000-000011.quorvel-tmp-" with the extension ".mkv". Both parts must match
        // before a file is removed, which keeps other jobs' temporaries in the same folder out of
        // reach.
        kinds["." + p.stem().string() + ".quorvel-tmp-"] = p.extension().string();
        // A bare file name has an empty parent path, which cannot be listed, so the current folder
        // is named instead.
        folders.insert(p.has_parent_path() ? p.parent_path().string() : ".");
    };
    if (job.video) {
        for (int64_t i = 0; i < job.plan.Count(); ++i) {
            add(fs::path(job.chunks) / ChunkFileName(job.plan, i, job.extension));
        }
    } else {
        for (int64_t n = job.plan.first; n <= job.plan.last; ++n) add(FramePath(job, n));
    }
    const std::string tag = ".quorvel-tmp-";
    for (const std::string& folder : folders) {
        std::error_code ec;
        // The error code forms keep a missing or unreadable folder from throwing; the loop simply
        // ends and the next folder is tried.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const size_t at = name.find(tag);
            if (at == std::string::npos) continue;
            const auto kind = kinds.find(name.substr(0, at + tag.size()));
            if (kind == kinds.end()) continue;
            const std::string rest = name.substr(at + tag.size());
            const size_t digits = rest.find_first_not_of("0123456789");
            // Needs at least one digit followed by exactly the expected extension. In
            // ".frames-000000-000011.quorvel-tmp-123.mkv" the rest is "123.mkv", the digits end at
            // 3 and ".mkv" is compared. A name that ends in digits is passed over.
            if (digits == 0 || digits == std::string::npos || rest.substr(digits) != kind->second) {
                continue;
            }
            // Kept apart from the iterator's error code, so a file that cannot be removed does not
            // end the scan.
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

// Reads a whole small file; false when it cannot.
bool ReadText(const std::string& path, std::string* text)
{
    // Binary mode keeps the bytes as they are, which matters because RunSlurm compares an existing
    // script with its new text exactly.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

// Writes `text` as a new file `path`, never replacing one: written under a
// temporary name, then linked into place (which fails when `path` exists).
bool WriteNewFile(const std::string& path, const std::string& text, std::string* error)
{
    const std::string temporary = TemporaryNameFor(path, NewTemporarySerials(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, since the last buffered bytes may be written only now and a
        // full disk would show up here.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            *error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
#if defined(_WIN32)
    // Windows' rename refuses to replace an existing file.
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        *error = "cannot write " + path;
        return false;
    }
    return true;
#else
    ::chmod(temporary.c_str(), 0755);
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Saved at once, because removing the temporary may change errno before the message is built.
    const int why = errno;
    // Needed on both outcomes. After a successful link the file has two names and this drops the
    // temporary one; after a failure it removes the unused file.
    fs::remove(temporary, ec);
    if (linked != 0) {
        *error = "cannot write " + path + ": " + std::strerror(why);
        return false;
    }
    return true;
#endif
}

std::string ExecutablePath()
{
    std::error_code ec;
    // Linux offers the running program under this path, and canonical resolves it to the real file
    // so that the tasks run the same program. Where it cannot be resolved, the bare name is left
    // to the shell's PATH.
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string("quorvel") : self.string();
}

// Runs `argv` and waits; the exit status, or 1 when it could not run.
int Run(const std::vector<std::string>& args)
{
#if defined(_WIN32)
    PrintError("cannot run " + args[0] + " here: submitting needs a Slurm client");
    return 1;
#else
    std::vector<char*> argv;
    // posix_spawnp asks for non-const pointers but does not change the strings. They point into
    // args, which therefore has to stay alive until the call is over, and the list must end with a
    // null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Returns an error number directly instead of setting errno, so any value but zero means that
    // no child was started. The p form looks the program up in PATH.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        PrintError("cannot run " + args[0]);
        return 1;
    }
    int status = 0;
    // A signal may interrupt the wait while the child is still running; only that case is tried
    // again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    // A child ended by a signal has no exit status of its own and is reported as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#endif
}

// Follows the variables RunSlurm writes. Without arguments it submits: join --missing names the
// chunk indices, sbatch runs this script as an array with "task", and a job with "join" follows.
// The afterany dependency starts the join even when tasks failed, so that it can report the
// missing frames. A task computes its range from its array index: with first=1, size=12 and
// last=30, index 2 starts at 25 and its end, 36, is cut to 30. A sequence task creates its marker
// only after a successful render.
const char kScriptBody[] = R"SCRIPT(
cd -- "$workdir" || exit 1

# Chunk $1's frames into $from and $to, the file that marks it done into $target.
chunk() {
    from=$((first + $1 * size))
    to=$((from + size - 1))
    if [ "$to" -gt "$last" ]; then to=$last; fi
    target=$(printf '%s/frames-%06d-%06d%s' "$chunks" "$from" "$to" "$chunk_extension")
}

case "${1-submit}" in
task)
    if [ -z "${SLURM_ARRAY_TASK_ID-}" ]; then
        echo "quorvel: 'task' runs inside the job array; run this script without arguments" >&2
        exit 2
    fi
    chunk "$SLURM_ARRAY_TASK_ID"
    if [ -e "$target" ]; then
        echo "frames $from-$to are already rendered"
        exit 0
    fi
    if [ "$video" = 1 ]; then
        exec "$quorvel" render "${render_options[@]}" --frames "$from-$to" -- "$input" "$target"
    fi
    # Frames of this range already there come from an earlier try of it
    # (the job refused to start over existing frames without --overwrite).
    "$quorvel" render "${render_options[@]}" --overwrite --frames "$from-$to" -- "$input" "$output" ||
        exit
    : > "$target"
    ;;
join)
    exec "$quorvel" join "${join_options[@]}" -- "$output"
    ;;
submit)
    if [ -n "${SLURM_JOB_ID-}" ]; then
        echo "quorvel: run this script with bash; it submits its own jobs" >&2
        exit 2
    fi
    if [ "${2-}" = all ]; then
        missing=0-$((count - 1))
    else
        missing=$("$quorvel" join --missing "${join_options[@]}" -- "$output")
        case $? in
        0) ;;
        3) echo "$output is complete: nothing to submit"; exit 0 ;;
        *) exit 1 ;;
        esac
    fi
    mkdir -p -- "$logs" "$chunks" || exit 1
    after=()
    if [ -n "$missing" ]; then
        array=$(sbatch --parsable --array="$missing$throttle" --output="$log_pattern/task-%A_%a.log" \
            "${sbatch_options[@]}" -- "$script" task) || exit 1
        array=${array%%;*}
        after=(--dependency="afterany:$array")
        echo "submitted job array $array: chunks $missing of 0-$((count - 1))"
    fi
    join=$(sbatch --parsable "${after[@]}" --cpus-per-task=1 --mem=512M \
        --output="$log_pattern/join-%j.log" "${sbatch_options[@]}" -- "$script" join) || exit 1
    echo "submitted join job ${join%%;*}"
    echo "logs: $logs"
    ;;
*)
    echo "usage: bash $script (submits the chunks not yet rendered, then the join)" >&2
    exit 2
    ;;
esac
)SCRIPT";

// Each item is quoted, so spaces and wildcards survive and "${name[@]}" gives back exactly these
// arguments. An empty list becomes (), which expands to no argument at all.
std::string BashArray(const std::vector<std::string>& items)
{
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? " " : "") + ShellQuote(items[i]);
    }
    return out + ")";
}

void SlurmUsage(FILE* to)
{
    std::fputs(
        "usage: quorvel slurm INPUT OUTPUT [render options] --chunk N [--script FILE] [--submit]\n"
        "                     [--log-dir DIR] [--max-tasks N] [--sbatch ARG]...\n",
        to);
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

void PrintClusterOptions(FILE* to)
{
    std::fputs(
        "slurm options (INPUT and OUTPUT first, then render's options and these):\n"
        "  --chunk N             frames per task of the job array\n"
        "  --script FILE         the batch script to write (default: OUTPUT.slurm)\n"
        "  --submit              submit it with sbatch (or later: bash FILE)\n"
        "  --log-dir DIR         the tasks' logs (default: FILE.logs)\n"
        "  --max-tasks N         at most N tasks running at once\n"
        "  --sbatch ARG          one more sbatch argument for every job, such as\n"
        "                        --sbatch=--partition=render (repeat as needed)\n"
        "join (the job's last step): quorvel join --frames A-B --chunk N [--missing]\n"
        "  [--overwrite] [--quiet] [--script FILE] -- OUTPUT\n",
        to);
}

// Checks in the submitting process what would otherwise fail in every task, then writes the script
// and, with --submit, runs it. Bad arguments give 2, other failures 1, and after a submission the
// status is that of the script.
int RunSlurm(const std::vector<std::string>& args)
{
    std::string error;
    int64_t chunk = 0, max_tasks = 0;
    std::string script, log_dir;
    bool submit = false;
    std::vector<std::string> sbatch_options, render_args;
    OptionReader r(args);
    for (; r.i < args.size(); ++r.i) {
        // The first two arguments are INPUT and OUTPUT even when they begin with dashes, so
        // options are read from the third on.
        if (r.i >= 2 && r.Option()) {
            if (r.name == "chunk" || r.name == "script" || r.name == "log-dir" ||
                r.name == "sbatch" || r.name == "max-tasks") {
                // Leaving the loop with error set is how all argument failures reach the one
                // report below.
                if (!r.Value(&error)) break;
                if (r.name == "max-tasks" && !ParseCount(r.value, 1, INT32_MAX, &max_tasks)) {
                    error = "malformed value '" + r.value + "' for --max-tasks (a number of tasks)";
                    break;
                }
                if (r.name == "chunk" && !ParseCount(r.value, 1, INT32_MAX, &chunk)) {
                    error = "malformed value '" + r.value + "' for --chunk (a number of frames)";
                    break;
                }
                if (r.name == "script") script = r.value;
                if (r.name == "log-dir") log_dir = r.value;
                if (r.name == "sbatch") sbatch_options.push_back(r.value);
                continue;
            }
            if (r.name == "submit") {
                submit = true;
                continue;
            }
        }
        if (args[r.i] == "--help" || args[r.i] == "-h") {
            SlurmUsage(stdout);
            PrintClusterOptions(stdout);
            std::puts("and the options of render ('quorvel --help')");
            return 0;
        }
        // Whatever is not an option of slurm is kept word for word, to be checked by the render
        // option parser and then passed on to the tasks.
        render_args.push_back(args[r.i]);
    }
    if (error.empty() && render_args.size() < 2) {
        error = "slurm needs an INPUT and an OUTPUT first";
    }
    // ParseCount refuses 0 for --chunk, so a zero here can only mean that the option was not
    // given.
    if (error.empty() && chunk == 0) error = "slurm needs --chunk N, the frames per task";
    RenderOptions o;
    if (error.empty()) {
        const std::vector<std::string> options(render_args.begin() + 2, render_args.end());
        std::vector<std::string> positional;
        for (const std::string& a : options) {
            if (a == "--") error = "slurm takes INPUT and OUTPUT first and no '--'";
        }
        // Parsed here to refuse bad options early and to learn the values needed below. The script
        // gets the original arguments, not a text rebuilt from these values.
        if (error.empty() && ParseRenderOptions(options, &o, &positional, &error) &&
            !positional.empty()) {
            error = "unexpected argument '" + positional[0] + "' (INPUT and OUTPUT come first)";
        }
    }
    if (!error.empty()) {
        PrintError(error);
        SlurmUsage(stderr);
        return 2;
    }
    o.input = render_args[0];
    o.output = render_args[1];
    if (log_dir.find('\\') != std::string::npos || script.find('\\') != std::string::npos) {
        // Slurm turns off its file name patterns for names with a backslash.
        PrintError("the script and log folder names may not hold a backslash");
        return 2;
    }

    // ---- The clip and the frames ----
    std::unique_ptr<FrameReader> reader = OpenReader(o.input, o.fps, &error);
    if (!reader) {
        PrintError(error);
        return 1;
    }
    const ClipInfo clip = reader->info();
    // The clip's description was copied above, so the reader can be released before the effect
    // module is loaded.
    reader.reset();
    ChunkPlan plan;
    plan.size = chunk;
    plan.first = clip.first_number;
    // The last frame is inclusive: a clip numbered from 1 with 240 frames ends at 240. The sum is
    // made in 64 bits.
    plan.last = int64_t{clip.first_number} + clip.frame_count - 1;
    if (o.has_frames) {
        if (o.frames_from < plan.first || o.frames_to > plan.last) {
            PrintError("frames " + std::to_string(o.frames_from) + "-" +
                       std::to_string(o.frames_to) + " are outside the clip (frames " +
                       std::to_string(plan.first) + "-" + std::to_string(plan.last) + ")");
            return 1;
        }
        plan.first = o.frames_from;
        plan.last = o.frames_to;
    }
    Job job;
    if (!DescribeJob(o.output, plan, &job, &error)) {
        PrintError(error);
        return 1;
    }
    // The clip's own rate comes first; --fps counts only when the clip does not know its rate.
    const Rate rate = clip.rate_known ? clip.rate : o.fps;
    // Any depth other than 8, 16 or 32 means none was chosen, and the clip's native depth is used.
    const ohost::Depth depth = o.depth == 8    ? ohost::Depth::k8
                               : o.depth == 16 ? ohost::Depth::k16
                               : o.depth == 32 ? ohost::Depth::kFloat
                                               : clip.native_depth;
    {
        // The output as a render would open it: refuses what the tasks
        // would refuse (extension, folder, odd sizes for H.264...).
        OutputInfo info;
        info.width = clip.width;
        info.height = clip.height;
        info.depth = depth;
        info.rate = rate;
        info.first_number = static_cast<A_long>(plan.first);
        info.frame_count = static_cast<A_long>(plan.last - plan.first + 1);
        // Only success or failure matters here; the result is not kept, and the frames themselves
        // are written by the tasks.
        if (!OpenWriter(o.output, info, &error)) {
            PrintError(error);
            return 1;
        }
    }

    // ---- Memory per task, from the frames a render holds ----
    std::string module_path = o.module.empty() ? ohost::DefaultModulePath() : o.module;
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(module_path, &error);
    if (!module) {
        PrintError(error);
        return 1;
    }
    ohost::Host host(module->effect_main());
    // The parameter definitions read below come from the second command, which has to follow the
    // global setup. A nonzero result from either is an error.
    if (host.Send(PF_Cmd_GLOBAL_SETUP) || host.Send(PF_Cmd_PARAMS_SETUP)) {
        PrintError("the effect failed to set up");
        return 1;
    }
    const std::vector<PF_ParamDef> defs = host.ParamDefs();
    // The values sit in a union, so the types of the two entries are checked before u.sd and
    // u.fs_d are read; another type would make those fields meaningless.
    if (defs.size() < 4 || defs[0].param_type != PF_Param_SLIDER ||
        defs[3].param_type != PF_Param_FLOAT_SLIDER) {
        PrintError("the module's parameters are not the expected ones");
        return 1;
    }
    double delay = defs[0].u.sd.value, fps_override = defs[3].u.fs_d.value;
    // Controls are counted from 1 and definitions from 0, so control 1 is defs[0] and control 4 is
    // defs[3]. A value given on the command line replaces the module's default.
    if (o.controls.count(1)) delay = std::strtod(o.controls[1].c_str(), nullptr);
    if (o.controls.count(4)) fps_override = std::strtod(o.controls[4].c_str(), nullptr);
    A_long back = 0, ahead = 0;
    // Yields how many input frames before and after the current one a render needs; both counts go
    // straight into the memory estimate.
    SourceWindow(delay, fps_override, defs[0], defs[3], TimeBaseFor(rate), &back, &ahead);
    host.Send(PF_Cmd_GLOBAL_SETDOWN);
    // Without --threads a render takes every core of its node; the tasks are
    // given a fixed number instead, so the memory request holds.
    const int threads = o.threads > 0 ? o.threads : 4;
    const int64_t memory = RenderMemoryMiB(clip.width, clip.height, depth, threads, back, ahead);

    // ---- The script ----
    if (script.empty()) script = o.output + ".slurm";
    // The script hands its own path to sbatch after changing folder, and Slurm runs a copy of it,
    // so neither a relative name nor $0 would do.
    script = Absolute(script);
    if (log_dir.empty()) log_dir = script + ".logs";
    log_dir = Absolute(log_dir);
    std::vector<std::string> render_options(render_args.begin() + 2, render_args.end());
    // Makes the tasks use the same thread count that --cpus-per-task and the memory figure are
    // based on. A count given by the user is already among the options.
    if (o.threads == 0) render_options.push_back("--threads=" + std::to_string(threads));
    // The join has no access to the clip, so it is given the range and chunk size from which it
    // rebuilds the same plan.
    std::vector<std::string> join_options = {
        "--frames", std::to_string(plan.first) + "-" + std::to_string(plan.last), "--chunk",
        std::to_string(plan.size)};
    join_options.push_back("--script=" + script);
    if (o.overwrite) join_options.push_back("--overwrite");
    if (o.quiet) join_options.push_back("--quiet");

    std::error_code ec;
    // INPUT and OUTPUT are written as given, possibly relative, so the script enters this folder
    // before it uses them.
    const std::string workdir = fs::current_path(ec).string();
    std::string text = "#!/bin/bash\n";
    text += "# Written by quorvel slurm: frames " + std::to_string(plan.first) + "-" +
            std::to_string(plan.last) + " in " + std::to_string(plan.Count()) + " chunk" +
            (plan.Count() == 1 ? "" : "s") + " of " + std::to_string(plan.size) + ".\n";
    text +=
        "# Run it with bash to submit the chunks not rendered yet and the join that\n"
        "# follows them; run it again after a failure to render only what is missing.\n";
    // Slurm stops reading #SBATCH lines at the first command, so these must stay above the
    // assignments. They set the request of the array tasks; the join's sbatch call overrides CPUs
    // and memory on its command line, which takes precedence.
    text += "#SBATCH --job-name=quorvel\n";
    text += "#SBATCH --cpus-per-task=" + std::to_string(threads) + "\n";
    text += "#SBATCH --mem=" + std::to_string(memory) + "M\n";
    text += "\nscript=" + ShellQuote(script) + "\n";
    text += "workdir=" + ShellQuote(workdir) + "\n";
    text += "quorvel=" + ShellQuote(ExecutablePath()) + "\n";
    text += "input=" + ShellQuote(o.input) + "\n";
    text += "output=" + ShellQuote(job.output) + "\n";
    text += "chunks=" + ShellQuote(job.chunks) + "\n";
    text += "chunk_extension=" + ShellQuote(job.extension) + "\n";
    text += std::string("video=") + (job.video ? "1" : "0") + "\n";
    text += "logs=" + ShellQuote(log_dir) + "\n";
    text += "log_pattern=" + ShellQuote(SlurmLiteral(log_dir)) + "\n";
    text += "first=" + std::to_string(plan.first) + " last=" + std::to_string(plan.last) +
            " size=" + std::to_string(plan.size) + " count=" + std::to_string(plan.Count()) + "\n";
    // Appended to the array indices in Slurm's own notation: indices 0-9 with at most 4 tasks at
    // once become 0-9%4. Without a limit it is empty.
    text += "throttle=" + (max_tasks ? "%" + std::to_string(max_tasks) : std::string()) + "\n";
    text += "render_options=" + BashArray(render_options) + "\n";
    text += "join_options=" + BashArray(join_options) + "\n";
    text += "sbatch_options=" + BashArray(sbatch_options) + "\n";
    text += kScriptBody;

    // The same command again finds its own script: a resubmission.
    std::string existing;
    // The whole text has to match. A different option, range, folder or memory figure makes it
    // another job's script, which is refused below instead of being replaced.
    const bool again = Exists(script) && ReadText(script, &existing) && existing == text;
    // These checks apply to a new job only. When its own script is found again, the chunk folder
    // and some of the outputs are expected to exist already.
    if (!again) {
        if (Exists(script)) {
            PrintError(script + " already exists (another job's script; choose another --script)");
            return 1;
        }
        if (Exists(job.chunks)) {
            PrintError(job.chunks +
                       " holds the chunks of an earlier job: submit its script again, "
                       "or remove the folder");
            return 1;
        }
        for (int64_t n = plan.first; n <= plan.last; ++n) {
            // A video has one output file, so the loop checks it once and leaves at the break
            // below; a sequence checks the name of each frame.
            const std::string target = job.video ? job.output : FramePath(job, n);
            if (Exists(target)) {
                if (!o.overwrite) {
                    PrintError(target + " already exists (add --overwrite to replace it)");
                    return 1;
                }
                for (const std::string& file : clip.files) {
                    // Compares the files themselves and not their names, so an input reached
                    // through a link or another spelling is found too. This runs even with
                    // --overwrite, since replacing an input would destroy what later tasks still
                    // have to read.
                    if (fs::equivalent(target, file, ec)) {
                        PrintError("the output " + target +
                                   " is an input file; choose another name");
                        return 1;
                    }
                }
            }
            if (job.video) break;
        }
        // The script comes before the chunk folder: creating it fails if the name has been taken
        // since the check above, and then no folder is left behind.
        if (!WriteNewFile(script, text, &error)) {
            PrintError(error);
            return 1;
        }
        if (!fs::create_directory(job.chunks, ec)) {
            PrintError("cannot create " + job.chunks + ": " + ec.message());
            return 1;
        }
    }
    if (!o.quiet) {
        std::printf(
            "%s %s: frames %lld-%lld in %lld chunk%s of %lld, %lld MiB and %d CPU%s a task\n",
            again ? "already written:" : "wrote", script.c_str(),
            static_cast<long long>(plan.first), static_cast<long long>(plan.last),
            static_cast<long long>(plan.Count()), plan.Count() == 1 ? "" : "s",
            static_cast<long long>(plan.size), static_cast<long long>(memory), threads,
            threads == 1 ? "" : "s");
        // The child writes to the same output. Without the flush, a redirected output could show
        // this line after the script's own messages.
        std::fflush(stdout);
    }
    if (!submit) {
        if (!o.quiet) std::printf("submit with: bash %s\n", ShellQuote(script).c_str());
        return 0;
    }
    // A new job renders every chunk, whatever files --overwrite will replace.
    std::vector<std::string> command = {"bash", script, "submit"};
    // For a resubmission the argument is left out, and the script asks join --missing which chunks
    // to run.
    if (!again) command.push_back("all");
    return Run(command);
}

// Serves both the final join job and the script's query for missing chunks. It returns 0 on
// success, 1 when the output cannot be completed, 2 for bad arguments, and 3 when --missing finds
// nothing left to do; the script tests for that 3, so it must not change alone.
int RunJoin(const std::vector<std::string>& args)
{
    std::string error, output, script;
    ChunkPlan plan;
    bool have_frames = false, missing_only = false, overwrite = false, quiet = false;
    // Replaces the default of 1, so that a zero after the loop shows that --chunk was not given.
    // That check must come before Count, which divides by the size.
    plan.size = 0;
    OptionReader r(args);
    for (; r.i < args.size(); ++r.i) {
        if (args[r.i] == "--") {
            // Exactly one argument may follow "--", and it is taken as it stands, so an output
            // name may begin with a dash.
            if (r.i + 2 != args.size()) {
                error = "join takes one OUTPUT";
                break;
            }
            output = args[r.i + 1];
            break;
        }
        if (!r.Option()) {
            error = "unexpected argument '" + args[r.i] + "' (OUTPUT comes after --)";
            break;
        }
        if (r.name == "missing") {
            missing_only = true;
        } else if (r.name == "overwrite") {
            overwrite = true;
        } else if (r.name == "quiet") {
            quiet = true;
        } else if (r.name == "script") {
            if (!r.Value(&error)) break;
            script = r.value;
        } else if (r.name == "frames") {
            if (!r.Value(&error)) break;
            if (!ParseRange(r.value, &plan.first, &plan.last)) {
                error = "malformed value '" + r.value + "' for --frames (FIRST-LAST)";
                break;
            }
            have_frames = true;
        } else if (r.name == "chunk") {
            if (!r.Value(&error)) break;
            if (!ParseCount(r.value, 1, INT32_MAX, &plan.size)) {
                error = "malformed value '" + r.value + "' for --chunk";
                break;
            }
        } else {
            error = "unknown option '" + args[r.i] + "' for join";
            break;
        }
    }
    if (error.empty() && (output.empty() || !have_frames || plan.size == 0)) {
        error = "join needs --frames A-B, --chunk N and -- OUTPUT";
    }
    Job job;
    if (error.empty()) DescribeJob(output, plan, &job, &error);
    if (!error.empty()) {
        PrintError(error);
        return 2;
    }

    // Asked before looking for chunks: a finished join has removed the folder, so running it again
    // reports a complete output and not a missing folder.
    if (Complete(job)) {
        if (missing_only) return 3;
        if (!quiet) std::printf("%s is complete\n", job.output.c_str());
        return 0;
    }
    std::vector<std::pair<int64_t, int64_t>> missing;
    // The same gaps are kept twice: as frame ranges for the error message and as runs of chunk
    // indices for the job array.
    std::vector<std::pair<int64_t, int64_t>> indices;  // runs, as sbatch --array takes them
    for (int64_t i = 0; i < plan.Count(); ++i) {
        if (ChunkDone(job, i)) continue;
        missing.emplace_back(plan.From(i), plan.To(i));
        // Chunks are visited in order, so a missing one either extends the last run or starts a
        // new one. With chunks 0, 1 and 3 missing the runs are 0-1 and 3, printed as "0-1,3".
        if (!indices.empty() && indices.back().second == i - 1) {
            indices.back().second = i;
        } else {
            indices.emplace_back(i, i);
        }
    }
    if (missing_only) {
        std::string list;
        for (const auto& [a, b] : indices) {
            list += (list.empty() ? "" : ",") + std::to_string(a);
            if (b != a) list += "-" + std::to_string(b);
        }
        // When every chunk is done but not yet joined, the line is empty and the status still 0.
        // The script then skips the array and submits the join alone.
        std::printf("%s\n", list.c_str());
        return 0;
    }
    if (!Exists(job.chunks)) {
        PrintError("no chunks to join: " + job.chunks + " does not exist");
        return 1;
    }
    // All chunks must be present before anything is assembled. Failing here leaves the finished
    // ones in place for the next submission.
    if (!missing.empty()) {
        PrintError("frames " + RangesText(missing) + " of " + std::to_string(plan.first) + "-" +
                   std::to_string(plan.last) +
                   " are missing: their tasks failed or did not run; submit the job again (" +
                   (script.empty() ? std::string("quorvel slurm") : "bash " + ShellQuote(script)) +
                   ") to render only those");
        return 1;
    }

    // Listed in frame order, the order in which a video has to be put together. For a sequence
    // these are the marker files, needed only for the removal at the end.
    std::vector<std::string> chunk_files;
    for (int64_t i = 0; i < plan.Count(); ++i) {
        chunk_files.push_back(
            (fs::path(job.chunks) / ChunkFileName(plan, i, job.extension)).string());
    }
    if (job.video) {
#ifdef QUORVEL_HAVE_FFMPEG
        // A failed join returns before the clean-up below, so the chunks remain and the join can
        // be run again without rendering.
        if (!JoinVideoChunks(chunk_files, job.output, overwrite, &error)) {
            PrintError(error);
            return 1;
        }
#else
        (void)overwrite;
        PrintError("cannot join " + job.output +
                   ": this build has no video (built without FFmpeg)");
        return 1;
#endif
    } else {
        // The tasks wrote the frames in place; check nobody took one away.
        std::vector<std::pair<int64_t, int64_t>> gone;
        for (int64_t n = plan.first; n <= plan.last; ++n) {
            // Single frames are enough here, since RangesText merges neighbours: 5, 6 and 9 are
            // reported as "5-6, 9".
            if (!Exists(FramePath(job, n))) gone.emplace_back(n, n);
        }
        if (!gone.empty()) {
            PrintError("frames " + RangesText(gone) + " of " + job.output +
                       " are missing although their tasks finished");
            return 1;
        }
    }
    // Done: the chunks (or markers) and whatever stopped tasks left go.
    RemoveLeftovers(job);
    std::error_code ec;
    for (const std::string& file : chunk_files) fs::remove(file, ec);
    // Removes a folder only when it is empty, so a file that does not belong to the job is kept.
    // That leads to a warning and not a failure, since the output is already finished. The result
    // of this call replaces any error left by the removals above.
    fs::remove(job.chunks, ec);
    if (ec) {
        std::fprintf(stderr, "quorvel: warning: %s is not empty; left in place\n",
                     job.chunks.c_str());
    }
    if (!quiet) {
        std::printf("%s %s: frames %lld-%lld from %lld chunk%s\n", job.video ? "joined" : "checked",
                    job.output.c_str(), static_cast<long long>(plan.first),
                    static_cast<long long>(plan.last), static_cast<long long>(plan.Count()),
                    plan.Count() == 1 ? "" : "s");
    }
    return 0;
}
