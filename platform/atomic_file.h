#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/input_file.h"

// The one way this program writes a file: the new content is complete
// before the target changes at all, and a failed or abandoned write never
// touches an existing file. Every failure throws Exception naming the file
// (as given) and the cause.
//
// How the target is replaced:
// - The content goes into an unnamed file in the target's folder and gets
//   its name only at Commit(). A new file is linked under its name in one
//   step. An existing one is replaced in a few, by a child process that a
//   SIGKILL of this one does not reach: a link under a hidden name, the
//   exchange of that name with the target's, and the removal of what the
//   hidden name then holds. So a process killed at any moment leaves the
//   target either old or new and no temporary name (only a kill that also
//   reaches the child at that instant, as of the whole process group,
//   could leave one). Where the file system has no unnamed files, a hidden
//   temporary name in the folder holds the content from the start; it is
//   removed on failure, but a SIGKILL leaves it behind.
// - Content made from the file it replaces (TWriteOptions::readFrom)
//   replaces it only while the name still holds that very file, its bytes
//   unchanged since it was read (device, inode, size, modification time).
//   Its owner, mode and attributes are taken as they are at Commit(), so a
//   change of them meanwhile is kept too; one made in the short moment
//   between that copy and the exchange of names is found on the file
//   swapped out and carried over then (an ACL that cannot be set then puts
//   the old file back and fails the write). What it cannot carry over: a
//   change made after the exchange through another name or an open
//   descriptor of the old file, and attributes too large to compare (more
//   than 64 KiB of names, or a value grown by more than 64 KiB).
//   The names are exchanged, not renamed over: when what comes back under
//   the hidden name is not the file read, another program put a file there
//   meanwhile, and the names are exchanged back (again, while yet another
//   file keeps arriving), so that file is never lost. The save then fails
//   with EFileChanged. Our own writers of one file also take turns (an
//   advisory lock on the file read). What this cannot see: a program that
//   writes into the old file in place and leaves its times as they were,
//   or keeps writing into it after it was replaced. On a file system that
//   cannot exchange names, the check is made just before a plain rename,
//   so a replacement by another program in that instant goes unnoticed,
//   and a change of owner, mode or attributes in the moment before it is
//   not carried over; nor is it where no unnamed file could be made (the
//   new file is then no longer open when it is named).
// - A symbolic link at the name is followed to the file it points to (a
//   dangling link creates that file) and the link itself stays as it was;
//   a result's own name (followLinks false) is never written through: an
//   existing link there is refused, and one that appears meanwhile is
//   replaced as a name.
// - A file with several hard links: the named one is replaced, the other
//   names keep the old content.
// - An existing target keeps its owner, group, permission bits, access
//   control list and every extended attribute this process may set. An ACL
//   that cannot be kept fails the write (rather than widen or narrow the
//   access); any other attribute that cannot be copied is a warning
//   (Warnings()). A new file gets 0666 less the umask, applied by the
//   kernel.
// - Where the folder refuses a new file or the removal of a name (read-only,
//   append-only or immutable), or the owner of the file could not be kept,
//   but the file itself may be written, Commit() writes the new content
//   over the file in one pass and cuts it to length. Only an interruption
//   during that pass can leave the file incomplete, so this path is taken
//   only when the other is impossible; the content waits in memory until
//   then, one copy of it, in pages taken as it grows. A file with other
//   hard-link names is refused there, since they would change too.
// - A file marked append-only or immutable (chattr) is refused. No failure
//   leaves a name behind in any folder, append-only ones included.
// Temporary names never exceed the folder's limit on name length.
struct TWriteOptions {
    // Commit() flushes the data to disk before the rename, so a power cut
    // never leaves an empty or partial file under the target's name. Only
    // new files that can be made again turn it off.
    bool durable = true;
    // False for a name that only a result lives under: it is never
    // written through a symbolic link.
    bool followLinks = true;
    // The file the new content was made from, as it was read: only that
    // file, unchanged, is replaced.
    std::optional<TFileIdentity> readFrom;
    // When given, called between pieces of the flush of a large content to
    // disk at Commit() (every 8 MiB at most), before anything is named; it
    // may throw to end the commit, which then leaves the target and its
    // folder as they were. Not asked once the content is written over a
    // file in place.
    std::function<void()> between;
};

