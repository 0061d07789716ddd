#include "platform/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/errors.h"

namespace {

std::atomic<bool> g_unnamedAllowed{true};
std::atomic<void (*)()> g_namingHook{nullptr};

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

// Follows symbolic links in the last part of `path` to the name they lead
// to, which may not exist yet. Links in the folders are left to the kernel.
// Returns false (errno ELOOP) for a loop.
bool FollowLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string to(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 1) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
            if (n < 0) return true;  // changed meanwhile: the kernel decides
            if (static_cast<std::size_t>(n) < to.size()) {
                to.resize(static_cast<std::size_t>(n));
                break;
            }
            to.resize(to.size() * 2);
        }
        path = to.front() == '/' ? to : FolderOf(path) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

// ".<name>.<6 random>", the name cut (never inside a UTF-8 character) so
// the whole fits the folder's limit on name length.
std::string TemporaryName(const std::string& folder, const std::string& base) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    constexpr std::size_t kExtra = 1 + 1 + 6;  // the dots and the random part
    std::size_t keep = std::min(base.size(), static_cast<std::size_t>(std::max<long>(limit, kExtra)) - kExtra);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder + "/." + base.substr(0, keep) + ".";
    std::uint64_t bits = random();
    for (int i = 0; i < 6; ++i, bits /= 62) name += kChars[bits % 62];
    return name;
}

// Naming unnamed content over an existing file takes two steps: a link
// under a hidden temporary name, then the rename of that name over the
// target. A process killed between the two would leave the hidden name
// behind, so the pair runs in a child process of its own, which a SIGKILL
// of this process does not reach: the target ends up old or new, and the
// temporary name is gone either way.
struct TNaming {
    const char* self;    // "/proc/self/fd/N" of the content
    int fd;              // the content
    const char* temp;    // the hidden name
    const char* target;  // the name it gets
    void (*hook)();      // tests: runs between the two steps
    enum TStep { kNotDone, kNameTaken, kLinkFailed, kRenameFailed, kDone };
    volatile TStep step = kNotDone;
    volatile int error = 0;  // errno of the step that failed
};

// Plain system calls only, no allocation: this also runs in the child,
// which shares this process's memory, on a small stack of its own.
__attribute__((no_sanitize("address", "undefined"))) void LinkAndRename(TNaming& n) {
    int rc = ::linkat(AT_FDCWD, n.self, AT_FDCWD, n.temp, AT_SYMLINK_FOLLOW);
    const int err = errno;
    if (rc != 0 && err != EEXIST) rc = ::linkat(n.fd, "", AT_FDCWD, n.temp, AT_EMPTY_PATH);  // no /proc
    if (rc != 0) {
        n.error = err;
        n.step = errno == EEXIST ? TNaming::kNameTaken : TNaming::kLinkFailed;
        return;
    }
    if (n.hook) n.hook();
    if (::rename(n.temp, n.target) != 0) {
        n.error = errno;
        ::unlink(n.temp);
        n.step = TNaming::kRenameFailed;
        return;
    }
    n.step = TNaming::kDone;
}

__attribute__((no_sanitize("address", "undefined"))) int LinkAndRenameInChild(void* naming) {
    LinkAndRename(*static_cast<TNaming*>(naming));
    ::_exit(0);
}

// The child's stack: the calls above need little.
constexpr std::size_t kNamingStackBytes = 64 * 1024;

// Runs LinkAndRename in a child that shares this memory (CLONE_VM) while
// the calling thread waits for it (CLONE_VFORK): no copy of the address
// space, so it costs about as little as a thread. Every signal is blocked
// in the child, so only SIGKILL sent to it as well (to the whole process
// group, say) can stop it between its two steps. Where no child can be
// had, the steps run here.
void NameInChild(TNaming& n) {
    alignas(16) unsigned char stack[kNamingStackBytes];
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // No exit signal: the child is waited for here and nobody else's
    // SIGCHLD handling sees it.
    const pid_t child = ::clone(LinkAndRenameInChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &n);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (child < 0) return LinkAndRename(n);
    while (::waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
    }
}

}  // namespace

void AllowUnnamedTemporaryFiles(bool allowed) { g_unnamedAllowed = allowed; }

void SetNamingStepHook(void (*hook)()) { g_namingHook = hook; }

