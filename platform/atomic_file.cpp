#include "platform/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace {

std::atomic<bool> g_unnamedAllowed{true};
std::atomic<void (*)()> g_namingHook{nullptr};
std::atomic<std::size_t> g_inPlaceLimit{0};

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
// `st` gets what the last name is (lstat), `exists` whether there is one.
// Returns false (errno ELOOP) for a loop.
bool FollowLinks(std::string& path, struct stat& st, bool& exists) {
    for (int hops = 0; hops < 40; ++hops) {
        exists = ::lstat(path.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode)) return true;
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

// The folder's limit on the length of a name.
long NameMax(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// ".<name>.<6 random>", the name cut (never inside a UTF-8 character) so
// the whole fits `limit`, the folder's limit on name length.
std::string TemporaryName(const std::string& folder, const std::string& base, long limit) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr std::size_t kExtra = 1 + 1 + 6;  // the dots and the random part
    std::size_t keep = std::min(base.size(), static_cast<std::size_t>(std::max<long>(limit, kExtra)) - kExtra);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder + "/." + base.substr(0, keep) + ".";
    std::uint64_t bits = random();
    for (int i = 0; i < 6; ++i, bits /= 62) name += kChars[bits % 62];
    return name;
}

// Opens a file or folder to look at it: never waits, never follows a link
// at the name of a file.
int OpenToLook(const std::string& path, bool folder) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
}

// The inode flags of chattr (FS_IOC_GETFLAGS) of an open file or folder;
// 0 where the file system has none or `fd` is -1.
int InodeFlags(int fd) {
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    return flags;
}

