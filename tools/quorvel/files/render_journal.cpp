/*
 * Keeps a journal file in the output folder, so that a later render can clean up after one that
 * was killed. Start creates and locks it, NewNames and BeginPlacement append what is about to
 * happen, and the destructor removes it. Each append is flushed to disk before the caller may act
 * on it, so the journal is never behind the folder. RecoverFolder looks for journals, takes one
 * whose lock is free as left by a dead render, parses it, and finishes or undoes the placement
 * before removing it.
 */
#include "tools/quorvel/files/render_journal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "tools/quorvel/files/file_moves.h"
#include "tools/quorvel/files/output_file.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/files/temporary_names.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// Start adds the render's tag to this, and RecoverFolder finds journals by it alone.
const char kPrefix[] = ".quorvel-journal~";
// Parse wants exactly this on the first line; a journal with another header is reported and left
// where it is.
const char kHeader[] = "quorvel-journal 1";

[[maybe_unused]] std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : (fs::path(folder) / name).string();
}

// A name as one word of a journal line: bytes that would end the word or
// the line (and '%') as %XX.
std::string Escaped(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // A space is 0x20, so "a b%" becomes "a%20b%25". Bytes above 0x7F pass unchanged, which
        // keeps UTF-8 names readable.
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

[[maybe_unused]] bool Unescaped(const std::string& word, std::string* name)
{
    name->clear();
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            *name += word[i];
            continue;
        }
        // Two digits must follow: in "%2" the sum 0 + 2 reaches the length 2 and the word is
        // refused, while "%20" has length 3 and passes.
        if (i + 2 >= word.size()) return false;
        const std::string hex = word.substr(i + 1, 2);
        // Accepts just the capital digits that Escaped writes, and so keeps std::stoi from
        // throwing.
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            return false;
        }
        *name += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return true;
}

#if !defined(_WIN32)

