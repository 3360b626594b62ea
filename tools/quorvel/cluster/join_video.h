// The join of a cluster render's video chunks into its output (builds with
// FFmpeg only).
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// Joins the chunk files of one video, in order, into `output` without
// re-encoding: their packets are copied with their times moved on by the
// chunks before. The chunks must have been written alike (codec, size,
// pixel format, codec headers). Writes a temporary file and links it into
// place; an existing `output` is replaced only with `overwrite`.
bool JoinVideoChunks(const std::vector<std::string>& chunks, const std::string& output,
                     bool overwrite, std::string* error);

}  // namespace quorvel
