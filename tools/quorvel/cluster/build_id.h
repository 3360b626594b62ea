// Which build a program file is, so that a cluster job never joins frames
// of two builds: a module rebuilt with one changed line keeps its version
// string, but not its build.
#pragma once

#include <string>

namespace quorvel {

// The build of the program or library at `path`: "id HEX", the build ID
// the linker wrote into an ELF file (a digest of what it linked), or else
// "digest HEX", a digest of the file's bytes. "" when it cannot be read.
std::string BuildOf(const std::string& path);

// The build of the running program (Linux: /proc/self/exe); "" where the
// system does not say which file it is.
std::string OwnBuild();

}  // namespace quorvel
