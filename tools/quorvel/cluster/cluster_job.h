// One cluster render as its tasks and its join see it: where its output
// and its chunks go, and what is done.
#pragma once

#include <cstdint>
#include <string>

#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/files/sequence_names.h"

namespace quorvel {

// The job as the tasks and the join see it.
struct Job {
    ChunkPlan plan;
    std::string output;     // as given
    std::string chunks;     // the chunk folder beside it
    std::string extension;  // a video chunk's, or ".done" for a sequence's markers
    bool video = false;
    Pattern pattern;  // sequences
};

// The job writing `plan`'s frames to `output`; false when the output
// cannot hold them (several frames and no frame number in an image name).
bool DescribeJob(const std::string& output, const ChunkPlan& plan, Job* job, std::string* error);

// The file frame `number` goes to: its name in the sequence, or the output
// itself when it is one image.
std::string FramePath(const Job& job, int64_t number);

// Whether chunk i is done: its file, or its marker, is there.
bool ChunkDone(const Job& job, int64_t i);

// Whether every frame of the output is in place with no chunk folder left:
// the job has nothing more to do.
bool Complete(const Job& job);

// Removes what a task of this job may have left behind when it was stopped:
// the render's hidden temporaries ("." name ".quorvel-tmp-" digits extension)
// of this job's chunk files or output frames.
void RemoveLeftovers(const Job& job);

// Whether anything is at `path`, a dangling link too.
bool Exists(const std::string& path);

}  // namespace quorvel
