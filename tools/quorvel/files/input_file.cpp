/*
 * Judges a path by a single status query and words each refusal as one line naming the path.
 */
#include "tools/quorvel/files/input_file.h"

#include <filesystem>
#include <system_error>

#include "tools/quorvel/files/shown_names.h"

namespace fs = std::filesystem;

namespace quorvel {

bool CheckInputFile(const std::string& path, std::string* error)
{
    std::error_code ec;
    // fs::status follows symbolic links, so a link to a regular file passes and a dangling one is
    // not found.
    const fs::file_status status = fs::status(path, ec);
    std::string why;
    switch (status.type()) {
        case fs::file_type::regular: return true;
        case fs::file_type::not_found: why = "no such file"; break;
        case fs::file_type::directory: why = "it is a folder"; break;
        case fs::file_type::fifo: why = "it is a named pipe, not a regular file"; break;
        case fs::file_type::socket: why = "it is a socket, not a regular file"; break;
        case fs::file_type::block:
        case fs::file_type::character: why = "it is a device, not a regular file"; break;
        // A query that failed otherwise, say for lack of permission, gives the system's text.
        default: why = ec ? ec.message() : "it is not a regular file";
    }
    *error = "cannot read " + ShownName(path) + ": " + why;
    return false;
}

}  // namespace quorvel
