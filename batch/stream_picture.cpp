#include "batch/stream_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "platform/atomic_file.h"
#include "platform/bmp_format.h"
#include "platform/input_file.h"

namespace {

// Pixel rows go through a buffer of about this size, small enough to stay
// in the processor's cache between the read, the map and the write.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

class TInput {
public:
    explicit TInput(const std::string& name) : name_(name), file_(name) {}

    // False for anything but a regular file, found without blocking.
    bool IsRegularFile(std::uint64_t& size) const {
        size = file_.Size();
        return file_.IsOpen();
    }

    // Reads exactly `size` bytes at `offset`; a file that shrank since its
    // header was checked is refused like a short one.
    void ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            ssize_t n = ::pread(file_.Fd(), p, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Exception("Cannot read " + name_ + ": " + std::strerror(errno));
            if (n == 0) throw EBmpError(name_, TBmpError::PixelsPastEnd, 0);
            p += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
        }
    }

private:
    std::string name_;
    TInputFile file_;
};

// Copies bytes [from, to) of the input to the output unchanged.
void CopyRange(const TInput& in, std::optional<TAtomicFile>& out, std::uint64_t from, std::uint64_t to, std::vector<std::uint8_t>& buffer) {
    while (out && from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer.size()));
        in.ReadAt(buffer.data(), n, from);
        out->Write(buffer.data(), n);
        from += n;
    }
}

}  // namespace

bool StreamPicture(const std::string& input, const std::string& output, const TColourMap& map, bool durable,
                   TStreamedPicture& result, const std::function<void(const TMapCounts&)>& beforeCommit) {
    TInput in(input);
    std::uint64_t fileSize = 0;
    if (!in.IsRegularFile(fileSize)) return false;

    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kBmpPrefixSize)));
    in.ReadAt(prefix.data(), prefix.size(), 0);
    TBmpInfo info;
    std::int64_t value = 0;
    if (ParseBmpHeader(prefix.data(), prefix.size(), fileSize, info, value) != TBmpError::None) return false;
    // Plain rows of plain pixels only; masked, compressed and indexed
    // pictures take the general way, which writes them back in their
    // format or refuses them.
    if (info.compression != 0) return false;
    if (!((info.format == TPixelFormat::pf24bit && info.bitsPerPixel == 24) ||
          (info.format == TPixelFormat::pf32bit && info.bitsPerPixel == 32)))
        return false;

    const int pixelBytes = info.bitsPerPixel / 8;
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / info.stride);
    // A small picture gets a buffer of its own size: the zeroed pages of a
    // full chunk would cost more than the picture.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(
        std::min<std::size_t>(rowsPerChunk, static_cast<std::size_t>(info.height)) * info.stride, 4096));

    std::optional<TAtomicFile> out;
    if (!output.empty()) out.emplace(output, durable);
    const std::uint64_t rowsEnd = info.pixelOffset + static_cast<std::uint64_t>(info.stride) * info.height;
    // The bytes before the rows mostly lie in the prefix read already; they
    // then go out with the first rows, in one call.
    const bool headerInPrefix = info.pixelOffset <= prefix.size();
    if (!headerInPrefix) CopyRange(in, out, 0, info.pixelOffset, buffer);
    bool first = true;
    // The map looks at every pixel alone, so the order in which the file
    // stores its rows plays no part.
    TMapCounts counts;
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(info.height);) {
        const std::size_t rows = static_cast<std::size_t>(
            std::min<std::uint64_t>(rowsPerChunk, static_cast<std::uint64_t>(info.height) - row));
        const std::size_t bytes = rows * info.stride;
        in.ReadAt(buffer.data(), bytes, info.pixelOffset + row * info.stride);
        for (std::size_t r = 0; r < rows; ++r)
            ApplyColourMapRow(map, pixelBytes, buffer.data() + r * info.stride, info.width, counts);
        if (out && first && headerInPrefix) {
            const TAtomicFile::TPiece pieces[] = {{prefix.data(), static_cast<std::size_t>(info.pixelOffset)},
                                                  {buffer.data(), bytes}};
            out->Write(pieces, 2);
        } else if (out) {
            out->Write(buffer.data(), bytes);
        }
        first = false;
        row += rows;
    }
    if (out && first && headerInPrefix) out->Write(prefix.data(), info.pixelOffset);  // no rows at all
    CopyRange(in, out, rowsEnd, fileSize, buffer);
    if (beforeCommit) beforeCommit(counts);
    if (out) out->Commit();

    result.width = info.width;
    result.height = info.height;
    result.bits = info.bitsPerPixel;
    result.counts = counts;
    return true;
}
