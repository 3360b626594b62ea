// What kind of file a name stands for, by its extension.
#pragma once

#include <string>

namespace quorvel {

// Lower-case extension with the dot (".png"), or "" when none.
std::string ExtensionOf(const std::string& path);
bool IsImageExtension(const std::string& ext);  // read or written through OpenImageIO
bool IsVideoInputExtension(const std::string& ext);
bool IsVideoOutputExtension(const std::string& ext);

}  // namespace quorvel
