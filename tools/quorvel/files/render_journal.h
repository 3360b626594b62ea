// What a render leaves when it is killed where it cannot clean up
// (SIGKILL: out of memory, a cluster's kill, a crash, a power cut), and
// how the next one deals with it.
//
// A render keeps a journal in the folder its outputs go to, a hidden file
// beside them (.quorvel-journal~TAG) that names every file the render
// creates there before that file exists, and every move of the placement
// (see placement.h) before the first one is made. The render holds a lock
// on the journal for as long as it runs; the system lets go of it when the
// process ends, however it ends. So a journal nobody holds belongs to a
// render that is no longer running, wherever it ran (the lock is the file
// system's, not a process number), and RecoverFolder deals with it: it
// finishes or undoes the interrupted placement, whichever leaves a complete
// set of files (the new ones only if every one of them was in place), and
// removes every file the journal names, by those names, never by a guess.
// A journal that is held is left alone, and so are its files.
//
// On a file system that cannot lock files no journal is kept: what a
// killed render leaves there stays.
//
// Any command that writes files into a folder uses it the same way (quorvel
// render and demo do; a cluster's tasks writing their pieces can too):
//   1. RecoverFolder(folder, &lines) before anything else, printing lines;
//   2. journal = RenderJournal::Start(folder, output, &error), kept for as
//      long as the command's files exist (null without an error: go on
//      without one);
//   3. journal->NewNames(targets, &names, &error), or a Placement's
//      NewTemporary, for the hidden names the new files are written under
//      (never a name of one's own making: only journaled names are removed);
//   4. a Placement given the journal (placement.h) puts them into place,
//      recording its moves through BeginPlacement;
//   5. destroying the journal ends it: after success, or once the files
//      were removed after a failure.
// Killed anywhere between 2 and 5, the next RecoverFolder in that folder
// (by any command, on any machine sharing it) cleans up after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class RenderJournal {
public:
    // Starts the journal of a render of `output` (its name, for messages)
    // in `folder` ("" for the current one). Null and no error where files
    // cannot be locked; null and a one-line reason when the journal cannot
    // be written.
    static std::unique_ptr<RenderJournal> Start(const std::string& folder,
                                                const std::string& output, std::string* error);
    ~RenderJournal();  // removes the journal, and with it the lock
    RenderJournal(const RenderJournal&) = delete;
    RenderJournal& operator=(const RenderJournal&) = delete;

    const std::string& folder() const { return folder_; }

    // Hidden names for new files beside each of `targets` (which must lie
    // in the journal's folder), recorded on disk before this returns.
    bool NewNames(const std::vector<std::string>& targets, std::vector<std::string>* names,
                  std::string* error);

    // One move of a placement: the new file at `temporary` (told by its
    // inode number and size) to `target`, and an old file at `target`, if
    // there is one then, aside to `backup` ("" when nothing is replaced).
    struct Move {
        std::string temporary, target, backup;
        uint64_t inode = 0;
        int64_t size = 0;
    };
    // Gives each move a backup name (when `replacing`) and records every
    // move on disk: from then on, a render killed before the end is undone
    // or finished by the next one.
    bool BeginPlacement(std::vector<Move>* moves, bool replacing, std::string* error);

private:
    RenderJournal() = default;
    bool Append(const std::string& lines, std::string* error);
    std::string Inside(const std::string& path, std::string* error) const;

    std::string folder_;  // as given
    std::string path_;    // the journal
    std::string tag_;     // unique among the journals of the folder, live or not
    int fd_ = -1;
};

// Deals with the journals in `folder` that no running render holds (see
// above). Adds one line to `lines` for each render found, such as "a
// render of out.%04d.png was killed while putting its files into place;
// undid it: the folder is as it was before". `folder` is shown as given.
void RecoverFolder(const std::string& folder, std::vector<std::string>* lines);

}  // namespace quorvel
