// What may be read as an input: a regular file (or a link to one). A named
// pipe would hold the render until its writer stops, a device may never
// end, a socket cannot be read at all: such names are refused at once.
#pragma once

#include <string>

namespace quorvel {

// False with "cannot read NAME: no such file" (or "it is a folder", "it is
// a named pipe, not a regular file", a device, a socket).
bool CheckInputFile(const std::string& path, std::string* error);

}  // namespace quorvel