// The target changed since it was read; it is left as the other program
// made it, and the new content is dropped.
class EFileChanged : public Exception {
public:
    using Exception::Exception;
};

class TAtomicFile {
public:
    explicit TAtomicFile(std::string path, TWriteOptions options = {});
    ~TAtomicFile();  // abandons the content unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The content will be `size` bytes: room for them is taken at once
    // where the file system can, so that a full disk fails here, before
    // anything is written, and the writes need not find room piece by
    // piece.
    void Reserve(std::uint64_t size);
    void Write(const void* data, std::size_t size);
    // Writes the pieces one after the other, in as few system calls as
    // the system allows (many small writes cost more than the copying).
    struct TPiece {
        const void* data;
        std::size_t size;
    };
    void Write(const TPiece* pieces, std::size_t count);
    // Appends `size` bytes of the open file `fd` from `offset` on, copied
    // by the kernel where it can (no trip through this process's memory).
    // `fd`'s own position is left alone. A source that ends early fails.
    // `between`, when given, is called between pieces of the copy (every
    // 16 MiB at most) and may throw to end it; the content is then
    // incomplete and must not be committed.
    void CopyFrom(int fd, std::uint64_t offset, std::uint64_t size, const std::function<void()>& between = {});
    // Puts the content under the target's name (see above) and flushes the
    // folder when durable, so the new name lasts too.
    void Commit();

    const std::string& Path() const { return path_; }
    // True when the content will be written over the existing file.
    bool InPlace() const { return inPlace_; }
    // What of the old file could not be kept, one sentence each, naming
    // the file and the attribute: "a.bmp: its extended attribute
    // security.selinux was not kept (Permission denied)".
    const std::vector<std::string>& Warnings() const { return warnings_; }

private:
    [[noreturn]] void Fail(const std::string& what, int err);
    [[noreturn]] void FailChanged();
    void Open(const std::optional<struct stat>& old);
    void KeepMetadata(const struct stat& old);
    void OpenInPlace(const std::string& why);
    void Append(const void* data, std::size_t size);
    void CommitInPlace();
    void FlushInPieces();
    void CommitReplacing();
    void Abandon();
    std::string path_;    // as given, for messages
    std::string target_;  // the file really written: links followed
    std::string temp_;    // the named temporary, when there is one
    TWriteOptions options_;
    int fd_ = -1;
    int targetFd_ = -1;  // the existing target, opened to look at and lock
    int folderFd_ = -1;  // the target's folder
    bool unnamed_ = false;
    bool replacing_ = false;  // the target existed when the writer was made
    bool inPlace_ = false;
    bool committed_ = false;
    std::uint64_t tempInode_ = 0;
    // The new file's owner and permission bits as they are now.
    static constexpr unsigned kModeUnknown = ~0u;
    unsigned tempUid_ = 0;
    unsigned tempGid_ = 0;
    unsigned tempMode_ = kModeUnknown;
    std::string inPlaceWhy_;  // in place: why, for messages
    // In place: everything written, until Commit(), in pages of its own.
    char* content_ = nullptr;
    std::size_t contentSize_ = 0;
    std::size_t contentRoom_ = 0;
    std::vector<std::string> warnings_;
    // The attributes copied from the file replaced (see KeepMetadata), to
    // be compared with the file the naming step swaps out.
    std::vector<char> copied_;
    bool comparing_ = false;
};

// Writes a whole file at once through TAtomicFile.
void WriteFileAtomically(const std::string& path, const void* data, std::size_t size, TWriteOptions options = {});

// Tests only: false makes new writers use the named temporary as on a file
// system without unnamed files.
void AllowUnnamedTemporaryFiles(bool allowed);

// Tests only: `hook` runs when unnamed content replacing an existing file
// has its hidden temporary name and the exchange (or rename) with the
// target is next (in the naming child process). Only system calls may be
// made in it.
void SetNamingStepHook(void (*hook)());

// Tests only: content waiting to be written in place may take at most
// `bytes` of memory (0: no limit but the system's), as under a tight
// memory limit.
void LimitInPlaceMemory(std::size_t bytes);
