// Sequence names: the frame number in the name of an image file, and the
// files on disk that an input's name stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// How names are read. A name is a file, never a URL. A `%` is special only
// in the names of image files (.png .tif .tiff .exr .dpx .raw): there `%d`
// or `%0Nd` stands for the frame number and `%%` for a percent sign, and any
// other `%` is an error. Every other name (video) is taken as written.

// A frame-number pattern in an image file name: printf style %d or %0Nd.
struct Pattern {
    std::string prefix, suffix;  // around the number; without one, prefix is the whole name
    int width = 0;               // 0 for %d
    bool valid = false;          // true when there is a frame number
    std::string Format(int64_t number) const;
};
// Finds one %d / %0Nd in `path`; `%%` stands for a percent sign.
// valid is false when there is none (prefix is then the name with each %%
// made one %); error set when it is malformed.
Pattern ParsePattern(const std::string& path, std::string* error);

// The files of the input sequence `input`, whose frame number is
// `pattern`: every file of its folder whose name holds a number as the
// pattern writes it, in order of their numbers, which run from
// `first_number` on without a gap. False with a one-line reason (no file,
// a missing frame, numbers outside 0-2147483647).
bool FindSequenceFiles(const Pattern& pattern, const std::string& input, int64_t* first_number,
                       std::vector<std::string>* files, std::string* error);

}  // namespace quorvel
