/*
 * Builds one bash script that plays three parts: run by hand it submits a job array and a join
 * job, and Slurm then runs the same script with task or join as its argument. ScriptText writes
 * sbatch directives and shell variables from the job's values, then appends a fixed body that
 * reads those variables, so a variable renamed in one must be renamed in the other. Paths and
 * options pass through ShellQuote on the way. The file helpers read a whole file and write a new
 * one by way of a temporary name.
 */
#include "tools/quorvel/cluster/slurm_script.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/quorvel/files/temporary_names.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// With first=1, size=10 and last=25, chunk 2 starts at 21 and its end of 30 is cut to 25. For a
// frame sequence the marker is created only after render succeeds, so a failed chunk is not
// skipped next time; the bare exit passes on render's status. The join depends on afterany, so it
// starts once the array has ended even if tasks failed. sbatch --parsable may print "id;cluster",
// hence the cut at the semicolon. When join --missing succeeds but prints nothing, no array is
// submitted and the join has no dependency.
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

// Quotes each item by itself, so "a b" stays one argument. An empty list gives "()", which the
// body's "${name[@]}" expands to no arguments at all, not to an empty one.
std::string BashArray(const std::vector<std::string>& items)
{
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? " " : "") + ShellQuote(items[i]);
    }
    return out + ")";
}

}  // namespace

std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string SlurmLiteral(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        // Slurm reads % as the start of a field such as %j; doubled, it stands for itself, so a
        // folder "50%job" becomes "50%%job".
        if (c == '%') out += '%';
    }
    return out;
}

std::string ScriptText(const SlurmScript& s)
{
    const ChunkPlan& plan = s.job.plan;
    std::string text = "#!/bin/bash\n";
    text += "# Written by quorvel slurm: frames " + std::to_string(plan.first) + "-" +
            std::to_string(plan.last) + " in " + std::to_string(plan.Count()) + " chunk" +
            (plan.Count() == 1 ? "" : "s") + " of " + std::to_string(plan.size) + ".\n";
    text +=
        "# Run it with bash to submit the chunks not rendered yet and the join that\n"
        "# follows them; run it again after a failure to render only what is missing.\n";
    // sbatch stops looking for directives at the first command, so these lines must stay above the
    // variables. Options on sbatch's command line override them, which is how the join gets its
    // own CPU and memory request.
    text += "#SBATCH --job-name=quorvel\n";
    text += "#SBATCH --cpus-per-task=" + std::to_string(s.threads) + "\n";
    text += "#SBATCH --mem=" + std::to_string(s.memory_mib) + "M\n";
    text += "\nscript=" + ShellQuote(s.path) + "\n";
    text += "workdir=" + ShellQuote(s.workdir) + "\n";
    text += "quorvel=" + ShellQuote(s.executable) + "\n";
    text += "input=" + ShellQuote(s.input) + "\n";
    text += "output=" + ShellQuote(s.job.output) + "\n";
    text += "chunks=" + ShellQuote(s.job.chunks) + "\n";
    text += "chunk_extension=" + ShellQuote(s.job.extension) + "\n";
    text += std::string("video=") + (s.job.video ? "1" : "0") + "\n";
    text += "logs=" + ShellQuote(s.logs) + "\n";
    // Escaped for Slurm first, then for the shell. The body needs both forms: mkdir takes the
    // plain logs, sbatch's --output takes this one.
    text += "log_pattern=" + ShellQuote(SlurmLiteral(s.logs)) + "\n";
    text += "first=" + std::to_string(plan.first) + " last=" + std::to_string(plan.last) +
            " size=" + std::to_string(plan.size) + " count=" + std::to_string(plan.Count()) + "\n";
    // Appended directly to the array's indices: a limit of 8 makes --array=0-19%8, while 0 adds
    // nothing.
    text += "throttle=" + (s.max_tasks ? "%" + std::to_string(s.max_tasks) : std::string()) + "\n";
    text += "render_options=" + BashArray(s.render_options) + "\n";
    text += "join_options=" + BashArray(s.join_options) + "\n";
    text += "sbatch_options=" + BashArray(s.sbatch_options) + "\n";
    text += kScriptBody;
    return text;
}

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

bool WriteNewFile(const std::string& path, const std::string& text, std::string* error)
{
    const std::string temporary = TemporaryNameFor(path, NewTemporarySerials(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because buffered text may reach the disk only now and a full
        // disk would show up here.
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
    // Saved at once, since removing the temporary name may change errno before the message is
    // built.
    const int why = errno;
    fs::remove(temporary, ec);
    if (linked != 0) {
        *error = "cannot write " + path + ": " + std::strerror(why);
        return false;
    }
    return true;
#endif
}

}  // namespace quorvel