constexpr int kFixedFlags = FS_APPEND_FL | FS_IMMUTABLE_FL;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The names of the extended attributes of `path` (the link itself, never
// followed), or of the open file `fd` when path is null.
std::vector<std::string> AttributeNames(const char* path, int fd) {
    std::vector<char> list;
    for (;;) {
        const ssize_t need = path ? ::llistxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
        if (need <= 0) return {};
        list.resize(static_cast<std::size_t>(need));
        const ssize_t got = path ? ::llistxattr(path, list.data(), list.size()) : ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};  // grew meanwhile: ask again
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The extended attributes of a file, as a record to compare: each one as
// its name, a NUL, its size in 4 bytes and its value, in the order the
// file lists them. The writer makes it of what it copied, the naming child
// of the file swapped out; plain loops, as the child needs.
constexpr std::size_t kRecordHead = 4;

void RecordAttribute(std::vector<char>& record, const std::string& name, const char* value, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    const char head[kRecordHead] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                                    static_cast<char>(n >> 24)};
    record.insert(record.end(), name.c_str(), name.c_str() + name.size() + 1);
    record.insert(record.end(), head, head + kRecordHead);
    record.insert(record.end(), value, value + size);
}

// One attribute of a record: where its name, value and next one are.
struct TRecorded {
    const char* name;
    const char* value;
    std::size_t size;
    std::size_t next;  // offset of the next attribute
};

__attribute__((no_sanitize("address", "undefined"))) TRecorded RecordedAt(const char* record, std::size_t at) {
    TRecorded r{record + at, nullptr, 0, at};
    while (record[r.next] != 0) ++r.next;
    const auto* head = reinterpret_cast<const unsigned char*>(record + r.next + 1);
    r.size = head[0] | std::size_t{head[1]} << 8 | std::size_t{head[2]} << 16 | std::size_t{head[3]} << 24;
    r.value = record + r.next + 1 + kRecordHead;
    r.next += 1 + kRecordHead + r.size;
    return r;
}

__attribute__((no_sanitize("address", "undefined"))) bool SameBytes(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

__attribute__((no_sanitize("address", "undefined"))) std::size_t Length(const char* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// The attribute `name` in `record`, or one with a null name.
__attribute__((no_sanitize("address", "undefined"))) TRecorded FindRecorded(const char* record, std::size_t size,
                                                                             const char* name) {
    const std::size_t length = Length(name);
    for (std::size_t at = 0; at < size;) {
        const TRecorded r = RecordedAt(record, at);
        if (r.next - r.size - kRecordHead - 1 - at == length && SameBytes(r.name, name, length)) return r;
        at = r.next;
    }
    return {nullptr, nullptr, 0, 0};
}

// The record of the attributes of the file at `path` (never followed),
// made in `out`; `list` takes their names first. -1 when they do not fit
// or cannot be read.
__attribute__((no_sanitize("address", "undefined"))) long RecordAttributes(const char* path, char* list,
                                                                           std::size_t listRoom, char* out,
                                                                           std::size_t room) {
    const ssize_t listed = ::llistxattr(path, list, listRoom);
    if (listed < 0) return -1;
    std::size_t used = 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
        const char* name = list + at;
        const std::size_t length = Length(name);
        at += length + 1;
        if (length == 0) continue;
        if (used + length + 1 + kRecordHead > room) return -1;
        for (std::size_t i = 0; i <= length; ++i) out[used + i] = name[i];
        char* head = out + used + length + 1;
        const ssize_t got = ::lgetxattr(path, name, head + kRecordHead, room - (used + length + 1 + kRecordHead));
        if (got < 0 && errno == ENODATA) continue;  // removed meanwhile
        if (got < 0) return -1;
        for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(static_cast<std::uint32_t>(got) >> (8 * i));
        used += length + 1 + kRecordHead + static_cast<std::size_t>(got);
    }
    return static_cast<long>(used);
}

__attribute__((no_sanitize("address", "undefined"))) std::int64_t Ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the file at `st` is `want`: the same file, its bytes unchanged
// (size and modification time). The change time is no guide to that: it
// moves when another name of the file comes or goes, and with every
// exchange of names; a change of owner, mode or attributes is carried over
// into the new file instead (see CommitReplacing). Runs in the naming
// child as well: plain arithmetic only.
__attribute__((no_sanitize("address", "undefined"))) bool Unchanged(const struct stat& st, const TFileIdentity& want) {
    return static_cast<std::uint64_t>(st.st_dev) == want.device && static_cast<std::uint64_t>(st.st_ino) == want.inode &&
           static_cast<std::uint64_t>(st.st_size) == want.size && Ns(st.st_mtim) == want.modified;
}

// Naming unnamed content over an existing file takes several steps: a link
// under a hidden temporary name, the exchange of that name with the
// target's (or a rename over it), and the removal of what the hidden name
// then holds. A process killed between them would leave the hidden name
// behind, so they run in a child process of their own, which a SIGKILL of
// this process does not reach: the target ends up old or new, and the
// temporary name is gone either way.
struct TNaming {
    const char* self;    // "/proc/self/fd/N" of the content
    int fd;              // the content
    const char* temp;    // the hidden name
    const char* target;  // the name it gets
    bool named;          // the content has its hidden name already
    // Replace only the file read, unchanged (see SameContent).
    bool check;
    TFileIdentity expected;
    std::uint64_t device;  // of the folder, which every name here shares
    std::uint64_t ours;    // the content's inode
    // The owner and permission bits the content was given from the file
    // replaced: should that file's change meanwhile, the content follows.
    unsigned uid, gid, mode;
    // The same for its extended attributes and ACL: the record of those
    // copied (see RecordAttribute), and room for the record of the file
    // swapped out (`list` for the names, `scratch` for the record). Null
    // `scratch`: not compared.
    const char* copied;
    std::size_t copiedSize;
    char* list;
    std::size_t listRoom;
    char* scratch;
    std::size_t scratchRoom;
    void (*hook)();        // tests: runs before the exchange or rename
    enum TStep { kNotDone, kNameTaken, kLinkFailed, kRenameFailed, kChanged, kKeptAside, kAclLost, kDone };
    volatile TStep step = kNotDone;
    volatile int error = 0;  // errno of the step that failed
    // An attribute that changed meanwhile and could not be set again: its
    // name (in `scratch` or `copied`), and why.
    const char* volatile lost = nullptr;
    volatile int lostError = 0;
};

// Plain system calls only, no allocation: this also runs in the child,
// which shares this process's memory, on a small stack of its own.
__attribute__((no_sanitize("address", "undefined"))) void End(TNaming& n, TNaming::TStep step, int err) {
    n.error = err;
    n.step = step;
}

__attribute__((no_sanitize("address", "undefined"))) void NoteLost(TNaming& n, const char* name, int err, bool& aclKept) {
    if (SameBytes(name, kAccessAcl, Length(kAccessAcl) + 1)) aclKept = false;
    if (!n.lost) {
        n.lost = name;
        n.lostError = err;
    }
}

// The file swapped out is `n.temp` now, out of every other writer's reach
// by that name. Where its attributes differ from those copied, it changed
// them after the copy: the content gets them again (and then its mode,
// which setting an ACL changes). Returns false when its ACL cannot be set.
__attribute__((no_sanitize("address", "undefined"))) bool KeepAttributesAgain(TNaming& n) {
    if (!n.scratch || n.fd < 0) return true;
    const long size = RecordAttributes(n.temp, n.list, n.listRoom, n.scratch, n.scratchRoom);
    if (size < 0) return true;  // too many to compare: as copied
    const auto now = static_cast<std::size_t>(size);
    if (now == n.copiedSize && SameBytes(n.scratch, n.copied, now)) return true;
    n.mode = ~0u;
    bool aclKept = true;
    for (std::size_t at = 0; at < now;) {
        const TRecorded r = RecordedAt(n.scratch, at);
        at = r.next;
        const TRecorded was = FindRecorded(n.copied, n.copiedSize, r.name);
        if (was.name && was.size == r.size && SameBytes(was.value, r.value, r.size)) continue;
        if (::fsetxattr(n.fd, r.name, r.value, r.size, 0) != 0) NoteLost(n, r.name, errno, aclKept);
    }
    for (std::size_t at = 0; at < n.copiedSize;) {
        const TRecorded was = RecordedAt(n.copied, at);
        at = was.next;
        if (!FindRecorded(n.scratch, now, was.name).name && ::fremovexattr(n.fd, was.name) != 0 && errno != ENODATA)
            NoteLost(n, was.name, errno, aclKept);
    }
    return aclKept;
}

__attribute__((no_sanitize("address", "undefined"))) void Exchange(TNaming& n) {
    if (::renameat2(AT_FDCWD, n.temp, AT_FDCWD, n.target, RENAME_EXCHANGE) != 0) {
        const int err = errno;
        struct stat st {};
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            // No exchange on this file system: the check, then a rename.
            if (::lstat(n.target, &st) == 0 && Unchanged(st, n.expected)) {
                if (::rename(n.temp, n.target) == 0) return End(n, TNaming::kDone, 0);
                End(n, TNaming::kRenameFailed, errno);
            } else {
                End(n, TNaming::kChanged, 0);
            }
        } else {
            End(n, err == ENOENT ? TNaming::kChanged : TNaming::kRenameFailed, err);
        }
        ::unlink(n.temp);
        return;
    }
    // The hidden name now holds what the target held. Either it is the
    // file read, or another writer's file, which must go back: exchanged
    // back, the hidden name gets what the target held meanwhile. That is
    // ours, or again a newer file of someone else's, which then replaces
    // the one put back, as its writer meant it to.
    std::uint64_t placed = n.ours;  // what the last exchange put at the target
    std::uint64_t before = 0;       // what the one before it put there
    for (int round = 0; round < 64; ++round) {
        struct stat back {};
        if (::lstat(n.temp, &back) != 0) return End(n, TNaming::kKeptAside, errno);
        const bool mine = back.st_dev == n.device && back.st_ino == before;
        if (round == 0 && Unchanged(back, n.expected)) {
            // A change of owner or mode made to the file read after they
            // were copied (and before the exchange) is carried over too.
            if (back.st_uid != n.uid || back.st_gid != n.gid) {
                n.mode = ~0u;  // the set-id bits may go with the owner
                // A failure leaves the owner the new file was made with.
                [[maybe_unused]] const int owned = n.fd >= 0 ? ::fchown(n.fd, back.st_uid, back.st_gid) : 0;
            }
            if (!KeepAttributesAgain(n)) {
                // Rather the old file, with its access as it is, than the
                // new one with an access its owner took back: exchanged
                // back, unless yet another file took the name meanwhile.
                const int err = n.lostError;
                if (::renameat2(AT_FDCWD, n.temp, AT_FDCWD, n.target, RENAME_EXCHANGE) != 0) {
                    ::unlink(n.temp);
                    return End(n, TNaming::kDone, 0);
                }
                if (::lstat(n.temp, &back) != 0 || back.st_ino != n.ours) return End(n, TNaming::kKeptAside, 0);
                ::unlink(n.temp);
                return End(n, TNaming::kAclLost, err);
            }
            if ((back.st_mode & 07777) != n.mode && n.fd >= 0) ::fchmod(n.fd, back.st_mode & 07777);
            ::unlink(n.temp);
            return End(n, TNaming::kDone, 0);
        }
        if (round > 0 && mine) {
            // Ours, or a file superseded by a newer one now at the target.
            ::unlink(n.temp);
            return End(n, TNaming::kChanged, 0);
        }
        if (::renameat2(AT_FDCWD, n.temp, AT_FDCWD, n.target, RENAME_EXCHANGE) != 0) {
            // The target was removed meanwhile: the file goes back unless
            // yet another one took the name.
            if (errno == ENOENT && ::renameat2(AT_FDCWD, n.temp, AT_FDCWD, n.target, RENAME_NOREPLACE) == 0)
                return End(n, TNaming::kChanged, 0);
            if (errno != EEXIST) return End(n, TNaming::kKeptAside, errno);
            continue;
        }
        before = placed;
        placed = back.st_ino;
    }
    End(n, TNaming::kKeptAside, 0);
}

__attribute__((no_sanitize("address", "undefined"))) void LinkAndReplace(TNaming& n) {
    if (!n.named) {
        int rc = ::linkat(AT_FDCWD, n.self, AT_FDCWD, n.temp, AT_SYMLINK_FOLLOW);
        const int err = errno;
        if (rc != 0 && err != EEXIST) rc = ::linkat(n.fd, "", AT_FDCWD, n.temp, AT_EMPTY_PATH);  // no /proc
        if (rc != 0) {
            n.error = err;
            n.step = errno == EEXIST ? TNaming::kNameTaken : TNaming::kLinkFailed;
            return;
        }
    }
    if (n.hook) n.hook();
    if (n.check) return Exchange(n);
    if (::rename(n.temp, n.target) != 0) {
        n.error = errno;
        ::unlink(n.temp);
        n.step = TNaming::kRenameFailed;
        return;
    }
    n.step = TNaming::kDone;
}

__attribute__((no_sanitize("address", "undefined"))) int LinkAndReplaceInChild(void* naming) {
    LinkAndReplace(*static_cast<TNaming*>(naming));
    ::_exit(0);
}

// The child's stack: the calls above need little.
constexpr std::size_t kNamingStackBytes = 64 * 1024;

// Runs LinkAndReplace in a child that shares this memory (CLONE_VM) while
// the calling thread waits for it (CLONE_VFORK): no copy of the address
// space, so it costs about as little as a thread. Every signal is blocked
// in the child, so only SIGKILL sent to it as well (to the whole process
// group, say) can stop it between its steps. Where no child can be had,
// the steps run here.
void NameInChild(TNaming& n) {
    alignas(16) unsigned char stack[kNamingStackBytes];
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // No exit signal: the child is waited for here and nobody else's
    // SIGCHLD handling sees it.
    const pid_t child = ::clone(LinkAndReplaceInChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &n);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (child < 0) return LinkAndReplace(n);
    while (::waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
    }
}

// Our own writers of one file take turns from the check to the exchange
// or the last byte written in place: an exclusive advisory lock on the
// file, held while this object lives. Best effort: a file that cannot be
// opened or locked is not waited for, and a lock held for seconds is no
// turn of ours (another program's, say): the check alone then guards.
class TTurn {
public:
    // Locks the open file `fd` (-1: none, nothing to wait for). An `owned`
    // one is closed at the end, which also ends the lock.
    TTurn(int fd, bool owned) : fd_(fd), owned_(owned) {
        for (int wait = 0; fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && wait < kMaxWaitMs; ++wait) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            ::usleep(1000);
        }
    }
    ~TTurn() {
        if (fd_ < 0) return;
        if (owned_)
            ::close(fd_);
        else
            ::flock(fd_, LOCK_UN);
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    // The file locked, -1 when there is none.
    int Fd() const { return fd_; }

private:
    static constexpr int kMaxWaitMs = 2000;
    int fd_;
    bool owned_;
};

}  // namespace