TAtomicFile::TAtomicFile(std::string path, bool durable) : path_(std::move(path)), durable_(durable) {
    if (path_.empty()) throw Exception("Cannot write a file with an empty name");
    target_ = path_;
    if (!FollowLinks(target_)) Fail("its symbolic links go round in a loop", errno);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail("it is a folder", EISDIR);
    if (exists && !S_ISREG(st.st_mode)) Fail("it is not a regular file", 0);
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) Fail("the file is read-only", errno);
    oldSize_ = exists ? static_cast<std::uint64_t>(st.st_size) : 0;
    replacing_ = exists;

    // 0666: the kernel takes the umask off, for this thread alone.
    const std::string folder = FolderOf(target_);
    if (g_unnamedAllowed) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed_ = fd_ >= 0;
    }
    // Without unnamed files the open fails with EOPNOTSUPP, or EISDIR
    // where the kernel does not know them; anything else is the folder's
    // own answer and a named file would get the same.
    const bool tryNamed = fd_ < 0 && (!g_unnamedAllowed || errno == EOPNOTSUPP || errno == EISDIR);
    for (int attempt = 0; tryNamed && attempt < 100; ++attempt) {
        temp_ = TemporaryName(folder, BaseOf(target_));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        if (exists && (err == EACCES || err == EPERM)) {
            OpenInPlace();
            return;
        }
        Fail("cannot create a file in its folder", err);
    }
    if (!exists) return;

    // Ownership first: a change of owner clears the set-id bits.
    struct stat mine {};
    if (::fstat(fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Only the owner's own file may be replaced by one that keeps the
        // owner; anyone else may still write over it.
        ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        unnamed_ = false;
        OpenInPlace();
        return;
    }
    ::fchmod(fd_, st.st_mode & 07777);
}

void TAtomicFile::OpenInPlace() {
    // Non-blocking: the file was regular a moment ago, but a FIFO put in
    // its place must not hang the program.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) Fail("the file cannot be opened for writing", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("the file cannot be opened for writing", errno);
    if (!S_ISREG(st.st_mode)) Fail("it is not a regular file", 0);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    oldSize_ = static_cast<std::uint64_t>(st.st_size);
    inPlace_ = true;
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
    if (inPlace_) return void(content_.append(p, size));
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
    if (inPlace_) {
        for (std::size_t i = 0; i < count; ++i) Write(pieces[i].data, pieces[i].size);
        return;
    }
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

void TAtomicFile::CopyFrom(int fd, std::uint64_t offset, std::uint64_t size) {
    auto shortSource = [&] { Fail("the file copied from is shorter than expected", 0); };
    if (!inPlace_) {
        // The kernel copy; where the two files cannot use it (another file
        // system on an old kernel, a special source), the plain loop below.
        off64_t from = static_cast<off64_t>(offset);
        while (size > 0) {
            const ssize_t n = ::copy_file_range(fd, &from, fd_, nullptr,
                                                static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30)), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == ETXTBSY))
                break;
            if (n < 0) Fail("copying failed", errno);
            if (n == 0) shortSource();
            size -= static_cast<std::uint64_t>(n);
        }
        offset = static_cast<std::uint64_t>(from);
        if (size == 0) return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size())),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("reading the file copied from failed", errno);
        if (n == 0) shortSource();
        Write(buffer.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
}

void TAtomicFile::Commit() {
    if (inPlace_)
        CommitInPlace();
    else
        CommitReplacing();
    committed_ = true;
    if (durable_) {
        // The data is safe already; a folder that cannot be flushed only
        // risks the rename, so this is best effort.
        int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
}

void TAtomicFile::CommitReplacing() {
    if (durable_ && ::fdatasync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
    if (!unnamed_) {
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) Fail("writing failed", errno);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail("cannot replace the file", errno);
        return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (!replacing_) {
        // A new file is named in one step.
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
        const int err = errno;
        if (rc != 0 && err != EEXIST) rc = ::linkat(fd_, "", AT_FDCWD, target_.c_str(), AT_EMPTY_PATH);  // no /proc
        if (rc == 0) return;
        if (errno != EEXIST) Fail("cannot give the file its name", err);
        // Made meanwhile by someone else: replaced like any other.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(FolderOf(target_), BaseOf(target_));
        TNaming naming{self.c_str(), fd_, name.c_str(), target_.c_str(), g_namingHook.load()};
        NameInChild(naming);
        switch (naming.step) {
            case TNaming::kDone: return;
            case TNaming::kNameTaken: continue;
            case TNaming::kLinkFailed: Fail("cannot give the file its name", naming.error);
            case TNaming::kRenameFailed: Fail("cannot replace the file", naming.error);
            case TNaming::kNotDone: Fail("cannot give the file its name: the naming process was stopped", 0);
        }
    }
    Fail("cannot give the file its name", EEXIST);
}

void TAtomicFile::CommitInPlace() {
    const auto size = content_.size();
    // Room for a longer file is taken first, so a full disk fails here,
    // before a byte of the old content is overwritten.
    if (size > oldSize_ && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        Fail("there is no room for the new content", errno);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, content_.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(done ? "writing over the file failed; it may be incomplete" : "writing failed", errno);
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("cannot cut the file to its new length", errno);
    if (durable_ && ::fdatasync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) Fail("writing failed", errno);
}

void WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
    TAtomicFile file(path);
    file.Write(data, size);
    file.Commit();
}
