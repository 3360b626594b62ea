// One cluster render as its tasks and its join see it: where its output
// and its chunks go, and what is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/cluster/chunk_folder.h"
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
    std::string id;   // the record's, once read: only its markers count
    ChunkFolder Folder() const { return ChunkFolder(chunks, plan, extension, id); }
};

// The job writing `plan`'s frames to `output`, whose name is read by the
// render's one rule for names (a '%' is special in image names only);
// false when a render would refuse the name, or when the output cannot
// hold the frames (several frames and no frame number in an image name).
bool DescribeJob(const std::string& output, const ChunkPlan& plan, Job* job, std::string* error);

// The file frame `number` goes to: its name in the sequence, or the output
// itself when it is one image.
std::string FramePath(const Job& job, int64_t number);

// The files chunk i puts in place: its video chunk, or its frames.
std::vector<std::string> ChunkTargets(const Job& job, int64_t i);

// Settles what tries of chunks `from` to `to` killed outright (SIGKILL: a
// memory limit, KillWait) left behind, through the render journals in the
// folders their files go to (files/render_journal.h): a journal whose
// render still runs is left alone. A task calls it for its own chunk, the
// join for every chunk once it has found them all done.
void RemoveLeftovers(const Job& job, int64_t from, int64_t to);

// Whether the job has nothing more to do: every frame of the output is in
// place, and the join removed the chunk folder (or could not, and said it
// had joined).
bool Complete(const Job& job);

// Records in the chunk folder that the join put the output in place, for
// when the folder cannot be removed.
void NoteJoined(const Job& job);

// Whether anything is at `path`, a dangling link too.
bool Exists(const std::string& path);

}  // namespace quorvel
