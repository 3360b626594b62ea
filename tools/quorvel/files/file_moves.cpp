/*
 * Renames a file but refuses when the target name is taken, reporting 0 or an errno value on
 * either platform branch.
 */
#include "tools/quorvel/files/file_moves.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel {

int MoveNoReplace(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    namespace fs = std::filesystem;
    // Flags of 0 permit neither replacing the target nor copying to another volume.
    if (MoveFileExW(fs::path(from).c_str(), fs::path(to).c_str(), 0)) return 0;
    const DWORD e = GetLastError();
    return (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? EEXIST : EIO;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these codes lead to the link fallback; EEXIST, for example, returns at once.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without it: a hard link is refused when the name exists.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
#endif
}

}  // namespace quorvel
