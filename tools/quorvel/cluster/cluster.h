// Rendering on a cluster: `quorvel slurm` writes (and submits) a Slurm job
// array whose tasks each render one range of frames with `quorvel render
// --frames`, and a last job, `quorvel join`, that checks every range is there
// and assembles video outputs from their chunks without re-encoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "offline/host.h"

// quorvel slurm INPUT OUTPUT [render options] --chunk N [--script FILE] [--submit] ...
int RunSlurm(const std::vector<std::string>& args);
// quorvel join OUTPUT --frames A-B --chunk N [--chunks DIR] [--missing] [--overwrite]
int RunJoin(const std::vector<std::string>& args);
// Both commands' options, for the usage text.
void PrintClusterOptions(FILE* to);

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

// One word for a POSIX shell that stands for exactly `text`, whatever it holds.
std::string ShellQuote(const std::string& text);

// `text` as a Slurm file name pattern that means exactly that text.
std::string SlurmLiteral(const std::string& text);

// "0-11, 24-35": runs of numbers, merged where they touch.
std::string RangesText(const std::vector<std::pair<int64_t, int64_t>>& ranges);

// The memory one render needs, in MiB, from its bound on frames held:
// `back + ahead + 2 threads + 1` input frames and `2 threads + 1` output
// frames at the render depth, plus a fixed allowance for the program, the
// module and the codecs.
int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead);

// Joins the chunk files of one video, in order, into `output` without
// re-encoding: their packets are copied with their times moved on by the
// chunks before. The chunks must have been written alike (codec, size,
// pixel format, codec headers). Writes a temporary file and links it into
// place; an existing `output` is replaced only with `overwrite`.
bool JoinVideoChunks(const std::vector<std::string>& chunks, const std::string& output,
                     bool overwrite, std::string* error);

}  // namespace quorvel
