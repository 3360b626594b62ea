/*
 * Sorts file names into images, video inputs and video outputs by exact comparison with fixed
 * lists, so the predicates need the lower-case, dotted form that ExtensionOf returns.
 */
#include "tools/quorvel/files/extensions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

namespace fs = std::filesystem;

namespace quorvel {

std::string ExtensionOf(const std::string& path)
{
    // Only the last suffix counts: "a.tar.PNG" ends as ".png", while a file named just ".png" has
    // no extension and gives "".
    std::string ext = fs::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, hence the unsigned char cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

namespace {

const char* const kVideoInputExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi",
                                             ".mxf", ".mpg", ".mpeg", ".ts", ".m2ts", ".mts",
                                             ".flv", ".wmv", ".ogv", ".y4m", ".nut", ".dv"};

}  // namespace

bool IsVideoInputExtension(const std::string& ext)
{
    return std::find(std::begin(kVideoInputExtensions), std::end(kVideoInputExtensions), ext) !=
           std::end(kVideoInputExtensions);
}

bool IsImageExtension(const std::string& ext)
{
    return ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".exr" || ext == ".dpx";
}

bool IsVideoOutputExtension(const std::string& ext)
{
    return ext == ".mp4" || ext == ".mov" || ext == ".mkv";
}

}  // namespace quorvel