void AllowUnnamedTemporaryFiles(bool allowed) { g_unnamedAllowed = allowed; }

void SetNamingStepHook(void (*hook)()) { g_namingHook = hook; }

void LimitInPlaceMemory(std::size_t bytes) { g_inPlaceLimit = bytes; }

TAtomicFile::TAtomicFile(std::string path, TWriteOptions options) : path_(std::move(path)), options_(std::move(options)) {
    if (path_.empty()) throw Exception("Cannot write a file with an empty name");
    target_ = path_;
    struct stat st {};
    bool exists = false;
    if (!options_.followLinks)
        exists = ::lstat(target_.c_str(), &st) == 0;
    else if (!FollowLinks(target_, st, exists))
        Fail("its symbolic links go round in a loop", errno);
    if (exists && S_ISLNK(st.st_mode) && !options_.followLinks)
        Fail("it is a symbolic link, and a result is never written through one", 0);
    if (exists && S_ISLNK(st.st_mode)) Fail("its symbolic link changed while it was followed", 0);
    if (exists && S_ISDIR(st.st_mode)) Fail("it is a folder", EISDIR);
    if (exists && !S_ISREG(st.st_mode)) Fail("it is not a regular file", 0);
    if (options_.readFrom && (!exists || !Unchanged(st, *options_.readFrom))) FailChanged();
    replacing_ = exists;
    // A constructor that fails has no destructor run: what it opened is
    // closed here.
    try {
        // Held until Commit(): its flags are asked through it, and it is
        // the file our own writers take turns on.
        if (exists) targetFd_ = OpenToLook(target_, false);
        if (exists && (InodeFlags(targetFd_) & kFixedFlags))
            Fail("the file is marked append-only or immutable (chattr)", EPERM);
        if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            Fail("the file is read-only", errno);
        Open(exists ? std::optional<struct stat>(st) : std::nullopt);
    } catch (...) {
        Abandon();
        CloseFd(targetFd_);
        CloseFd(folderFd_);
        throw;
    }
}

