/*
 * Checks target names before a render and afterwards moves the finished files to them as one
 * transaction. Add only queues files; Run then takes each in turn, moving an old target aside and
 * the new file in, and notes both steps in the queued item. Undo reads those notes to reverse
 * exactly what was done, so a note must be made right after its move succeeds. The destructor
 * removes temporaries that were never placed, also when Run was not called.
 */
#include "tools/quorvel/files/placement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/temporary_names.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// Moves `from` to `to` unless `to` exists, as anything (a dangling link
// too). 0, or an errno value: EEXIST when `to` exists.
int MoveNoReplace(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    // With no flags the call refuses an existing name, and also a move to another volume.
    if (MoveFileExW(fs::path(from).c_str(), fs::path(to).c_str(), 0)) return 0;
    const DWORD e = GetLastError();
    return (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? EEXIST : EIO;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three are taken as "not supported here"; any other error, EEXIST included, is the
    // answer itself and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without it: a hard link is refused when the name exists.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
#endif
}

enum class Kind { kNone, kFile, kLink, kFolder, kOther };

Kind KindOf(const std::string& path)
{
    std::error_code ec;
    // Looks at the link itself, not at what it points to, so a dangling link still counts as
    // something there.
    const fs::file_status st = fs::symlink_status(path, ec);
    switch (st.type()) {
        case fs::file_type::not_found: return Kind::kNone;
        case fs::file_type::regular: return Kind::kFile;
        case fs::file_type::symlink: return Kind::kLink;
        case fs::file_type::directory: return Kind::kFolder;
        // A query that failed counts as nothing there. If something is there after all,
        // MoveNoReplace still refuses it in Run.
        default: return ec ? Kind::kNone : Kind::kOther;
    }
}

std::string ExistsText(const std::string& target)
{
    return target + " already exists (add --overwrite to replace it)";
}

// Why `target` cannot be replaced even with --overwrite, or "".
std::string Unreplaceable(const std::string& target, Kind kind)
{
    if (kind == Kind::kFolder) return "cannot write " + target + ": it is a folder";
    if (kind == Kind::kOther) return "cannot write " + target + ": it is not a regular file";
    return "";
}

}  // namespace

bool CheckTargets(const std::vector<std::string>& targets, bool overwrite, std::string* error)
{
    std::set<std::string> seen, folders;
    for (const std::string& target : targets) {
        // Compares names as text after tidying them: "out/./a.png" and "out/a.png" are the same
        // name. The disk is not asked, so two links to one folder are not seen as equal.
        if (!seen.insert(fs::path(target).lexically_normal().string()).second) {
            *error = "the render would write " + target + " twice";
            return false;
        }
        const Kind kind = KindOf(target);
        if (kind != Kind::kNone) {
            if (!overwrite) {
                *error = ExistsText(target);
                return false;
            }
            // A symbolic link passes here: Run moves the link itself aside and leaves the file it
            // points to alone.
            const std::string why = Unreplaceable(target, kind);
            if (!why.empty()) {
                *error = why;
                return false;
            }
        }
#if !defined(_WIN32)
        std::string folder = fs::path(target).parent_path().string();
        if (folder.empty()) folder = ".";
        // Creating and renaming change the folder, hence write and search permission on it. A
        // folder already in the set has passed, so many targets in one folder cost one call.
        if (folders.insert(folder).second && access(folder.c_str(), W_OK | X_OK) != 0) {
            *error = "cannot write " + target + ": " + std::strerror(errno) + " (its folder)";
            return false;
        }
#endif
    }
    return true;
}

