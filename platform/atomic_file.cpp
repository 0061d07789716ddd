#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "core/errors.h"

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TAtomicFile::TAtomicFile(std::string path, bool durable) : path_(std::move(path)), durable_(durable) {
    if (path_.empty()) throw Exception("Cannot write a file with an empty name");
    struct stat st {};
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail("it is a folder", EISDIR);
    if (exists && ::access(path_.c_str(), W_OK) != 0) Fail("the file is read-only", errno);

    std::string tmpl = FolderOf(path_) + "/." + BaseOf(path_) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) Fail("cannot create a file in its folder", errno);
    temp_.assign(name.data());

    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
}

TAtomicFile::~TAtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TAtomicFile::Fail(const std::string& what, int err) {
    std::string msg = "Cannot write " + path_ + ": " + what;
    if (err != 0) msg += " (" + std::string(std::strerror(err)) + ")";
    throw Exception(msg);
}

void TAtomicFile::Write(const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("writing failed", errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void TAtomicFile::Write(const TPiece* pieces, std::size_t count) {
    std::vector<iovec> iov;
    while (count > 0) {
        const std::size_t batch = std::min<std::size_t>(count, IOV_MAX);
        iov.clear();
        for (std::size_t i = 0; i < batch; ++i)
            if (pieces[i].size > 0) iov.push_back({const_cast<void*>(pieces[i].data), pieces[i].size});
        std::size_t first = 0;
        while (first < iov.size()) {
            ssize_t n = ::writev(fd_, iov.data() + first, static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX)));
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail("writing failed", errno);
            }
            // Skip what was written, trimming a piece written in part.
            std::size_t left = static_cast<std::size_t>(n);
            while (first < iov.size() && left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            }
            if (left > 0) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
        }
        pieces += batch;
        count -= batch;
    }
}

void TAtomicFile::Commit() {
    if (durable_ && ::fdatasync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) Fail("writing failed", errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail("cannot replace the file", errno);
    committed_ = true;
    if (durable_) {
        // The data is safe already; a folder that cannot be flushed only
        // risks the rename, so this is best effort.
        int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
}

void WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
    TAtomicFile file(path);
    file.Write(data, size);
    file.Commit();
}
