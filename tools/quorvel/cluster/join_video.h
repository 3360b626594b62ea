// The join of a cluster render's video chunks (builds with FFmpeg only):
// each chunk checked against its range, and its packets copied without
// decoding or encoding into a writer set up as a render of all the frames
// sets up its own (see write/coded_video_input.h), so the joined file has
// the container, tags and audio a one-machine render has.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/quorvel/write/coded_video_input.h"

namespace quorvel {

// Why the chunk file `path` is not exactly `frames` frames at the times of
// frames 0 to frames - 1 of its rate, coded as `like` codes them when given
// (codec, picture, codec headers, rate); "" when it is.
std::string CheckVideoChunk(const std::string& path, int64_t frames, CodedVideoInput* like);

struct VideoChunk {
    std::string path;
    int64_t frames = 0;
};

// Copies the chunks into `out` in order, each checked as it is read, their
// times moved on by the frames before. The chunks that fail their check
// come back in `bad` (index, why): once one fails nothing more is written,
// but the rest are still checked. False, with the reason, when writing
// fails.
bool CopyVideoChunks(const std::vector<VideoChunk>& chunks, CodedVideoInput* out,
                     std::vector<std::pair<size_t, std::string>>* bad, std::string* error);

}  // namespace quorvel
