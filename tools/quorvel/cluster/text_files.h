// The small text files of a cluster job (its script, record and markers),
// each written whole under a temporary name and then put in place, so a
// reader finds the old text or the new one, never part of either.
#pragma once

#include <string>

namespace quorvel {

// Reads a whole small file; false when it cannot.
bool ReadText(const std::string& path, std::string* text);

enum class Existing { kKeep, kReplace };

// Writes `text` as the file `path`. With Existing::kKeep a file already
// there is never replaced (and fails the write); with kReplace it is.
// `executable` makes it a script a user can run.
bool WriteText(const std::string& path, const std::string& text, Existing existing,
               std::string* error, bool executable = false);

}  // namespace quorvel
