#include "tools/quorvel/cluster/slurm_client.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tools/quorvel/files/interruption.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace quorvel {

int RunProgram(const std::vector<std::string>& args, std::string* out, bool show_errors)
{
    if (out) out->clear();
#if defined(_WIN32)
    (void)args;
    (void)show_errors;
    return -1;
#else
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!show_errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (out) {
        if (pipe(pipe_ends) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetChildSignals(&attributes);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipe_ends[1]);
        if (spawned == 0) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                out->append(buffer, static_cast<size_t>(n));
            }
        }
        close(pipe_ends[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Reads a size as Slurm writes it, in MiB when it has no unit: "4G" gives 4096, and "1500K" gives
// 2, as kibibytes round up. Text with no leading digit or another unit, such as "1.5G", returns
// false and leaves `*mib` alone.
bool ParseMemoryMiB(const std::string& text, int64_t* mib)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 15) return false;
    const int64_t n = std::strtoll(text.substr(0, digits).c_str(), nullptr, 10);
    const std::string unit = text.substr(digits);
    if (unit.empty() || unit == "M" || unit == "m") {
        *mib = n;
    } else if (unit == "K" || unit == "k") {
        *mib = (n + 1023) / 1024;
    } else if (unit == "G" || unit == "g") {
        *mib = n * 1024;
    } else if (unit == "T" || unit == "t") {
        *mib = n * 1024 * 1024;
    } else {
        return false;
    }
    return true;
}

bool ReadSbatchArgs(const std::vector<std::string>& args, SbatchRequest* request,
                    std::string* error)
{
    *request = SbatchRequest();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--name=value", "--name value", "-xvalue" or "-x value".
        std::string name, value;
        bool has_value = false;
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                has_value = true;
            }
        } else if (a.size() >= 2 && a[0] == '-') {
            name = a.substr(1, 1);
            if (a.size() > 2) {
                value = a.substr(2);
                has_value = true;
            }
        }
        const bool partition = name == "partition" || name == "p";
        const bool cpus = name == "cpus-per-task" || name == "c";
        const bool memory = name == "mem", per_cpu = name == "mem-per-cpu";
        const bool dependency = name == "dependency" || name == "d";
        if (!partition && !cpus && !memory && !per_cpu && !dependency) {
            // An unknown option's separate value needs no special care: in "--time 60" the "60"
            // comes round next with an empty name and is passed on in its place.
            request->args.push_back(a);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = "the sbatch argument " + a + " needs a value";
                return false;
            }
            // Takes the next argument as the value and steps past it, so that it is not read as an
            // option itself.
            value = args[++i];
        }
        if (dependency) {
            request->dependencies.push_back(value);
            continue;  // merged with the join's own
        }
        // Passed on in the form it was given, one argument or two. Of a repeated option the last
        // value is noted, as sbatch itself does.
        request->args.push_back(a);
        if (!has_value) request->args.push_back(value);
        if (partition) request->partition = value;
        int64_t n = 0;
        if (cpus) {
            char* end = nullptr;
            n = std::strtoll(value.c_str(), &end, 10);
            // `*end` refuses trailing text such as "4x". A number too large for strtoll comes back
            // as its largest value and fails the upper limit.
            if (value.empty() || *end || n < 1 || n > 1 << 20) {
                *error = "malformed value '" + value + "' for sbatch's " + a;
                return false;
            }
            request->cpus = static_cast<int>(n);
        }
        if ((memory || per_cpu) && !ParseMemoryMiB(value, &n)) {
            *error = "malformed value '" + value + "' for sbatch's " + a;
            return false;
        }
        if (memory) request->memory_mib = n;
        if (per_cpu) request->memory_per_cpu_mib = n;
    }
    return true;
}

