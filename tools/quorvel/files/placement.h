// Putting finished files into place, all of them or none. New files wait at
// hidden temporary names until every one is finished, and are flushed to
// the disk; then each existing target (with --overwrite) is moved aside to
// a hidden name, each new file is moved to its target by an operation that
// refuses to replace anything, and only once every new file is in place
// (and the folder's names are on the disk) are the old ones removed. Any
// failure or signal before that moment puts every old file back and
// removes every new one, so a failed render leaves the folder as it was.
// With the render's journal, every move is recorded before the first one,
// so that a render killed meanwhile is finished or undone by the next (see
// render_journal.h).
#pragma once

#include <string>
#include <vector>

#include "tools/quorvel/files/render_journal.h"

namespace quorvel {

// Checks, before rendering, what can be checked of the files a render will
// create: the same name twice, an existing name without `overwrite`
// (whatever it is, a dangling symbolic link too), a name that is a folder or
// not a regular file, a folder that cannot be written. False with a
// one-line reason.
bool CheckTargets(const std::vector<std::string>& targets, bool overwrite, std::string* error);

// Refuses a target that is one of `inputs` (or a link to one, or another
// name of the same file), comparing the files themselves, in time linear
// in the number of files.
bool CheckNotInputs(const std::vector<std::string>& targets, const std::vector<std::string>& inputs,
                    std::string* error);

// A finished file at its temporary name, and the name it is to have.
struct FinishedFile {
    std::string temporary, target;
};

class Placement {
public:
    // `journal`, when given, is the render's (and outlives the placement).
    explicit Placement(RenderJournal* journal = nullptr) : journal_(journal) {}
    ~Placement();  // removes every temporary not put into place
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // A hidden name for a new file to go to `target`, named in the journal
    // when there is one. False with a one-line reason.
    bool NewTemporary(const std::string& target, std::string* name, std::string* error);
    void Add(const FinishedFile& file);
    void Add(const std::vector<FinishedFile>& files);
    // The files added so far.
    std::vector<FinishedFile> Files() const;
    // Puts every file into place; without `overwrite` an existing target,
    // even one that appeared while the render ran, fails the whole. False
    // with a one-line reason, everything as it was before (InterruptText
    // when a signal stopped it).
    bool Run(bool overwrite, std::string* error);

private:
    struct Item {
        FinishedFile file;
        std::string backup;  // where the old target waits, when there was one
        std::string aside;   // the name the journal gave it, when it keeps one
        bool placed = false;
    };
    bool Flush(std::string* error);
    bool Record(bool overwrite, std::string* error);
    bool MoveIn(Item* item, bool overwrite, std::string* error);
    int FlushFolders() const;
    void Undo(std::string* error);
    RenderJournal* journal_;
    std::vector<Item> items_;
    bool moved_aside_ = false;
};

}  // namespace quorvel