bool CheckNotInputs(const std::vector<std::string>& targets, const std::vector<std::string>& inputs,
                    std::string* error)
{
#if defined(_WIN32)
    std::set<std::string> ids;
    auto id = [](const std::string& path) {
        std::error_code ec;
        return fs::weakly_canonical(path, ec).string();
    };
#else
    // Device and inode together identify a file, whatever name or link leads to it; stat follows
    // links.
    std::set<std::pair<dev_t, ino_t> > ids;
    auto id = [](const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return std::pair<dev_t, ino_t>{0, 0};
        return std::pair<dev_t, ino_t>{st.st_dev, st.st_ino};
    };
#endif
    for (const std::string& input : inputs) ids.insert(id(input));
    for (const std::string& target : targets) {
        std::error_code ec;
        // Needed for the comparison too: a missing target would get {0, 0}, the same as an input
        // that cannot be examined, and the two would match.
        if (!fs::exists(target, ec)) continue;  // a new file is no input
        if (ids.count(id(target))) {
            *error = "the output " + target + " is an input file; choose another name";
            return false;
        }
    }
    return true;
}

Placement::~Placement()
{
    std::error_code ec;
    for (const Item& item : items_) {
        if (!item.placed) fs::remove(item.file.temporary, ec);
    }
}

void Placement::Add(const FinishedFile& file)
{
    items_.push_back(Item{file, "", false});
}

void Placement::Add(const std::vector<FinishedFile>& files)
{
    for (const FinishedFile& f : files) Add(f);
}

bool Placement::Run(bool overwrite, std::string* error)
{
    for (size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        const std::string& target = item.file.target;
        if (overwrite) {
            const Kind kind = KindOf(target);
            std::string why = Unreplaceable(target, kind);
            if (why.empty() && kind != Kind::kNone) {
                // Takes the old target out of the way first, because the move of the new file
                // refuses an occupied name.
                const std::string backup = TemporaryNameFor(target, NewTemporarySerials(1));
                const int e = MoveNoReplace(target, backup);
                if (e == 0) {
                    // Set only once the old file really is there; Undo takes a non-empty backup as
                    // a file to put back.
                    item.backup = backup;
                } else if (e != ENOENT) {
                    why = "cannot move " + target + " aside to replace it: " + std::strerror(e);
                }
            }
            if (!why.empty()) {
                *error = why;
                // The reason is stored before Undo, which may append to it where an old file is
                // kept.
                Undo(error);
                return false;
            }
        }
        const int e = MoveNoReplace(item.file.temporary, target);
        if (e != 0) {
            *error = e != EEXIST
                         ? "cannot put the output into place as " + target + ": " + std::strerror(e)
                     : overwrite ? target + " appeared while it was being replaced"
                                 : ExistsText(target);
            Undo(error);
            return false;
        }
        // From here the temporary name is gone and the target is ours, so Undo has to remove the
        // target.
        item.placed = true;
        if (i == 0) TestPoint("place");
    }
    TestPoint("placed");
    // The moment of no return: a signal that came before it undoes
    // everything; one that comes after it finds the render complete.
    if (!LockUnlessInterrupted()) {
        *error = InterruptText();
        Undo(error);
        return false;
    }
    UnlockInterrupts();
    TestPoint("done");
    std::error_code ec;
    // The output is complete by now, so a backup that cannot be removed does not fail the render.
    for (Item& item : items_) {
        if (!item.backup.empty()) fs::remove(item.backup, ec);
    }
    return true;
}

// Takes every new file out and puts every old one back, newest first.
void Placement::Undo(std::string* error)
{
    std::error_code ec;
    // The test comes before the decrement: two items give 1, then 0, and an empty list gives no
    // pass. If the second of two files failed, its old file returns first, then the first new file
    // is removed and its old one returns.
    for (size_t i = items_.size(); i-- > 0;) {
        Item& item = items_[i];
        if (item.placed) {
            // Must come before the old file returns, since MoveNoReplace would refuse the occupied
            // target.
            fs::remove(item.file.target, ec);
            item.placed = false;
        }
        if (!item.backup.empty()) {
            const int e = MoveNoReplace(item.backup, item.file.target);
            if (e != 0) {
                // Never lose it: it stays where it waited, and the message says where.
                *error += "; the previous " + item.file.target + " is kept as " + item.backup;
            }
            item.backup.clear();
        }
        fs::remove(item.file.temporary, ec);
    }
}

}  // namespace quorvel
