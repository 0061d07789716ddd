#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

// Which file, with which bytes: enough to tell whether a name still holds
// the very file that was read and whether its content changed since (a
// write moves the modification time, to the file system clock's tick).
struct TFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // ns since the epoch
    static TFileIdentity Of(const struct stat& st);
    bool SameFile(const TFileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator==(const TFileIdentity&) const = default;
};

// A file opened for reading, closed again when this object goes. Every
// reader of pictures and palettes opens its file through it.
//
// Opening never waits, whatever the name leads to: a named pipe (which
// would wait for a writer), a device, a socket or a folder is refused at
// once, with the cause. The file is opened without blocking and only then
// looked at, so a regular file swapped for a pipe between a check and the
// open cannot block either.
class TInputFile {
public:
    explicit TInputFile(const std::string& path);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // True when the name leads to a regular file, now open for reading.
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The size when it was opened; the file may still grow or shrink.
    std::uint64_t Size() const { return identity_.size; }
    // The file as it was when opened: a writer that makes new content from
    // it replaces it only while its name still holds it unchanged.
    const TFileIdentity& Identity() const { return identity_; }

    // When not open: the system's error number, or 0 when the name leads
    // to something that is not a regular file (a folder, a pipe, ...).
    int Error() const { return error_; }
    // When not open and Error() is 0: the file type bits (S_IFMT) of what
    // the name leads to.
    unsigned Kind() const { return kind_; }
    // When not open: the cause in words, for a message after the name:
    // "it is a folder", "the file does not exist", "Permission denied".
    std::string Why() const;

private:
    int fd_ = -1;
    TFileIdentity identity_;
    int error_ = 0;
    unsigned kind_ = 0;
};

// Reads up to `size` bytes of `fd` at `offset` (retrying short reads and
// interruptions); fewer only at the end of the file. Returns -1 with errno
// set when reading fails.
long long ReadSomeAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// What a file of type `kind` (its S_IFMT bits) is, when it is not a regular
// file: "it is a folder", "it is a named pipe (FIFO), not a regular file".
std::string NotRegularFileText(unsigned kind);
