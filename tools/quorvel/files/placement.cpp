#include "tools/quorvel/files/placement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "tools/quorvel/files/file_moves.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/output_file.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/files/temporary_names.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

enum class Kind { kNone, kFile, kLink, kFolder, kOther };

Kind KindOf(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    switch (st.type()) {
        case fs::file_type::not_found: return Kind::kNone;
        case fs::file_type::regular: return Kind::kFile;
        case fs::file_type::symlink: return Kind::kLink;
        case fs::file_type::directory: return Kind::kFolder;
        default: return ec ? Kind::kNone : Kind::kOther;
    }
}

std::string ExistsText(const std::string& target)
{
    return ShownName(target) + " already exists (add --overwrite to replace it)";
}

// Why `target` cannot be replaced even with --overwrite, or "".
std::string Unreplaceable(const std::string& target, Kind kind)
{
    if (kind == Kind::kFolder) return "cannot write " + ShownName(target) + ": it is a folder";
    if (kind == Kind::kOther) {
        return "cannot write " + ShownName(target) + ": it is not a regular file";
    }
    return "";
}

std::string FolderOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

}  // namespace

bool CheckTargets(const std::vector<std::string>& targets, bool overwrite, std::string* error)
{
    std::set<std::string> seen, folders;
    for (const std::string& target : targets) {
        if (!seen.insert(fs::path(target).lexically_normal().string()).second) {
            *error = "the render would write " + ShownName(target) + " twice";
            return false;
        }
        const Kind kind = KindOf(target);
        if (kind != Kind::kNone) {
            if (!overwrite) {
                *error = ExistsText(target);
                return false;
            }
            const std::string why = Unreplaceable(target, kind);
            if (!why.empty()) {
                *error = why;
                return false;
            }
        }
#if !defined(_WIN32)
        std::string folder = fs::path(target).parent_path().string();
        if (folder.empty()) folder = ".";
        if (folders.insert(folder).second && access(folder.c_str(), W_OK | X_OK) != 0) {
            *error =
                "cannot write " + ShownName(target) + ": " + std::strerror(errno) + " (its folder)";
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
        if (!fs::exists(target, ec)) continue;  // a new file is no input
        if (ids.count(id(target))) {
            *error = "the output " + ShownName(target) + " is an input file; choose another name";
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

bool Placement::NewTemporary(const std::string& target, std::string* name, std::string* error)
{
    if (!journal_) {
        *name = TemporaryNameFor(target, NewTemporarySerials(1));
        return true;
    }
    std::vector<std::string> names;
    if (!journal_->NewNames({target}, &names, error)) return false;
    *name = names[0];
    return true;
}

void Placement::Add(const FinishedFile& file)
{
    items_.push_back(Item{file, "", "", false});
}

void Placement::Add(const std::vector<FinishedFile>& files)
{
    for (const FinishedFile& f : files) Add(f);
}

std::vector<FinishedFile> Placement::Files() const
{
    std::vector<FinishedFile> files;
    for (const Item& item : items_) files.push_back(item.file);
    return files;
}

bool Placement::Run(bool overwrite, std::string* error)
{
    if (!Flush(error) || !Record(overwrite, error)) {
        Undo(error);
        return false;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        if (!MoveIn(&items_[i], overwrite, error)) {
            Undo(error);
            return false;
        }
        if (i == 0) TestPoint("place");
    }
    // The new names on the disk before any old file goes.
    if (const int e = FlushFolders()) {
        *error = "cannot write " + ShownName(items_[0].file.target) + ": " + std::strerror(e) +
                 " (its folder)";
        Undo(error);
        return false;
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
    for (Item& item : items_) {
        if (!item.backup.empty()) fs::remove(item.backup, ec);
    }
    return true;
}

// Every new file, and the names of the folders they wait in, on the disk:
// a power cut from here on leaves them whole, whatever is then replaced.
bool Placement::Flush(std::string* error)
{
    std::vector<std::string> temporaries;
    for (const Item& item : items_) temporaries.push_back(item.file.temporary);
    size_t failed = 0;
    if (const int e = SyncFiles(temporaries, &failed)) {
        *error = "cannot write " + ShownName(items_[failed].file.target) + ": " + std::strerror(e);
        return false;
    }
    if (const int e = FlushFolders()) {
        *error = "cannot write " + ShownName(items_[0].file.target) + ": " + std::strerror(e) +
                 " (its folder)";
        return false;
    }
    return true;
}

int Placement::FlushFolders() const
{
    std::set<std::string> folders;
    for (const Item& item : items_) folders.insert(FolderOf(item.file.target));
    for (const std::string& folder : folders) {
        if (const int e = SyncFolder(folder)) return e;
    }
    return 0;
}

// Every move in the journal, on the disk, before the first one is made;
// the new files told by their inode, the names old files go aside to
// chosen now.
bool Placement::Record(bool overwrite, std::string* error)
{
    if (!journal_ || items_.empty()) return true;
#if defined(_WIN32)
    (void)overwrite;
    (void)error;
#else
    std::vector<RenderJournal::Move> moves;
    for (const Item& item : items_) {
        struct stat st;
        if (lstat(item.file.temporary.c_str(), &st) != 0) {
            *error = "cannot write " + ShownName(item.file.target) + ": " + std::strerror(errno);
            return false;
        }
        moves.push_back({item.file.temporary, item.file.target, "",
                         static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size)});
    }
    if (!journal_->BeginPlacement(&moves, overwrite, error)) return false;
    for (size_t i = 0; i < items_.size(); ++i) items_[i].aside = moves[i].backup;
    TestPoint("journal");
#endif
    return true;
}

// Moves the old file at the item's target aside (with `overwrite`) and the
// new one in.
bool Placement::MoveIn(Item* item, bool overwrite, std::string* error)
{
    const std::string& target = item->file.target;
    if (overwrite) {
        const Kind kind = KindOf(target);
        std::string why = Unreplaceable(target, kind);
        if (why.empty() && kind != Kind::kNone) {
            const std::string backup = item->aside.empty()
                                           ? TemporaryNameFor(target, NewTemporarySerials(1))
                                           : item->aside;
            const int e = MoveNoReplace(target, backup);
            if (e == 0) {
                item->backup = backup;
                if (!moved_aside_) TestPoint("aside");
                moved_aside_ = true;
            } else if (e != ENOENT) {
                why = "cannot move " + ShownName(target) +
                      " aside to replace it: " + std::strerror(e);
            }
        }
        if (!why.empty()) {
            *error = why;
            return false;
        }
    }
    const int e = MoveNoReplace(item->file.temporary, target);
    if (e != 0) {
        *error = e != EEXIST ? "cannot put the output into place as " + ShownName(target) + ": " +
                                   std::strerror(e)
                 : overwrite ? ShownName(target) + " appeared while it was being replaced"
                             : ExistsText(target);
        return false;
    }
    item->placed = true;
    return true;
}

// Takes every new file out and puts every old one back, newest first.
void Placement::Undo(std::string* error)
{
    std::error_code ec;
    for (size_t i = items_.size(); i-- > 0;) {
        Item& item = items_[i];
        if (item.placed) {
            fs::remove(item.file.target, ec);
            item.placed = false;
        }
        if (!item.backup.empty()) {
            const int e = MoveNoReplace(item.backup, item.file.target);
            if (e != 0) {
                // Never lose it: it stays where it waited, and the message says where.
                *error += "; the previous " + ShownName(item.file.target) + " is kept as " +
                          ShownName(item.backup);
            }
            item.backup.clear();
        }
        fs::remove(item.file.temporary, ec);
    }
}

}  // namespace quorvel
