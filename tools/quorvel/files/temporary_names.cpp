#include "tools/quorvel/files/temporary_names.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#define QUORVEL_GETPID _getpid
#else
#include <unistd.h>
#define QUORVEL_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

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

// The temporary's file name for a file named `name` (UTF-8) with `tag`:
// as much of the name as fits before the tag, cut between characters.
std::string HiddenName(const std::string& name, const std::string& tag)
{
    size_t keep = name.size() > tag.size() + 1 ? name.size() - tag.size() - 1 : 0;
    if (name.size() < 16) keep = std::min(name.size(), 16 - std::min<size_t>(16, tag.size() + 1));
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + tag;
}

}  // namespace

std::string ProcessTag()
{
    return Base36(static_cast<uint64_t>(QUORVEL_GETPID()));
}

std::string TemporaryNameFor(const std::string& path, uint64_t serial)
{
    return TemporaryNameFor(path, ProcessTag(), serial);
}

std::string TemporaryNameFor(const std::string& path, const std::string& tag, uint64_t serial)
{
    // Names are UTF-8 bytes on every system (a Windows code page would
    // change their length); the cut counts those bytes.
    const fs::path p = fs::u8path(path);
    const std::string suffix = "~" + tag + "." + Base36(serial);
    return (p.parent_path() / fs::u8path(HiddenName(p.filename().u8string(), suffix))).u8string();
}

uint64_t NewTemporarySerials(uint64_t count)
{
    return g_next_serial.fetch_add(count);
}

}  // namespace quorvel
