// Writing a new file so that no failure goes unnoticed: every write is
// checked and the first failure's cause kept (later writes then do
// nothing), and closing flushes the file to the disk first, so that once
// Close says yes, a power cut cannot take back what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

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
    // Flushes the file to the disk and closes it.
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

// Flushes what a file or a folder holds (its names, for a folder) to the
// disk. 0, or the errno of the failure.
int SyncFile(const std::string& path);
int SyncFolder(const std::string& folder);

}  // namespace quorvel