void TAtomicFile::Open(const std::optional<struct stat>& old) {
    const std::string folder = FolderOf(target_);
    // Held until Commit(), which flushes it.
    folderFd_ = OpenToLook(folder, true);
    // A folder that keeps every name it has cannot lose the target's old
    // name, nor a hidden one: the file is written over where it may be.
    const int folderFlags = InodeFlags(folderFd_);
    if (old && (folderFlags & kFixedFlags)) return OpenInPlace("its folder is append-only or immutable");

    // 0666: the kernel takes the umask off, for this thread alone.
    if (g_unnamedAllowed) {
        fd_ = folderFd_ >= 0 ? ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                             : ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed_ = fd_ >= 0;
    }
    // Without unnamed files the open fails with EOPNOTSUPP, or EISDIR
    // where the kernel does not know them; anything else is the folder's
    // own answer and a named file would get the same.
    const bool tryNamed = fd_ < 0 && (!g_unnamedAllowed || errno == EOPNOTSUPP || errno == EISDIR);
    if (tryNamed && (folderFlags & kFixedFlags))
        Fail("its folder is append-only, where a temporary name could not be removed again", EPERM);
    for (int attempt = 0; tryNamed && attempt < 100; ++attempt) {
        temp_ = TemporaryName(folder, BaseOf(target_), NameMax(folder));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        if (old && (err == EACCES || err == EPERM)) return OpenInPlace("its folder does not allow a new file");
        Fail("cannot create a file in its folder", err);
    }
    struct stat mine {};
    if (::fstat(fd_, &mine) != 0) Fail("cannot create a file in its folder", errno);
    tempInode_ = static_cast<std::uint64_t>(mine.st_ino);
    tempUid_ = mine.st_uid;
    tempGid_ = mine.st_gid;
    tempMode_ = mine.st_mode & 07777;
    if (!old) return;

    // Ownership first: a change of owner clears the set-id bits.
    if (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) {
        if (::fchown(fd_, old->st_uid, old->st_gid) != 0) {
            // Only the owner's own file may be replaced by one that keeps
            // the owner; anyone else may still write over it.
            Abandon();
            return OpenInPlace("its owner could not be kept by a new file");
        }
        tempUid_ = old->st_uid;
        tempGid_ = old->st_gid;
        tempMode_ = kModeUnknown;
    }
    // The mode and attributes are copied at Commit(), from the file then
    // replaced.
}

