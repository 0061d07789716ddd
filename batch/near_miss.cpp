#include "batch/near_miss.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "platform/bitmap.h"
#include "platform/bmp_format.h"
#include "platform/input_file.h"

namespace {

inline int Difference(TColor a, TColor b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d = std::max(d, x < 0 ? -x : x);
    }
    return d;
}

// One row's search: the colours at the best difference so far, counted.
class TSearch {
public:
    TSearch(const TPassList& passes, int row, bool sequential)
        : find_(passes[row].find & 0xFFFFFF), sequential_(sequential) {
        for (int r = 0; r < row; ++r)
            earlier_.push_back({passes[r].find & 0xFFFFFF, passes[r].replacement & 0xFFFFFF});
    }

    void Add(TColor original, std::uint64_t n) {
        TColor c = original;
        for (const TColourPass& p : earlier_) {
            if (c != p.find) continue;
            // Sequential: the pixel as the earlier rows leave it. At once:
            // the pixel belongs to the earlier row, not to this one.
            if (!sequential_) return;
            c = p.replacement;
        }
        const int d = Difference(c, find_);
        if (d > best_) return;
        if (d < best_) {
            best_ = d;
            counts_.clear();
        }
        counts_[c] += n;
    }

    TNearMiss Result() const {
        TNearMiss m;
        for (const auto& [colour, n] : counts_) {
            if (!m.found || n > m.pixels || (n == m.pixels && colour < m.colour)) {
                m.found = true;
                m.colour = colour;
                m.pixels = n;
            }
        }
        m.difference = m.found ? best_ : 0;
        return m;
    }

private:
    TColor find_;
    bool sequential_;
    std::vector<TColourPass> earlier_;
    int best_ = 256;
    std::unordered_map<TColor, std::uint64_t> counts_;
};

class TSearches {
public:
    TSearches(const TPassList& passes, bool sequential, std::uint16_t rows) {
        for (int r = 0; r < TColorTable::kRows; ++r)
            if (rows & (1u << r)) searches_.push_back({r, TSearch(passes, r, sequential)});
    }
    void Add(TColor c) {
        // Neighbouring pixels often share a colour.
        if (c == last_ && repeat_) {
            ++repeat_;
            return;
        }
        Flush();
        last_ = c;
        repeat_ = 1;
    }
    TNearMissList Results() {
        Flush();
        TNearMissList out{};
        for (auto& [row, s] : searches_) out[row] = s.Result();
        return out;
    }

private:
    void Flush() {
        if (repeat_)
            for (auto& [row, s] : searches_) s.Add(last_, repeat_);
        repeat_ = 0;
    }
    std::vector<std::pair<int, TSearch>> searches_;
    TColor last_ = 0;
    std::uint64_t repeat_ = 0;
};

// Plain 24- and 32-bit files are read in chunks; false for any other file.
bool ScanPlainFile(const std::string& file, TSearches& searches) {
    const TInputFile input(file);
    if (!input.IsOpen()) return false;
    const int fd = input.Fd();
    auto readAt = [&](void* data, std::size_t size, std::uint64_t offset) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Exception("Cannot read " + file + ": " + (n < 0 ? std::strerror(errno) : "the file is shorter than before"));
            p += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
        }
    };
    const std::uint64_t fileSize = input.Size();
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kBmpPrefixSize)));
    readAt(prefix.data(), prefix.size(), 0);
    TBmpInfo info;
    std::int64_t value = 0;
    if (ParseBmpHeader(prefix.data(), prefix.size(), fileSize, info, value) != TBmpError::None) return false;
    if (info.compression != 0 || !((info.format == TPixelFormat::pf24bit && info.bitsPerPixel == 24) ||
                                   (info.format == TPixelFormat::pf32bit && info.bitsPerPixel == 32)))
        return false;
    const std::size_t pixelBytes = info.bitsPerPixel / 8;
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / info.stride);
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(rowsPerChunk, static_cast<std::size_t>(info.height)) *
                                     info.stride);
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(info.height);) {
        const std::size_t rows =
            static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, static_cast<std::uint64_t>(info.height) - row));
        readAt(buffer.data(), rows * info.stride, info.pixelOffset + row * info.stride);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* p = buffer.data() + r * info.stride;
            for (int x = 0; x < info.width; ++x, p += pixelBytes) searches.Add(PackColor(p[2], p[1], p[0]));
        }
        row += rows;
    }
    return true;
}

}  // namespace

TNearMissList FindNearMisses(const std::string& file, const TPassList& passes, bool sequential, std::uint16_t rows) {
    TSearches searches(passes, sequential, rows);
    if (!rows) return searches.Results();
    if (!ScanPlainFile(file, searches)) {
        TBitmap bitmap;
        bitmap.LoadFromFile(file);
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x) searches.Add(bitmap.Pixel(x, y));
    }
    return searches.Results();
}
