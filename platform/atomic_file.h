#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The one way this program writes a file: the new content is complete
// before the target changes at all, and a failed or abandoned write never
// touches an existing file. Every failure throws Exception naming the file
// (as given) and the cause.
//
// How the target is replaced:
// - The content goes into an unnamed file in the target's folder and gets
//   its name only at Commit(). A new file is linked under its name in one
//   step. An existing one is replaced in two, a link under a hidden name
//   and the rename of that name over the target, done by a child process
//   that a SIGKILL of this one does not reach. So a process killed at any
//   moment leaves the target either old or new and no temporary name (only
//   a kill that also reaches the child at that instant, as of the whole
//   process group, could leave one). Where the file system has no unnamed
//   files, a hidden temporary name in the folder holds the content from
//   the start; it is removed on failure, but a SIGKILL leaves it behind.
// - A symbolic link is followed to the file it points to (a dangling link
//   creates that file); the link itself stays as it was.
// - A file with several hard links: the named one is replaced, the other
//   names keep the old content.
// - An existing target keeps its owner, group and permission bits. A new
//   file gets 0666 less the umask, applied by the kernel.
// - Where the folder refuses a new file, or the owner of the file could
//   not be kept, but the file itself may be written, Commit() writes the
//   new content over the file in one pass and cuts it to length. Only an
//   interruption during that pass can leave the file incomplete, so this
//   path is taken only when the other is impossible; the content waits in
//   memory until then.
// Temporary names never exceed the folder's limit on name length.
class TAtomicFile {
public:
    // `durable`: Commit() flushes the data to disk before the rename, so a
    // power cut never leaves an empty or partial file under the target's
    // name. Only new files that can be made again turn it off.
    explicit TAtomicFile(std::string path, bool durable = true);
    ~TAtomicFile();  // abandons the content unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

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
    void CopyFrom(int fd, std::uint64_t offset, std::uint64_t size);
    // Puts the content under the target's name (see above) and flushes the
    // folder when durable, so the new name lasts too.
    void Commit();

    const std::string& Path() const { return path_; }
    // True when the content will be written over the existing file.
    bool InPlace() const { return inPlace_; }

private:
    [[noreturn]] void Fail(const std::string& what, int err);
    void OpenInPlace();
    void CommitInPlace();
    void CommitReplacing();
    std::string path_;    // as given, for messages
    std::string target_;  // the file really written: links followed
    std::string temp_;    // the named temporary, when there is one
    int fd_ = -1;
    bool durable_ = true;
    bool unnamed_ = false;
    bool replacing_ = false;  // the target existed when the writer was made
    bool inPlace_ = false;
    bool committed_ = false;
    std::uint64_t oldSize_ = 0;
    std::string content_;  // in place: everything written, until Commit()
};

// Writes a whole file at once through TAtomicFile.
void WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// Tests only: false makes new writers use the named temporary as on a file
// system without unnamed files.
void AllowUnnamedTemporaryFiles(bool allowed);

// Tests only: `hook` runs when unnamed content replacing an existing file
// has its hidden temporary name and the rename over the target is next
// (in the naming child process). Only system calls may be made in it.
void SetNamingStepHook(void (*hook)());
