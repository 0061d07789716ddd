/*
 * Opens a file, reads its first bytes at offset 0 and checks them as a BMP layout, so later pixel
 * reads can use Info()'s offsets; every read goes through ReadSome, and each failure throws naming
 * the file.
 */
#include "platform/bmp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

TBmpFile::TBmpFile(const std::string& name) : name_(name), file_(name) {
    // An open that failed without an error code is reported by the file's kind.
    if (!file_.IsOpen() && file_.Error() == 0) throw EBmpError(name, TBmpError::NotRegularFile, file_.Kind());
    if (!file_.IsOpen()) Fail(file_.Why());
    const std::uint64_t size = file_.Size();
    prefixSize_ = ReadSome(prefix_, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof prefix_)), 0);
    info_ = ReadBmpLayout(prefix_, prefixSize_, size, name);
}

void TBmpFile::Fail(const std::string& why) const { throw Exception("Cannot read " + name_ + ": " + why); }

std::size_t TBmpFile::ReadSome(void* data, std::size_t size, std::uint64_t offset) const {
    const long long n = ReadSomeAt(file_.Fd(), data, size, offset);
    if (n < 0) Fail(std::strerror(errno));
    return static_cast<std::size_t>(n);
}

void TBmpFile::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
    if (ReadSome(data, size, offset) != size) Fail("the file became shorter while it was read");
}