bool PartitionNodes(const std::string& partition, std::vector<NodeSize>* nodes, std::string* name)
{
    std::string out;
    if (RunProgram({"sinfo", "-h", "-N", "-o", "%P %c %m %t"}, &out) != 0) return false;
    nodes->clear();
    name->clear();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string part;
        NodeSize node;
        if (!(words >> part >> node.cpus >> node.memory_mib)) continue;
        words >> node.state;
        const bool is_default = !part.empty() && part.back() == '*';
        if (is_default) part.pop_back();
        bool wanted = partition.empty() ? is_default : false;
        if (!partition.empty()) {
            std::istringstream names(partition);
            std::string one;
            while (std::getline(names, one, ',')) wanted |= one == part;
        }
        if (!wanted) continue;
        *name = partition.empty() ? part : partition;
        nodes->push_back(node);
    }
    if (name->empty()) *name = partition;
    return true;
}

int64_t MaxArraySize()
{
    std::string out;
    if (RunProgram({"scontrol", "show", "config"}, &out) != 0) return 0;
    // "MaxArraySize            = 1001"
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, equals;
        int64_t value = 0;
        if (words >> name >> equals >> value && name == "MaxArraySize" && equals == "=" &&
            value > 0) {
            return value;
        }
    }
    return 0;
}

bool TakesJobs(const std::string& state)
{
    // sinfo's short states end in flags: '*' not responding, '~' powered
    // off (it is powered up for a job), '#' powering up, '%' powering down...
    if (state.find('*') != std::string::npos) return false;
    size_t end = 0;
    while (end < state.size() && std::isalpha(static_cast<unsigned char>(state[end]))) ++end;
    const std::string base = state.substr(0, end);
    for (const char* out : {"down", "drain", "drained", "drng", "draining", "fail", "failg",
                            "failing", "inval", "futr", "future"}) {
        if (base == out) return false;
    }
    return true;
}

// Returns the job's number, or "" when sbatch fails or prints no number first. Its error output is
// shown, so the user reads the reason from sbatch itself.
std::string Submit(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"sbatch", "--parsable"};
    command.insert(command.end(), args.begin(), args.end());
    std::string out;
    if (RunProgram(command, &out, true) != 0) return "";
    // "ID" or "ID;CLUSTER".
    const size_t end = out.find_first_not_of("0123456789");
    // "1234;east" gives "1234", and the newline after a plain number is cut the same way.
    return out.substr(0, end);
}

bool Cancel(const std::vector<std::string>& jobs)
{
    if (jobs.empty()) return true;
    std::vector<std::string> command = {"scancel", "--quiet"};
    command.insert(command.end(), jobs.begin(), jobs.end());
    std::string ignored;
    return RunProgram(command, &ignored) == 0;
}

bool EndedBadly(const std::string& state)
{
    for (const char* bad : {"BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL",
                            "OUT_OF_MEMORY", "PREEMPTED", "TIMEOUT"}) {
        if (state == bad) return true;
    }
    return false;
}

std::map<std::string, JobState> JobStates(const std::vector<std::string>& jobs)
{
    std::map<std::string, JobState> states;
    for (const std::string& job : jobs) {
        std::string out;
        // One job at a time: squeue refuses a whole list for one it has
        // forgotten. Fields split at '|', which none of them holds.
        if (RunProgram({"squeue", "-h", "-r", "--states=all", "-j", job, "-o", "%i|%T|%r|%E"},
                       &out) == 0 &&
            !out.empty()) {
            std::istringstream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string id;
                JobState s;
                std::getline(fields, id, '|');
                std::getline(fields, s.state, '|');
                std::getline(fields, s.reason, '|');
                std::getline(fields, s.dependency);
                if (id.empty() || s.state.empty()) continue;
                if (s.reason == "None" || s.reason == "(null)") s.reason.clear();
                if (s.dependency == "(null)") s.dependency.clear();
                states[id] = s;
            }
            continue;
        }
        if (RunProgram({"sacct", "-n", "-X", "-P", "-j", job, "-o", "JobID,State"}, &out) == 0) {
            std::istringstream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                const size_t bar = line.find('|');
                if (bar == std::string::npos) continue;
                // "CANCELLED by 0": the first word.
                const std::string state = line.substr(bar + 1);
                states[line.substr(0, bar)].state = state.substr(0, state.find(' '));
            }
        }
    }
    return states;
}

}  // namespace quorvel
