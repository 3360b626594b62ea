// Writing new files so that no failure goes unnoticed, and flushing them
// to the disk so that a power cut cannot take back what they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// A new file whose every write is checked; the first failure's cause is
// kept, and later writes then do nothing.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // closes the file if still open; never removes it
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path`, which must not exist: a name reserved for a new file
    // never takes over one that is already there.
    bool Create(const std::string& path);
    // Appends, or writes at `offset` (the file grows as needed).
    bool Write(const void* data, size_t size);
    bool WriteAt(const void* data, size_t size, int64_t offset);
    // Reads back what was written (some libraries do); the bytes read.
    size_t ReadAt(void* data, size_t size, int64_t offset);
    int64_t Size() const;
    // Closes it: some file systems (NFS) report a failed write only then.
    bool Close();

    bool ok() const { return error_ == 0; }
    // The first failure's errno, 0 while there is none.
    int error() const { return error_; }
    // Its text: "No space left on device".
    std::string ErrorText() const;

private:
    bool Fail(int error);
    int fd_ = -1;
    int error_ = 0;
    int64_t end_ = 0;  // where Write appends
};

// Flushes files to the disk (all of them started at once, then each
// waited for, which costs little more than one). 0, or the errno of the
// first failure and, in `failed`, the file's index.
int SyncFiles(const std::vector<std::string>& paths, size_t* failed);
// Flushes a folder's names (the files created, moved or removed in it).
int SyncFolder(const std::string& folder);

}  // namespace quorvel
