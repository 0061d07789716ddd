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
    explicit TAtomicFile(std::string path);
    ~TAtomicFile();  // removes the temporary file unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(const void* data, std::size_t size);
    // Flushes the data to disk, then renames it over the target.
    void Commit();

    const std::string& Path() const { return path_; }

private:
    [[noreturn]] void Fail(const std::string& what, int err);
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes a whole file at once through TAtomicFile.
void WriteFileAtomically(const std::string& path, const void* data, std::size_t size);
