#pragma once

#include <cstddef>
#include <string>

// A file written beside its target under a temporary name and renamed over
// the target only by Commit(), so a failed or abandoned write never leaves a
// half-written file and never touches an existing one. An existing target
// keeps its permission bits. Every failure throws Exception naming the
// target and the cause.
class TAtomicFile {
public:
    // `durable`: Commit() flushes the data to disk before the rename, so a
    // power cut never leaves an empty or partial file under the target's
    // name. Only benchmarks turn it off.
    explicit TAtomicFile(std::string path, bool durable = true);
    ~TAtomicFile();  // removes the temporary file unless committed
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
    // Flushes the data to disk, then renames it over the target (and
    // flushes the folder, so the new name lasts too).
    void Commit();

    const std::string& Path() const { return path_; }

private:
    [[noreturn]] void Fail(const std::string& what, int err);
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool durable_ = true;
    bool committed_ = false;
};

// Writes a whole file at once through TAtomicFile.
void WriteFileAtomically(const std::string& path, const void* data, std::size_t size);
