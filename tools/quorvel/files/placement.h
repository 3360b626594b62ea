// Putting finished files into place, all of them or none. New files wait at
// hidden temporary names until every one is finished; then each existing
// target (with --overwrite) is moved aside to a hidden name, each new file
// is moved to its target by an operation that refuses to replace anything,
// and only once every new file is in place are the old ones removed. Any
// failure or signal before that moment puts every old file back and
// removes every new one, so a failed render leaves the folder as it was.
#pragma once

#include <string>
#include <vector>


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
    Placement() = default;
    ~Placement();  // removes every temporary not put into place
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    void Add(const FinishedFile& file);
    void Add(const std::vector<FinishedFile>& files);
    // Puts every file into place; without `overwrite` an existing target,
    // even one that appeared while the render ran, fails the whole. False
    // with a one-line reason, everything as it was before (InterruptText
    // when a signal stopped it).
    bool Run(bool overwrite, std::string* error);

private:
    struct Item {
        FinishedFile file;
        std::string backup;  // where the old target waits, when there was one
        bool placed = false;
    };
    void Undo(std::string* error);
    std::vector<Item> items_;
};

}  // namespace quorvel
