/*
 * Writes the whole text under a fresh temporary name and hands back the temporary and target pair,
 * leaving the target itself untouched.
 */
#include "tools/quorvel/files/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/temporary_names.h"

namespace quorvel {

bool WriteTextAside(const std::string& target, const std::string& text, FinishedFile* file,
                    std::string* error)
{
    const std::string temporary = TemporaryNameFor(target, NewTemporarySerials(1));
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved at once, because the fclose below may change errno.
    int why = ok ? 0 : errno;
    // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
    // close.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        // The error_code form does not throw, and its result is ignored so that the write's own
        // reason is reported.
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        *error = "cannot write " + target + ": " + std::strerror(why);
        return false;
    }
    *file = FinishedFile{temporary, target};
    return true;
}

}  // namespace quorvel
