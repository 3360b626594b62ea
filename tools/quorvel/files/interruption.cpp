#include "tools/quorvel/files/interruption.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

std::mutex g_mutex;            // held while a signal is taken in, and by LockUnlessInterrupted
std::atomic<int> g_signal{0};  // the first signal received
int g_spans = 0;               // open OwnFilesSpans, under g_mutex
std::string g_complete;        // the output already in place, under g_mutex

const char* SignalName(int sig)
{
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
        case SIGHUP: return "SIGHUP";
#endif
    }
    return "a signal";
}

#if defined(_WIN32)
void OnSignal(int sig)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
}
#endif

#if !defined(_WIN32)
void ignored_result(ssize_t) {}

int g_pipe[2] = {-1, -1};  // the handler writes each signal's number here

// What the command was started with, for the programs it starts; written
// once in WatchInterrupts, before any other thread exists.
sigset_t g_start_mask;
bool g_file_size_signal_default = false;

// Runs on whichever thread the signal lands on (libraries start threads of
// their own before main, with every signal open), so it only hands the
// number on to the watching thread.
void OnSignal(int sig)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &number, 1);
    (void)ignored;
    errno = saved;
}

void Watch(sigset_t set)
{
    // The one thread of ours that takes the signals.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    while (true) {
        unsigned char number = 0;
        const ssize_t got = read(g_pipe[0], &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return;
        std::lock_guard<std::mutex> lock(g_mutex);
        int none = 0;
        g_signal.compare_exchange_strong(none, number);
        if (g_spans == 0) {
            // Nothing of ours on disk: nothing to clean up, so no reason to wait.
            std::string line = "quorvel: " + InterruptText();
            if (!g_complete.empty()) line += " after " + g_complete + " was complete";
            line += "\n";
            ignored_result(write(STDERR_FILENO, line.data(), line.size()));
            _exit(128 + g_signal.load());
        }
    }
}
#endif

}  // namespace

void WatchInterrupts()
{
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    pthread_sigmask(SIG_SETMASK, nullptr, &g_start_mask);
    struct sigaction file_size {
    }, file_size_before{};
    file_size.sa_handler = SIG_IGN;
    sigemptyset(&file_size.sa_mask);
    sigaction(SIGXFSZ, &file_size, &file_size_before);
    g_file_size_signal_default = file_size_before.sa_handler != SIG_IGN;
    if (pipe(g_pipe) != 0) return;
    fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {
        }, before{};
        sigaction(sig, nullptr, &before);
        // A signal ignored by whoever started us (nohup, a shell's
        // background job) stays ignored.
        if (before.sa_handler == SIG_IGN) continue;
        now.sa_handler = OnSignal;
        sigemptyset(&now.sa_mask);
        now.sa_flags = SA_RESTART;
        sigaction(sig, &now, nullptr);
        sigaddset(&set, sig);
    }
    // Our other threads, started from here on, leave the signals to the
    // watching one.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
#endif
}

#if !defined(_WIN32)
void SetChildSignals(posix_spawnattr_t* attributes)
{
    short flags = POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigmask(attributes, &g_start_mask);
    if (g_file_size_signal_default) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(attributes, flags);
}
#endif

OwnFilesSpan::OwnFilesSpan()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_spans;
}

OwnFilesSpan::~OwnFilesSpan()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_spans;
}

int InterruptSignal()
{
    return g_signal.load();
}
bool Interrupted()
{
    return g_signal.load() != 0;
}
std::string InterruptText()
{
    return std::string("interrupted by ") + SignalName(g_signal.load());
}

void NoteComplete(const std::string& output)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_complete = output;
}

bool LockUnlessInterrupted()
{
    g_mutex.lock();
    if (g_signal.load() == 0) return true;
    g_mutex.unlock();
    return false;
}

void UnlockInterrupts()
{
    g_mutex.unlock();
}

void TestPoint(const char* name)
{
    static const char* const pause = std::getenv("QUORVEL_TEST_PAUSE");
    static const char* const dir = std::getenv("QUORVEL_TEST_DIR");
    if (!pause || !dir || std::strcmp(pause, name) != 0) return;
    const fs::path folder(dir);
    {
#if defined(_WIN32)
        const long pid = _getpid();
#else
        const long pid = static_cast<long>(getpid());
#endif
        std::ofstream(folder / "paused.part") << pid << "\n";
    }
    std::error_code ec;
    fs::rename(folder / "paused.part", folder / "paused", ec);
    for (int i = 0; i < 6000 && !fs::exists(folder / "resume", ec); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A test that signalled the command meanwhile wants it to go on only
    // once the signal has been taken in.
    std::string word;
    std::ifstream(folder / "resume") >> word;
    for (int i = 0; i < 6000 && word == "signalled" && !Interrupted(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvel
