#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/input_file.h"
#include "platform/png_format.h"

// A PNG file open for reading, its chunks walked and checked (see
// png_format.h): how the batch opens a PNG picture. Opening never blocks
// (a FIFO, a socket, a device or a folder is refused with its cause).
// Reads go through pread, so threads may read one file at once.
class TPngFile {
public:
    // Throws EPngError for bytes that are no readable PNG file or a name
    // that leads to no regular file, Exception when it cannot be opened or
    // read; each message names the file and the cause.
    explicit TPngFile(const std::string& name);
    TPngFile(const TPngFile&) = delete;
    TPngFile& operator=(const TPngFile&) = delete;

    const std::string& Name() const { return name_; }
    int Fd() const { return file_.Fd(); }
    // The file as it was opened: a writer making new content from it
    // replaces it only while it is still this file, unchanged.
    const TFileIdentity& Identity() const { return file_.Identity(); }
    const TPngInfo& Info() const { return info_; }

    // Reads exactly `size` bytes at `offset`; a file that ends early (it
    // shrank since it was walked) fails naming the file.
    void ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadSome(void* data, std::size_t size, std::uint64_t offset) const;
    // ReadSome as the layout walk and the row reader take it.
    TPngReadAt Reader() const;
    [[noreturn]] void Fail(const std::string& why) const;

private:
    std::string name_;
    TInputFile file_;
    TPngInfo info_;
};