void TAtomicFile::KeepMetadata(const struct stat& old) {
    const std::vector<std::string> keep = AttributeNames(target_.c_str(), -1);
    copied_.clear();
    comparing_ = true;
    // What the new file got from its folder and the old one lacks goes
    // first: an ACL inherited from the folder's default one would change
    // who may read or write it.
    bool removed = false;
    for (const std::string& name : AttributeNames(nullptr, fd_)) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        removed = true;
        if (::fremovexattr(fd_, name.c_str()) == 0 || errno == ENODATA) continue;
        if (name == kAccessAcl) Fail("the access control list its folder gives new files cannot be removed", errno);
        warnings_.push_back(path_ + ": the new file's extended attribute " + name + " could not be removed (" +
                            std::strerror(errno) + ")");
    }
    // The mode before the ACL: setting the ACL sets the group bits to its
    // mask, which the mode's group bits already are. A new file that has
    // the mode already (the umask gave it) is left alone.
    if ((removed || tempMode_ != (old.st_mode & 07777)) && ::fchmod(fd_, old.st_mode & 07777) != 0)
        Fail("its permission bits cannot be kept", errno);
    std::vector<char> value;
    for (const std::string& name : keep) {
        ssize_t size = -1;
        for (int attempt = 0; attempt < 4; ++attempt) {
            size = ::lgetxattr(target_.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<std::size_t>(size) + 1);
            size = ::lgetxattr(target_.c_str(), name.c_str(), value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        const int err = errno;
        if (size < 0 && err == ENODATA) continue;  // removed meanwhile
        if (size >= 0) RecordAttribute(copied_, name, value.data(), static_cast<std::size_t>(size));
        if (size >= 0 && ::fsetxattr(fd_, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) == 0) continue;
        const int why = size < 0 ? err : errno;
        if (name == kAccessAcl) Fail("its access control list cannot be kept", why);
        warnings_.push_back(path_ + ": its extended attribute " + name + " was not kept (" + std::strerror(why) + ")");
    }
}

void TAtomicFile::OpenInPlace(const std::string& why) {
    CloseFd(targetFd_);  // the file is locked through the one written
    // Non-blocking: the file was regular a moment ago, but a FIFO put in
    // its place must not hang the program.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 && errno == ELOOP) Fail("it became a symbolic link", ELOOP);
    if (fd_ < 0) Fail("the file cannot be opened for writing", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("the file cannot be opened for writing", errno);
    if (!S_ISREG(st.st_mode)) Fail("it is not a regular file", 0);
    if (options_.readFrom && !Unchanged(st, *options_.readFrom)) FailChanged();
    if (st.st_nlink > 1)
        Fail("it has " + std::to_string(st.st_nlink - 1) + " other name" + (st.st_nlink > 2 ? "s" : "") +
                 " (hard links) that writing over it would change too, and it cannot be replaced alone because " + why,
             0);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    inPlace_ = true;
    inPlaceWhy_ = why;
}

void TAtomicFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    unnamed_ = false;
}

TAtomicFile::~TAtomicFile() {
    if (content_) ::munmap(content_, contentRoom_);
    CloseFd(fd_);
    CloseFd(targetFd_);
    CloseFd(folderFd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TAtomicFile::Fail(const std::string& what, int err) {
    std::string msg = "Cannot write " + path_ + ": " + what;
    if (err != 0) msg += " (" + std::string(std::strerror(err)) + ")";
    throw Exception(msg);
}

void TAtomicFile::FailChanged() {
    throw EFileChanged("Cannot write " + path_ +
                       ": the file changed since it was read; it was left as it is now and the new content dropped");
}

// Pages of their own, grown by moving the page tables: the content is held
// once, and only the pages written take memory.
void TAtomicFile::Append(const void* data, std::size_t size) {
    if (size == 0) return;
    if (size > contentRoom_ - contentSize_) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t room = std::max({contentRoom_ * 2, contentSize_ + size, std::size_t{1} << 16});
        room = (room + page - 1) / page * page;
        const std::size_t limit = g_inPlaceLimit;
        void* grown = MAP_FAILED;
        if (limit == 0 || contentSize_ + size <= limit) {
            room = limit ? std::min(room, (limit + page - 1) / page * page) : room;
            grown = content_ ? ::mremap(content_, contentRoom_, room, MREMAP_MAYMOVE)
                             : ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        if (grown == MAP_FAILED)
            Fail("there is not enough memory to hold its new content (" + std::to_string(contentSize_ + size) +
                     " bytes) until it is written over the file, which is done in place because " + inPlaceWhy_,
                 ENOMEM);
        content_ = static_cast<char*>(grown);
        contentRoom_ = room;
    }
    std::memcpy(content_ + contentSize_, data, size);
    contentSize_ += size;
}

void TAtomicFile::Reserve(std::uint64_t size) {
    // In place, the content waits in memory; room is taken at Commit().
    if (inPlace_ || fd_ < 0 || size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
    // The file's length still grows with what is written. A file system
    // without the call, or refusing it for another reason, finds room as
    // the content comes.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && (errno == ENOSPC || errno == EDQUOT))
        Fail("there is no room for the new content (" + std::to_string(size) + " bytes)", errno);
}

void TAtomicFile::Write(const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    if (inPlace_) return Append(p, size);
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
        for (std::size_t i = 0; i < count; ++i) Append(pieces[i].data, pieces[i].size);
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

void TAtomicFile::CopyFrom(int fd, std::uint64_t offset, std::uint64_t size, const std::function<void()>& between) {
    auto shortSource = [&] { Fail("the file copied from is shorter than expected", 0); };
    if (!inPlace_) {
        // The kernel copy, in pieces short enough for `between` to be
        // asked often; where the two files cannot use it (another file
        // system on an old kernel, a special source), the plain loop below.
        constexpr std::uint64_t kPiece = std::uint64_t{16} << 20;
        off64_t from = static_cast<off64_t>(offset);
        while (size > 0) {
            if (between) between();
            const ssize_t n = ::copy_file_range(fd, &from, fd_, nullptr,
                                                static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)), 0);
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
        if (between) between();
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
    if (options_.durable) {
        // The data is safe already; a folder that cannot be flushed only
        // risks the rename, so this is best effort.
        if (folderFd_ < 0) folderFd_ = OpenToLook(FolderOf(target_), true);
        if (folderFd_ >= 0) ::fsync(folderFd_);
    }
    CloseFd(folderFd_);
}

void TAtomicFile::CommitReplacing() {
    if (options_.durable && options_.between) FlushInPieces();
    if (options_.durable && ::fdatasync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (unnamed_ && !replacing_) {
        // A new file is named in one step.
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
        const int err = errno;
        if (rc != 0 && err != EEXIST) rc = ::linkat(fd_, "", AT_FDCWD, target_.c_str(), AT_EMPTY_PATH);  // no /proc
        if (rc == 0) return;
        if (errno != EEXIST) Fail("cannot give the file its name", err);
        // Made meanwhile by someone else: replaced like any other.
    }
    // The turn is taken on the file looked at when this writer was made
    // (for content made from a file: the file read), and the name checked
    // after that.
    const TTurn turn(targetFd_ >= 0 ? std::exchange(targetFd_, -1) : OpenToLook(target_, false), true);
    struct stat now {};
    const bool there = ::stat(target_.c_str(), &now) == 0;
    if (options_.readFrom && (!there || !Unchanged(now, *options_.readFrom))) FailChanged();
    // Everything but the bytes comes from the file replaced, as it is now:
    // a change of its mode or attributes since it was read is kept too
    // (the change time cannot tell, being as coarse as the clock's tick).
    if (replacing_ && there) {
        if ((tempUid_ != now.st_uid || tempGid_ != now.st_gid) && ::fchown(fd_, now.st_uid, now.st_gid) != 0)
            Fail("its owner changed meanwhile and cannot be kept", errno);
        if (tempUid_ != now.st_uid || tempGid_ != now.st_gid) tempMode_ = kModeUnknown;
        KeepMetadata(now);
    }
    if (!unnamed_) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) Fail("writing failed", errno);
    }
    TNaming naming{};
    naming.self = self.c_str();
    naming.fd = fd_;
    naming.target = target_.c_str();
    naming.named = !unnamed_;
    naming.ours = tempInode_;
    naming.uid = replacing_ && there ? static_cast<unsigned>(now.st_uid) : tempUid_;
    naming.gid = replacing_ && there ? static_cast<unsigned>(now.st_gid) : tempGid_;
    naming.mode = replacing_ && there ? static_cast<unsigned>(now.st_mode & 07777) : ~0u;
    naming.hook = g_namingHook.load();
    // Room to compare the attributes of the file swapped out with those
    // copied: the most names a file may list, and the most a value may
    // take besides what was copied. Kept for the next save of this thread.
    thread_local std::vector<char> room;
    if (comparing_) {
        constexpr std::size_t kListRoom = 64 * 1024, kValueRoom = 64 * 1024;
        room.resize(std::max(room.size(), kListRoom + copied_.size() + kValueRoom));
        naming.copied = copied_.data();
        naming.copiedSize = copied_.size();
        naming.list = room.data();
        naming.listRoom = kListRoom;
        naming.scratch = room.data() + kListRoom;
        naming.scratchRoom = room.size() - kListRoom;
    }
    if (options_.readFrom) {
        naming.check = true;
        naming.expected = *options_.readFrom;
        naming.device = options_.readFrom->device;
    }
    // The folder's limit on name length is asked only when a name is
    // refused as too long: most file systems take NAME_MAX.
    long nameMax = NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = unnamed_ ? TemporaryName(FolderOf(target_), BaseOf(target_), nameMax) : temp_;
        naming.temp = name.c_str();
        naming.step = TNaming::kNotDone;
        NameInChild(naming);
        if (naming.step == TNaming::kLinkFailed && naming.error == ENAMETOOLONG && nameMax == NAME_MAX) {
            nameMax = folderFd_ >= 0 ? ::fpathconf(folderFd_, _PC_NAME_MAX) : NameMax(FolderOf(target_));
            if (nameMax > 0 && nameMax < NAME_MAX) continue;
        }
        // The hidden name is gone, or holds another writer's file now.
        if (naming.step != TNaming::kNameTaken && naming.step != TNaming::kNotDone) temp_.clear();
        switch (naming.step) {
            case TNaming::kDone:
                if (naming.lost)
                    warnings_.push_back(path_ + ": its extended attribute " + naming.lost +
                                        " changed while it was replaced and was not kept (" +
                                        std::strerror(naming.lostError) + ")");
                return;
            case TNaming::kAclLost:
                Fail("its access control list changed while it was replaced and cannot be kept", naming.error);
            case TNaming::kNameTaken: continue;
            case TNaming::kLinkFailed: Fail("cannot give the file its name", naming.error);
            case TNaming::kRenameFailed: Fail("cannot replace the file", naming.error);
            case TNaming::kChanged: FailChanged();
            case TNaming::kKeptAside:
                Fail("the file kept changing while it was replaced; the last other version is kept as " + name, naming.error);
            case TNaming::kNotDone: Fail("cannot give the file its name: the naming process was stopped", 0);
        }
    }
    Fail("cannot give the file its name", EEXIST);
}

// The data goes to disk a piece at a time, each awaited, so that a caller
// who wants to stop is asked often; the fdatasync after it then has only
// the metadata left. Where the file system cannot (an error), that
// fdatasync does it all.
void TAtomicFile::FlushInPieces() {
    constexpr off64_t kPiece = off64_t{8} << 20;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size <= kPiece) return;
    constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    // The content is dropped at once when the caller ends the commit, a
    // temporary name with it.
    auto ask = [this] {
        try {
            options_.between();
        } catch (...) {
            Abandon();
            throw;
        }
    };
    for (off64_t at = 0; at < st.st_size; at += kPiece) {
        ask();
        if (::sync_file_range(fd_, at, std::min<off64_t>(kPiece, st.st_size - at), kWait) != 0) return;
    }
    ask();
}

void TAtomicFile::CommitInPlace() {
    const std::size_t size = contentSize_;
    {
    const TTurn turn(fd_, false);
    struct stat st {}, named {};
    if (::fstat(fd_, &st) != 0) Fail("the file cannot be opened for writing", errno);
    // The name must still lead to this file, and, for content made from
    // it, the file be as it was read.
    if (::stat(target_.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev ||
        (options_.readFrom && !Unchanged(st, *options_.readFrom)))
        FailChanged();
    // Room for a longer file is taken first, so a full disk fails here,
    // before a byte of the old content is overwritten.
    if (size > static_cast<std::uint64_t>(st.st_size) && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        Fail("there is no room for the new content", errno);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, content_ + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(done ? "writing over the file failed; it may be incomplete" : "writing failed", errno);
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("cannot cut the file to its new length", errno);
    if (options_.durable && ::fdatasync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) Fail("writing failed", errno);
}

void WriteFileAtomically(const std::string& path, const void* data, std::size_t size, TWriteOptions options) {
    TAtomicFile file(path, std::move(options));
    file.Write(data, size);
    file.Commit();
}