// Takes the journal's lock, held until the descriptor is closed, whoever
// else opens the file (an open file description's lock, not the
// process's). 0, EAGAIN or EACCES when another holds it, or the errno of a
// file system that cannot lock.
int Lock(int fd)
{
    // The zeroed fields matter: a length of 0 covers the file however far it grows, and this kind
    // of lock requires a process id of 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Does not wait: a lock held by someone else comes back as an error at once.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool HeldElsewhere(int error)
{
    // Systems may report a conflicting lock with either value; other errors mean that locking
    // itself failed.
    return error == EAGAIN || error == EACCES;
}

// ---- Reading a journal left behind ----

struct Plan {
    std::string tag, output;
    std::vector<std::string> news;  // temporaries of new files
    std::vector<RenderJournal::Move> moves;
    bool placing = false;  // the moves may have begun
};

// A name the journal may act on: one entry of its own folder.
bool PlainName(const std::string& name)
{
    // The names come from a file on disk and end up in unlink, so one with a slash could reach
    // outside the folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `name` is one of the render's own hidden names.
bool OwnName(const std::string& name, const std::string& tag)
{
    // The "~" and "." around the tag keep similar tags apart: tag 12 does not match a name holding
    // "~123.". PlainName runs first, so name[0] exists.
    return PlainName(name) && name[0] == '.' && name.find("~" + tag + ".") != std::string::npos;
}

// False means the journal is not understood, and Recover then touches nothing it names.
bool Parse(const std::string& text, Plan* plan)
{
    std::istringstream in(text);
    std::string line;
    bool first = true;
    size_t consumed = 0;
    while (std::getline(in, line)) {
        consumed += line.size() + 1;
        // Each line is counted with its newline. For "ab\nc", 4 bytes, the counts are 3 and then
        // 5, so "c" is dropped. Append had not returned for such a line, so nothing was yet done
        // on the strength of it.
        if (consumed > text.size()) break;  // a last line cut short is no line
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (first) {
            std::string version;
            words >> version >> plan->tag;
            if (kind + " " + version != kHeader || plan->tag.empty()) return false;
            first = false;
            continue;
        }
        std::string a, b, c;
        if (kind == "output") {
            if (!(words >> a) || !Unescaped(a, &plan->output)) return false;
        } else if (kind == "new") {
            std::string temporary;
            if (!(words >> a) || !Unescaped(a, &temporary) || !OwnName(temporary, plan->tag)) {
                return false;
            }
            plan->news.push_back(temporary);
        } else if (kind == "move") {
            RenderJournal::Move move;
            // Same order as BeginPlacement writes: temporary, target, backup, inode, size. The
            // target is the user's own name, so it need only be plain, while the other two must
            // carry the tag.
            if (!(words >> a >> b >> c >> move.inode >> move.size) ||
                !Unescaped(a, &move.temporary) || !Unescaped(b, &move.target) ||
                !OwnName(move.temporary, plan->tag) || !PlainName(move.target)) {
                return false;
            }
            // "-" stands for no backup and leaves the field empty. It cannot be mistaken for a
            // real one, as those begin with a dot.
            if (c != "-" && (!Unescaped(c, &move.backup) || !OwnName(move.backup, plan->tag))) {
                return false;
            }
            plan->moves.push_back(move);
        } else if (kind == "place") {
            // Without this line the moves had not begun, and Recover ignores the "move" lines.
            plan->placing = true;
        } else {
            // One unknown word refuses the whole journal, so that it is not acted on half
            // understood.
            return false;
        }
    }
    // Still true when not even the header line was whole.
    return !first;
}

bool Exists(const std::string& path)
{
    // lstat, so that a backup that was a dangling link is found too.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether the new file of `move` is at its target.
bool InPlace(const std::string& folder, const RenderJournal::Move& move)
{
    struct stat st;
    // A rename keeps the inode, so the recorded inode and size tell the render's file from the old
    // one, or from one that somebody put there since.
    return lstat(Join(folder, move.target).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_ino) == move.inode && st.st_size == move.size;
}

// Finishes or undoes the placement of a killed render, whichever leaves a
// complete set; false when it undid it. Adds what it could not do to `notes`.
bool Settle(const std::string& folder, const Plan& plan, std::string* notes)
{
    bool complete = true;
    // One file missing from its target is enough to undo all: with two of three in place, both are
    // taken out again.
    for (const RenderJournal::Move& move : plan.moves) complete = complete && InPlace(folder, move);
    if (complete) {
        for (const RenderJournal::Move& move : plan.moves) {
            const std::string backup = Join(folder, move.backup);
            // ENOENT is normal here: BeginPlacement names a backup for each move when replacing,
            // even if no old file was there, and the render may have removed some already.
            if (!move.backup.empty() && unlink(backup.c_str()) != 0 && errno != ENOENT) {
                *notes += "; cannot remove " + ShownName(backup) + ": " + std::strerror(errno);
            }
        }
        return true;
    }
    for (size_t i = plan.moves.size(); i-- > 0;) {
        const RenderJournal::Move& move = plan.moves[i];
        const std::string target = Join(folder, move.target), backup = Join(folder, move.backup);
        // Removes the target only if it is the render's new file. An old file not yet moved aside,
        // or a stranger's, stays.
        if (InPlace(folder, move)) unlink(target.c_str());
        // With no backup waiting, either there was no old file or it never left its target.
        if (move.backup.empty() || !Exists(backup)) continue;
        const int e = MoveNoReplace(backup, target);
        if (e != 0) {
            // Never lost: it stays where it waited, and the line says where.
            *notes += "; the previous " + ShownName(target) + " is kept as " + ShownName(backup);
        }
    }
    return false;
}

// Deals with the journal `name` in `folder` unless a running render holds it.
void Recover(const std::string& folder, const std::string& name, std::vector<std::string>* lines)
{
    const std::string path = Join(folder, name);
    // Opened for writing because a write lock demands it. O_NOFOLLOW turns away a symbolic link
    // that bears a journal's name.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;  // gone meanwhile, or another user's
    struct stat held, named;
    // The name is checked again after locking, because the journal's owner may have removed it
    // between the open and the lock. Acting on the open file alone could then remove a newer
    // journal of the same name. A lock that fails for any reason also ends here, since the render
    // may be alive.
    if (Lock(fd) != 0 || fstat(fd, &held) != 0 || held.st_nlink == 0 ||
        lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino) {
        close(fd);  // running, or dealt with by another render just now
        return;
    }
    std::string text(static_cast<size_t>(held.st_size), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    Plan plan;
    // A journal of size zero was left before its first line was written. It names no files, so it
    // is simply removed below.
    if (!text.empty() && !Parse(text, &plan)) {
        lines->push_back("found " + ShownName(path) +
                         ", a render's journal it cannot read; left it as it is");
        close(fd);
        return;
    }
    const std::string head = "a render of " + ShownName(Join(folder, plan.output)) + " was killed ";
    std::string notes;
    bool completed = false;
    if (plan.placing) completed = Settle(folder, plan, &notes);
    bool removed = false;
    for (const std::string& temporary : plan.news) {
        // unlink stands first so that it runs for each name; the other way round, the first
        // success would skip the rest.
        removed = unlink(Join(folder, temporary).c_str()) == 0 || removed;
    }
    // The clean-up must be on disk before the journal goes, or a power cut could bring files back
    // with no record of them.
    SyncFolder(folder);
    unlink(path.c_str());
    SyncFolder(folder);
    // Closing releases the lock, so it comes after the name is gone.
    close(fd);
    if (plan.placing) {
        lines->push_back(head + "while putting its files into place; " +
                         (completed ? "completed it: all its new files were in place"
                                    : "undid it: the folder is as it was before") +
                         notes);
    } else if (removed) {
        lines->push_back(head + "before it finished; removed the files it left");
    }
}

#endif  // !_WIN32

}  // namespace

// Null has two meanings. With *error set, the render cannot write here; with *error untouched, on
// Windows or where the file system cannot lock, there is just no journal.
std::unique_ptr<RenderJournal> RenderJournal::Start(const std::string& folder,
                                                    const std::string& output, std::string* error)
{
#if defined(_WIN32)
    (void)folder;
    (void)output;
    (void)error;
    return nullptr;
#else
    for (int n = 0; n < 100; ++n) {
        // The first try uses the bare process tag, the next ones add "-1" up to "-99".
        const std::string tag = ProcessTag() + (n ? "-" + std::to_string(n) : "");
        const std::string path = Join(folder, kPrefix + tag);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;  // another render's, live or not
        if (fd < 0) {
            *error = "cannot write " + ShownName(Join(folder, output)) + ": " +
                     std::strerror(errno) + " (its folder)";
            return nullptr;
        }
        const int locked = Lock(fd);
        struct stat st;
        if (HeldElsewhere(locked) || (locked == 0 && (fstat(fd, &st) != 0 || st.st_nlink == 0))) {
            // A render looking for leftovers caught it before the lock: it
            // removes it as the empty journal it is.
            close(fd);
            continue;
        }
        // This file system cannot lock, and without a lock other renders could not tell this
        // journal from an abandoned one, so it is taken away again.
        if (locked != 0) {
            unlink(path.c_str());
            close(fd);
            return nullptr;
        }
        // From here on the destructor does the clean-up, so the early returns below need not
        // remove or close anything.
        std::unique_ptr<RenderJournal> journal(new RenderJournal);
        journal->folder_ = folder;
        journal->path_ = path;
        journal->tag_ = tag;
        journal->fd_ = fd;
        if (!journal->Append(
                std::string(kHeader) + " " + tag + "\noutput " + Escaped(output) + "\n", error)) {
            return nullptr;
        }
        // Makes the journal's own name durable before any file it will speak of is created.
        if (const int e = SyncFolder(folder)) {
            *error = "cannot write " + ShownName(path) + ": " + std::strerror(e);
            return nullptr;
        }
        return journal;
    }
    *error = "cannot write " + ShownName(Join(folder, output)) +
             ": too many renders' journals in its folder";
    return nullptr;
#endif
}

RenderJournal::~RenderJournal()
{
#if !defined(_WIN32)
    // Removed before the lock goes, so that nobody finds it unheld.
    unlink(path_.c_str());
    SyncFolder(folder_);
    close(fd_);
#endif
}

// True only when all the lines are on disk; the caller must not create or move a file it announced
// before that.
bool RenderJournal::Append(const std::string& lines, std::string* error)
{
#if defined(_WIN32)
    (void)lines;
    (void)error;
    return true;
#else
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = write(fd_, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error =
                "cannot write " + ShownName(path_) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        // A write may take just part of the bytes; the next pass goes on from there.
        done += static_cast<size_t>(n);
    }
    if (fdatasync(fd_) != 0) {
        *error = "cannot write " + ShownName(path_) + ": " + std::strerror(errno);
        return false;
    }
    return true;
#endif
}

std::string RenderJournal::Inside(const std::string& path, std::string* error) const
{
    // "", "." and "a/./" name the same folder.
    auto normal = [](const fs::path& folder) {
        fs::path n = (folder.empty() ? fs::path(".") : folder).lexically_normal();
        // Normalizing "a/./" gives "a/", which has no last name, so its parent "a" is used; an
        // empty folder has become ".". The root is kept as it is.
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    const fs::path p(path);
    // Compared as text, so an absolute and a relative spelling of one folder do not match and the
    // path is refused.
    if (normal(p.parent_path()) != normal(fs::path(folder_)) || !p.has_filename()) {
        *error = "cannot journal " + ShownName(path) + ": it is not in " +
                 ShownName(folder_.empty() ? "." : folder_);
        return "";
    }
    return p.filename().string();
}

bool RenderJournal::NewNames(const std::vector<std::string>& targets,
                             std::vector<std::string>* names, std::string* error)
{
    // One block of serials for the whole list: target i gets serial + i.
    const uint64_t serial = NewTemporarySerials(targets.size());
    std::string lines;
    names->clear();
    for (size_t i = 0; i < targets.size(); ++i) {
        if (Inside(targets[i], error).empty()) return false;
        names->push_back(TemporaryNameFor(targets[i], tag_, serial + i));
        // Only the last part is recorded; Recover joins it to the folder where it found the
        // journal.
        lines += "new " + Escaped(fs::path(names->back()).filename().string()) + "\n";
    }
    // The names may be used only if this succeeds; a file created earlier could be left behind
    // with nothing to tell of it.
    return Append(lines, error);
}

// Expects temporary, target, inode and size filled in, and sets backup itself: a name for each
// move when replacing, otherwise empty.
bool RenderJournal::BeginPlacement(std::vector<Move>* moves, bool replacing, std::string* error)
{
    const uint64_t serial = NewTemporarySerials(replacing ? moves->size() : 0);
    std::string lines;
    for (size_t i = 0; i < moves->size(); ++i) {
        Move& move = (*moves)[i];
        const std::string temporary = Inside(move.temporary, error),
                          target = Inside(move.target, error);
        if (temporary.empty() || target.empty()) return false;
        move.backup = replacing ? TemporaryNameFor(move.target, tag_, serial + i) : "";
        lines += "move " + Escaped(temporary) + " " + Escaped(target) + " " +
                 (replacing ? Escaped(fs::path(move.backup).filename().string()) : "-") + " " +
                 std::to_string(move.inode) + " " + std::to_string(move.size) + "\n";
    }
    // "place" goes last in the same append, so a write cut short leaves no such line and the moves
    // count as not begun.
    return Append(lines + "place\n", error);
}

void RecoverFolder(const std::string& folder, std::vector<std::string>* lines)
{
#if defined(_WIN32)
    (void)folder;
    (void)lines;
#else
    // The names are gathered first because Recover removes entries from the folder, which should
    // not happen under a running readdir.
    std::vector<std::string> journals;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        // The size less one leaves out the closing zero byte, so that any name starting with the
        // prefix matches.
        if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) == 0) {
            journals.push_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : journals) Recover(folder, name, lines);
#endif
}

}  // namespace quorvel
