// Moving a file to a name only while nothing is there.
#pragma once

#include <string>

namespace quorvel {

// Moves `from` to `to` unless `to` exists, as anything (a dangling link
// too). 0, or an errno value: EEXIST when `to` exists.
int MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace quorvel
