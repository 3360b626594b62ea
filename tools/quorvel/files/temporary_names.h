// Temporary names: where new files wait, hidden beside their targets,
// until they are put into place.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// A hidden temporary name in the same folder as `path`, unique to this
// process and `serial`, and no longer than the name in `path` (or 16 bytes,
// for shorter names), so that any name that fits its folder has a
// temporary that fits too. Libraries pick formats by the target's name,
// never by the temporary's.
std::string TemporaryNameFor(const std::string& path, uint64_t serial);
// The same with `tag` in place of the process's: a render's journal gives
// its names a tag no other journal in the folder has (files/render_journal.h).
std::string TemporaryNameFor(const std::string& path, const std::string& tag, uint64_t serial);
// The tag of this process's temporary names: its number, in base 36.
std::string ProcessTag();
// Reserves `count` serials for temporary names; returns the first.
uint64_t NewTemporarySerials(uint64_t count);

}  // namespace quorvel
