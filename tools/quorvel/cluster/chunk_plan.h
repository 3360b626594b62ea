// A cluster render's frames cut into chunks, one task each, and the names
// the chunks go by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// Frames first..last (as numbered in the input) cut into chunks of `size`
// frames; the last chunk may be shorter.
struct ChunkPlan {
    int64_t first = 0, last = 0, size = 1;
    int64_t Count() const { return (last - first) / size + 1; }
    int64_t From(int64_t i) const { return first + i * size; }
    int64_t To(int64_t i) const { return std::min(last, From(i) + size - 1); }
};

// The name of chunk i's file in the chunk folder: "frames-000012-000023.mkv".
std::string ChunkFileName(const ChunkPlan& plan, int64_t i, const std::string& extension);

// The folder holding a video output's chunks until the join: hidden, beside
// the output, named after it.
std::string ChunkFolderFor(const std::string& output);

// "0-11, 24-35": runs of numbers, merged where they touch.
std::string RangesText(const std::vector<std::pair<int64_t, int64_t>>& ranges);

}  // namespace quorvel
