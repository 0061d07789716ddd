#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bmp_format.h"
#include "platform/input_file.h"

// A BMP file open for reading, its layout read and checked: how the window
// and the batch open a picture file, so both refuse a file with the same
// message. Opening never blocks (a FIFO, a socket, a device or a folder is
// refused with its cause, not waited on). Pixels are read with pread, so
// threads may read one file at once.
class TBmpFile {
public:
    // Throws EBmpError for bytes that are no readable BMP file or for a
    // name that leads to no regular file, Exception when it cannot be
    // opened or read; each message names the file and the cause.
    explicit TBmpFile(const std::string& name);
    TBmpFile(const TBmpFile&) = delete;
    TBmpFile& operator=(const TBmpFile&) = delete;

    const std::string& Name() const { return name_; }
    int Fd() const { return file_.Fd(); }
    // The file as it was opened: a writer making new content from it
    // replaces it only while it is still this file, unchanged.
    const TFileIdentity& Identity() const { return file_.Identity(); }
    const TBmpInfo& Info() const { return info_; }
    // The first bytes of the file, at most kBmpPrefixSize: the headers,
    // masks and colour table.
    const std::uint8_t* Prefix() const { return prefix_; }
    std::size_t PrefixSize() const { return prefixSize_; }

    // Reads exactly `size` bytes at `offset`; a file that ends early (it
    // shrank since its header was read) fails naming the file.
    void ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadSome(void* data, std::size_t size, std::uint64_t offset) const;
    // A failure to read this file: throws Exception naming it.
    [[noreturn]] void Fail(const std::string& why) const;

private:
    std::string name_;
    TInputFile file_;
    std::uint8_t prefix_[kBmpPrefixSize];
    std::size_t prefixSize_ = 0;
    TBmpInfo info_;
};
