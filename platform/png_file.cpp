/*
 * Opens a PNG file through TInputFile and walks its chunk layout in the constructor, so a built
 * object always holds a checked TPngInfo. Each later read uses pread at an explicit offset and
 * throws an error naming the file.
 */
#include "platform/png_file.h"

#include <cerrno>
#include <cstring>

TPngFile::TPngFile(const std::string& name) : name_(name), file_(name) {
    // With no system error, the name leads to something that is not a regular file, and the PNG
    // error names its kind; any other failure reports the system's cause.
    if (!file_.IsOpen() && file_.Error() == 0) throw EPngError(name, TPngError::NotRegularFile, file_.Kind());
    if (!file_.IsOpen()) Fail(file_.Why());
    info_ = ReadPngLayout(Reader(), file_.Size(), name_);
}

void TPngFile::Fail(const std::string& why) const { throw Exception("Cannot read " + name_ + ": " + why); }

std::size_t TPngFile::ReadSome(void* data, std::size_t size, std::uint64_t offset) const {
    const long long n = ReadSomeAt(file_.Fd(), data, size, offset);
    if (n < 0) Fail(std::strerror(errno));
    return static_cast<std::size_t>(n);
}

void TPngFile::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
    if (ReadSome(data, size, offset) != size) Fail("the file became shorter while it was read");
}

TPngReadAt TPngFile::Reader() const {
    return [this](void* data, std::size_t size, std::uint64_t offset) { return ReadSome(data, size, offset); };
}
