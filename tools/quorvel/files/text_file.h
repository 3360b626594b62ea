// A small text file the command writes besides its footage (a look), made
// ready at a temporary name to be put into place with the rest.
#pragma once

#include <string>

#include "tools/quorvel/files/placement.h"

namespace quorvel {

// Writes `text` to a temporary name beside `target`, for a Placement to
// put into place. False with a one-line reason, and nothing left behind.
bool WriteTextAside(const std::string& target, const std::string& text, FinishedFile* file,
                    std::string* error);

}  // namespace quorvel
