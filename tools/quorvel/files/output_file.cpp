#include "tools/quorvel/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel {

namespace {

#if defined(_WIN32)
// The C library's names on Windows; a folder's names cannot be flushed there.
int OpenNew(const char* path)
{
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}
long long WriteSome(int fd, const void* data, size_t size, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
long long ReadSome(int fd, void* data, size_t size, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
int Flush(int fd)
{
    return _commit(fd);
}
int CloseFd(int fd)
{
    return _close(fd);
}
#else
int OpenNew(const char* path)
{
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long WriteSome(int fd, const void* data, size_t size, int64_t offset)
{
    return pwrite(fd, data, size, static_cast<off_t>(offset));
}
long long ReadSome(int fd, void* data, size_t size, int64_t offset)
{
    return pread(fd, data, size, static_cast<off_t>(offset));
}
int Flush(int fd)
{
    return fsync(fd);
}
int CloseFd(int fd)
{
    return close(fd);
}
#endif

}  // namespace

OutputFile::~OutputFile()
{
    if (fd_ >= 0) CloseFd(fd_);
}

bool OutputFile::Fail(int error)
{
    if (error_ == 0) error_ = error ? error : EIO;
    return false;
}

bool OutputFile::Create(const std::string& path)
{
    fd_ = OpenNew(path.c_str());
    return fd_ >= 0 || Fail(errno);
}

bool OutputFile::Write(const void* data, size_t size)
{
    return WriteAt(data, size, end_);
}

bool OutputFile::WriteAt(const void* data, size_t size, int64_t offset)
{
    if (error_ != 0) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const long long n =
            WriteSome(fd_, bytes + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no byte and says nothing is a full disk.
        if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    end_ = std::max(end_, offset + static_cast<int64_t>(size));
    return true;
}

size_t OutputFile::ReadAt(void* data, size_t size, int64_t offset)
{
    char* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (error_ == 0 && done < size) {
        const long long n =
            ReadSome(fd_, bytes + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t OutputFile::Size() const
{
    return end_;
}

bool OutputFile::Close()
{
    if (fd_ < 0) return ok();
    if (CloseFd(fd_) != 0) Fail(errno);
    fd_ = -1;
    return ok();
}

std::string OutputFile::ErrorText() const
{
    return std::strerror(error_);
}

int SyncFiles(const std::vector<std::string>& paths, size_t* failed)
{
    // Writing back every file first lets the system do it in one go; each
    // fsync then mostly waits. The files are opened again (not kept open)
    // for each pass: there may be more of them than a process may open.
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < paths.size(); ++i) {
#if defined(_WIN32)
            if (pass == 0) continue;
            const int fd = _open(paths[i].c_str(), _O_RDWR | _O_BINARY);
#else
            const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
#endif
            int result = fd < 0 ? errno : 0;
#if defined(__linux__)
            if (pass == 0) {
                if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                result = 0;  // the second pass tells
            }
#endif
            if (pass == 1 && result == 0 && Flush(fd) != 0) result = errno;
            if (fd >= 0) CloseFd(fd);
            if (result != 0) {
                *failed = i;
                return result;
            }
        }
    }
    return 0;
}

int SyncFolder(const std::string& folder)
{
#if defined(_WIN32)
    (void)folder;
    return 0;
#else
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Some file systems cannot flush a folder on its own; their names are
    // as safe as they make them.
    const int result = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return result;
#endif
}

}  // namespace quorvel
