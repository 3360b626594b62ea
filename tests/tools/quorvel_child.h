// quorvel started as a child process of the test, for what a shell cannot
// give: holding it still at a named moment of its run (the test hook
// QUORVEL_TEST_PAUSE), signalling or killing it there, a limit on the size
// of the files it writes, and its peak memory and time once it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_support.h"

namespace tool_tests {

struct ChildOptions {
    // The test hook's moment to hold still at ("" for none).
    std::string pause_at;
    // Tells apart the control folders of runs in one folder.
    std::string tag;
    // Bytes any file the command writes may reach (RLIMIT_FSIZE), or -1.
    int64_t file_size_limit = -1;
    // With a limit, whether the command starts with SIGXFSZ ignored, so
    // that a write past it fails with EFBIG as on a file system that
    // refuses it; false leaves the signal at its default, which ends a
    // program at such a write unless it sees to it itself, as `ulimit -f`
    // in a shell does.
    bool file_size_signal_ignored = true;
    // NAME=VALUE entries of the command's environment, in place of the
    // test's own of those names.
    std::vector<std::string> environment;
};

struct ChildResult : Result {
    bool killed = false;       // ended by a signal it did not handle
    bool timed_out = false;    // stopped by the test after its time ran out
    double seconds = 0;        // from start to end
    long peak_rss_kib = 0;     // its largest resident set (getrusage)
};

inline ChildOptions PauseAt(const std::string& moment, const std::string& tag = "")
{
    ChildOptions options;
    options.pause_at = moment;
    options.tag = tag;
    return options;
}

class QuorvelChild {
public:
    QuorvelChild(const std::vector<std::string>& args, const fs::path& folder,
                 const ChildOptions& options = {})
        : control_(folder.parent_path() / (folder.filename().string() + ".control" + options.tag)),
          start_(std::chrono::steady_clock::now())
    {
        fs::remove_all(control_);
        fs::create_directories(control_);
        // Everything the child needs is made here: between fork and exec it
        // may only make system calls (the test may run threads of its own).
        const std::string program = QuorvelPath();
        std::vector<std::string> arg_strings{program};
        arg_strings.insert(arg_strings.end(), args.begin(), args.end());
        std::vector<std::string> env_strings = options.environment;
        const auto replaced = [&](const std::string& entry) {
            for (const std::string& given : options.environment) {
                const size_t name = given.find('=') + 1;
                if (entry.compare(0, name, given, 0, name) == 0) return true;
            }
            return false;
        };
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("QUORVEL_TEST_", 0) != 0 && !replaced(entry)) {
                env_strings.push_back(entry);
            }
        }
        if (!options.pause_at.empty()) {
            env_strings.push_back("QUORVEL_TEST_PAUSE=" + options.pause_at);
            env_strings.push_back("QUORVEL_TEST_DIR=" + control_.string());
        }
        std::vector<char*> argv, envp;
        for (std::string& a : arg_strings) argv.push_back(a.data());
        for (std::string& e : env_strings) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string folder_name = folder.string(), out_name = (control_ / "out").string(),
                          err_name = (control_ / "err").string();
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || chdir(folder_name.c_str()) != 0) _exit(120);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (options.file_size_limit >= 0) {
                // An ignored signal stays ignored across exec.
                signal(SIGXFSZ, options.file_size_signal_ignored ? SIG_IGN : SIG_DFL);
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(122);
        }
    }
    ~QuorvelChild()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(control_, ec);
    }
    QuorvelChild(const QuorvelChild&) = delete;
    QuorvelChild& operator=(const QuorvelChild&) = delete;

    // True once the command holds still at its moment (false if it ended).
    bool WaitPaused()
    {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(control_ / "paused")) return true;
            if (Reap(WNOHANG)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // True once the command takes signals in (its handler for SIGINT is
    // installed); before that, loading its libraries, a signal ends it as
    // it ends any program, with nothing of it on disk yet.
    bool WaitWatching()
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 6000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string name;  // the test program's until the command starts
            std::ifstream(proc + "/comm") >> name;
            if (name != "quorvel") continue;
            std::ifstream in(proc + "/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1)))) {
                    return true;
                }
            }
        }
        return false;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // Signals the command, which goes on once it has taken the signal in.
    void SignalAndResume(int sig)
    {
        kill(pid_, sig);
        Say("signalled");
    }
    void Resume() { Say("go"); }

    // Waits for the end, at most `timeout_seconds` (then kills it).
    ChildResult Wait(int timeout_seconds = 120)
    {
        const auto deadline = start_ + std::chrono::seconds(timeout_seconds);
        while (!waited_ && !Reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                Reap(0);
                result_.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Bytes out = ReadFile((control_ / "out").string()),
                    err = ReadFile((control_ / "err").string());
        result_.out.assign(out.begin(), out.end());
        result_.err.assign(err.begin(), err.end());
        return result_;
    }

private:
    // The word appears whole: the command reads the file as soon as it
    // exists, and a word written after the file was made would be missed.
    void Say(const std::string& word)
    {
        std::ofstream(control_ / "resume.part") << word << "\n";
        std::filesystem::rename(control_ / "resume.part", control_ / "resume");
    }

    bool Reap(int flags)
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, flags, &usage) != pid_) return false;
        waited_ = true;
        result_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        result_.peak_rss_kib = usage.ru_maxrss;
        result_.killed = WIFSIGNALED(status);
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    fs::path control_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    bool waited_ = false;
    ChildResult result_;
};

// Runs quorvel in `folder` to its end.
inline ChildResult RunChild(const std::vector<std::string>& args, const fs::path& folder,
                            const ChildOptions& options = {}, int timeout_seconds = 120)
{
    QuorvelChild child(args, folder, options);
    return child.Wait(timeout_seconds);
}

}  // namespace tool_tests
