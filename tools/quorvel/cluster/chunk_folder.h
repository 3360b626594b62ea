// A cluster job's chunk folder: the hidden folder beside the output,
// `.NAME.quorvel-chunks`, through which the tasks and the join share their
// work. It holds
//   job                the job's record (job_record.h)
//   submissions        the jobs submitted for it, one line each
//   frames-A-B.EXT     a video output's chunk of frames A to B
//   frames-A-B.claim   written by a task before it puts any file in place:
//                      the stamps its files will have, with those earlier
//                      tries of the chunk left (and those of a done chunk
//                      the join found damaged)
//   frames-A-B.done    written once the chunk's files are all in place (and
//                      a video chunk checked): their stamps
// Each marker names the job (the record's id) on its first line, and counts
// only for that job: a task of a job whose folder was removed and written
// anew while it ran marks nothing of the new one. A chunk is done exactly
// when its .done marker is there, names the job and every file it names
// still has the stamp it records, so a chunk cut short, replaced or taken
// away afterwards counts as missing and is rendered again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/quorvel/cluster/chunk_plan.h"
#include "tools/quorvel/cluster/job_record.h"

namespace quorvel {

class ChunkFolder {
public:
    // `job` is the record's id; "" before the record is read, when no
    // marker counts and none can be written.
    ChunkFolder(std::string path, ChunkPlan plan, std::string chunk_extension, std::string job)
        : path_(std::move(path)),
          plan_(plan),
          extension_(std::move(chunk_extension)),
          job_(std::move(job))
    {
    }

    const std::string& path() const { return path_; }
    const ChunkPlan& plan() const { return plan_; }
    bool Exists() const;

    std::string RecordPath() const;
    std::string ChunkPath(int64_t i) const;  // video chunks
    std::string DonePath(int64_t i) const;
    std::string ClaimPath(int64_t i) const;
    std::string SubmissionsPath() const;

    // The record; false, with the reason, when there is none or it is damaged.
    bool ReadRecord(JobRecord* record, std::string* error) const;
    // Whether the folder still holds the job this folder object names (its
    // record has the same id); false with the line that says it does not.
    // Checked again before every marker is written, and by a task right
    // before it puts its frames in place.
    bool HoldsJob(std::string* error) const;

    // Whether chunk i is done (see above).
    bool Done(int64_t i) const;
    // The files chunk i's done marker names, as it records them; none when
    // it has none of this job.
    StampedFiles DoneFiles(int64_t i) const;
    // The files chunk i's tries wrote or were about to put in place, as
    // their markers record them.
    StampedFiles Written(int64_t i) const;
    // Adds `files` to chunk i's claim; they keep their stamps when moved
    // into place, so a later try knows them for its own.
    bool Claim(int64_t i, const StampedFiles& files, std::string* error) const;
    bool MarkDone(int64_t i, const StampedFiles& files, std::string* error) const;
    // Chunk i is to be rendered again: its done marker goes, and the files
    // it named join its claim, so the next try replaces the chunk's own
    // frames that are still as it wrote them.
    void Undo(int64_t i) const;

    // The submissions made for the job, oldest first: "logs FOLDER",
    // "array ID INDICES", "join ID".
    std::vector<std::string> Submissions() const;
    // Adds `lines` (one or more, without the last newline) in one write:
    // all of them or, when it fails, none.
    bool AddSubmission(const std::string& lines, std::string* error) const;

private:
    std::string Named(int64_t i, const std::string& extension) const;
    // A marker's files, when it names this job.
    bool ReadMarker(const std::string& path, StampedFiles* files) const;
    bool WriteMarker(const std::string& path, const StampedFiles& files,
                     std::string* error) const;

    std::string path_;
    ChunkPlan plan_;
    std::string extension_;
    std::string job_;
};

}  // namespace quorvel
