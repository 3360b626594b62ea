#include "tools/quorvel/cluster/text_files.h"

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

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    // On this failure *text is left untouched; an empty file, by contrast, succeeds and gives "".
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

bool WriteText(const std::string& path, const std::string& text, Existing existing,
               std::string* error, bool executable)
{
    const std::string temporary = TemporaryNameFor(path, NewTemporarySerials(1));
    std::error_code ec;
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            // The stream says only that it failed; the system call's
            // reason (a full disk, a file size limit) is in errno.
            const int why = errno;
            fs::remove(temporary, ec);
            *error = "cannot write " + path + (why ? std::string(": ") + std::strerror(why) : "");
            return false;
        }
    }
#if !defined(_WIN32)
    if (executable) ::chmod(temporary.c_str(), 0755);
    if (existing == Existing::kKeep) {
        // A hard link never replaces a file that is there.
        const int linked = ::link(temporary.c_str(), path.c_str());
        const int why = errno;
        fs::remove(temporary, ec);
        if (linked != 0) {
            *error = "cannot write " + path + ": " + std::strerror(why);
            return false;
        }
        return true;
    }
#else
    (void)executable;
    (void)existing;  // Windows' rename never replaces a file
#endif
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        *error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace quorvel
