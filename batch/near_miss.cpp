#include "batch/near_miss.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "batch/index_counts.h"
#include "batch/picture_input.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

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
    // n pixels of colour c at once.
    void Add(TColor c, std::uint64_t n) {
        if (n == 0) return;
        Flush();
        for (auto& [row, s] : searches_) s.Add(c, n);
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

// Calls `each(colour)` for every pixel of an uncompressed pixel picture,
// reading it in chunks of rows.
template <class Each>
void ForEachPixel(const TPictureFile& in, Each&& each) {
    const TPictureLayout& l = in.Layout();
    const std::size_t stride = static_cast<std::size_t>(l.stride);
    const std::uint64_t height = static_cast<std::uint64_t>(l.height);
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height)) * stride);
    const int pixelBytes = l.bits / 8;
    for (std::uint64_t row = 0; row < height;) {
        const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height - row));
        in.ReadAt(buffer.data(), rows * stride, l.pixelOffset + row * stride);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* p = buffer.data() + r * stride;
            for (std::int64_t x = 0; x < l.width; ++x, p += pixelBytes) {
                if (l.kind == TPictureKind::WholeBytes) {
                    each(PackColor(p[l.byteOf[2]], p[l.byteOf[1]], p[l.byteOf[0]]));
                    continue;
                }
                std::uint32_t v = 0;
                for (int b = pixelBytes - 1; b >= 0; --b) v = (v << 8) | p[b];
                each(MaskedColour(l, v));
            }
        }
        row += rows;
    }
}

// A count for every 24-bit colour. Pixels land on it at random, so it
// asks for huge pages where the system gives them: with small ones nearly
// every count costs a miss of the address cache besides the data cache.
class TColourCounts {
public:
    static constexpr std::size_t kColours = std::size_t{1} << 24;
    TColourCounts() {
        void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, kBytes, MADV_HUGEPAGE);  // a hint only: fine if refused
        counts_ = static_cast<std::uint32_t*>(p);
    }
    TColourCounts(const TColourCounts&) = delete;
    TColourCounts& operator=(const TColourCounts&) = delete;
    ~TColourCounts() { ::munmap(counts_, kBytes); }
    std::uint32_t& operator[](std::size_t colour) { return counts_[colour]; }

private:
    static constexpr std::size_t kBytes = kColours * sizeof(std::uint32_t);
    std::uint32_t* counts_;
};

// Up to this many pixels the colours are counted by sorting runs of equal
// colours; above it in a table of every colour (64 MiB), which costs about
// as much to scan as a picture of this size to sort.
constexpr std::uint64_t kSortUpTo = std::uint64_t{1} << 20;

// The searches see each colour once, with all its pixels: what a row's
// pass meets depends on a pixel's colour only, never on its place.
void ScanPixels(const TPictureFile& in, TSearches& searches) {
    const TPictureLayout& l = in.Layout();
    const std::uint64_t pixels = static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height);
    if (pixels <= kSortUpTo) {
        std::vector<std::pair<TColor, std::uint64_t>> runs;
        ForEachPixel(in, [&](TColor c) {
            if (!runs.empty() && runs.back().first == c)
                ++runs.back().second;
            else
                runs.push_back({c, 1});
        });
        std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < runs.size();) {
            std::uint64_t n = 0;
            const TColor c = runs[i].first;
            for (; i < runs.size() && runs[i].first == c; ++i) n += runs[i].second;
            searches.Add(c, n);
        }
        return;
    }
    if (pixels <= UINT32_MAX) {
        TColourCounts counts;
        ForEachPixel(in, [&](TColor c) { ++counts[c & 0xFFFFFF]; });
        for (std::size_t c = 0; c < TColourCounts::kColours; ++c)
            if (counts[c]) searches.Add(static_cast<TColor>(c), counts[c]);
        return;
    }
    // A count could pass 32 bits: every run of equal colours on its own.
    ForEachPixel(in, [&](TColor c) { searches.Add(c); });
}

// Every pixel's colour; an indexed picture's by its table entries and
// their pixel counts.
void ScanFile(const std::string& file, TSearches& searches) {
    const TPictureFile in(file);
    const TPictureLayout& l = in.Layout();
    if (l.kind == TPictureKind::Indexed) {
        const TIndexCounts counts = CountIndices(in, 1);
        for (std::uint32_t i = 0; i < l.TableEntries(); ++i) {
            const std::uint8_t* e = in.Prefix() + l.tableOffset + std::uint64_t{i} * static_cast<std::uint64_t>(l.entryBytes);
            searches.Add(PackColor(e[2], e[1], e[0]), counts.pixels[i]);
        }
        return;
    }
    ScanPixels(in, searches);
}

}  // namespace

TNearMissList FindNearMisses(const std::string& file, const TPassList& passes, bool sequential, std::uint16_t rows) {
    TSearches searches(passes, sequential, rows);
    if (!rows) return searches.Results();
    ScanFile(file, searches);
    return searches.Results();
}
