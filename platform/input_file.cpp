#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TInputFile::TInputFile(const std::string& path) {
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
    // O_NOCTTY: a terminal named by mistake must not become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) {
        error_ = errno;
        // A socket cannot be opened at all (ENXIO): say what it is.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error_ = 0;
            kind_ = st.st_mode & S_IFMT;
        }
        return;
    }
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        kind_ = st.st_mode & S_IFMT;
        ::close(fd);
        return;
    }
    // Reads of a regular file then behave as usual, on any file system.
    ::fcntl(fd, F_SETFL, 0);
    fd_ = fd;
    identity_ = TFileIdentity::Of(st);
}

TFileIdentity TFileIdentity::Of(const struct stat& st) {
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim)};
}

TInputFile::~TInputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TInputFile::Why() const {
    if (IsOpen()) return "";
    if (error_ == ENOENT) return "the file does not exist";
    if (error_ != 0) return std::strerror(error_);
    return NotRegularFileText(kind_);
}

std::string NotRegularFileText(unsigned kind) {
    switch (kind) {
        case S_IFDIR: return "it is a folder";
        case S_IFIFO: return "it is a named pipe (FIFO), not a regular file";
        case S_IFSOCK: return "it is a socket, not a regular file";
        case S_IFCHR:
        case S_IFBLK: return "it is a device, not a regular file";
        default: return "it is not a regular file";
    }
}

long long ReadSomeAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}
