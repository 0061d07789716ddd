#include "batch/index_counts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <immintrin.h>
#include <system_error>
#include <thread>
#include <vector>

#include "core/colour_map.h"

namespace {

// The pixel data is read this much at a time: a buffer that stays in the
// cache between its read and its count (a megabyte measured slower, its
// pages first touched on every picture).
constexpr std::size_t kChunkBytes = std::size_t{1} << 17;
// Spans shorter than this are counted byte by byte; longer ones through
// four interleaved tables, which keep repeated bytes from waiting on each
// other's increments.
constexpr std::size_t kInterleaveFrom = 1024;
// Each thread of an uncompressed picture gets at least this many bytes.
constexpr std::uint64_t kBytesPerThread = std::uint64_t{4} << 20;
// The longest absolute run of an RLE stream: 255 pixels, padded.
constexpr std::size_t kMaxRleCode = 256 + 2;

using THistogram = std::array<std::uint64_t, TIndexCounts::kIndices>;

// Adds the counts of the byte values of whole bytes to index counts.
void BytesToIndices(const THistogram& bytes, int bits, THistogram& indices) {
    for (int b = 0; b < TIndexCounts::kIndices; ++b) {
        const std::uint64_t n = bytes[b];
        if (n == 0) continue;
        switch (bits) {
            case 8: indices[b] += n; break;
            case 4:
                indices[b >> 4] += n;
                indices[b & 0x0F] += n;
                break;
            default: {
                const int ones = std::popcount(static_cast<unsigned>(b));
                indices[1] += n * static_cast<std::uint64_t>(ones);
                indices[0] += n * static_cast<std::uint64_t>(8 - ones);
            }
        }
    }
}

// The index of pixel k (0-based) within a byte holding 8 / bits pixels,
// the first pixel in the high bits.
unsigned IndexInByte(std::uint8_t byte, int bits, int k) {
    const int shift = 8 - bits * (k + 1);
    return (byte >> shift) & ((1u << bits) - 1);
}

// Counts the bytes of the spans given: every value, or with AVX2 only the
// selected values and the values from `pastFrom` on, 32 bytes a step.
// Spans shorter than a step are counted whole, value by value.
class TByteCounter {
public:
    TByteCounter(const std::vector<std::uint8_t>* only, unsigned pastFrom)
        : selective_(only && only->size() <= kMaxSelectedIndices && colour_map_detail::HaveAvx2()),
          pastFrom_(pastFrom) {
        if (selective_) values_ = *only;
        sums_.assign(values_.size() + 1, 0);
        pastGroup_ = selective_ && pastFrom_ < TIndexCounts::kIndices;
        // Groups of four value counters, then one for the values past the
        // table; an empty selection counts those alone.
        groups_ = (values_.size() + kGroup - 1) / kGroup + (pastGroup_ ? 1 : 0);
    }
    // Short spans (the absolute runs of an RLE stream) are gathered and
    // counted together: each count pays a setup that a short span would
    // pay alone.
    void Add(const std::uint8_t* p, std::size_t n) {
        if (n >= kDirectFrom) {
            Count(p, n);
            return;
        }
        if (stage_.size() - staged_ < n) {
            Count(stage_.data(), staged_);
            staged_ = 0;
        }
        std::memcpy(stage_.data() + staged_, p, n);
        staged_ += n;
    }
    // Adds the counts to `pixels`; returns the bytes counted as past the
    // table apart from them.
    std::uint64_t Finish(THistogram& pixels) {
        Count(stage_.data(), staged_);
        staged_ = 0;
        for (int b = 0; b < TIndexCounts::kIndices; ++b) pixels[b] += histogram_[b];
        if (!selective_) return 0;
        Flush();
        for (std::size_t j = 0; j < values_.size(); ++j) pixels[values_[j]] += sums_[j];
        return sums_.back();
    }

private:
    void Count(const std::uint8_t* p, std::size_t n) {
        if (!selective_) {
            AddByteHistogram(p, n, histogram_);
        } else if (n < kVector) {
            for (std::size_t i = 0; i < n; ++i) ++histogram_[p[i]];
        } else {
            CountSelected(p, n);
        }
    }
    // Counts the bytes of one span, four values at a time so that their
    // counters and the values stay in registers over the span; the span's
    // last, partial step is the last 32 bytes with the lanes counted
    // already masked off. Byte counters take at most 255 steps before they
    // are summed, so a long span goes in pieces.
    __attribute__((target("avx2"))) void CountSelected(const std::uint8_t* p, std::size_t n) {
        const std::size_t whole = n / kVector, rest = n % kVector;
        alignas(32) std::uint8_t lanes[kVector];
        for (std::size_t lane = 0; lane < kVector; ++lane) lanes[lane] = lane >= kVector - rest ? 0xFF : 0;
        const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        for (std::size_t done = 0; done < whole || (rest && done == whole);) {
            if (steps_ == kMaxSteps) Flush();
            const std::size_t steps = std::min<std::size_t>(whole - done, static_cast<std::size_t>(kMaxSteps - steps_));
            const bool tail = rest && done + steps == whole && steps_ + static_cast<int>(steps) < kMaxSteps;
            const std::uint8_t* from = p + done * kVector;
            for (std::size_t g = 0; g < groups_; ++g) CountGroup(g, from, steps, tail ? p + n - kVector : nullptr, last);
            done += steps;
            steps_ += static_cast<int>(steps) + (tail ? 1 : 0);
            if (tail) break;
        }
    }
    // Group g of four counters (the last group: the values past the table
    // in its first counter) over `steps` steps from `p`, then the masked
    // step at `tail` when there is one.
    __attribute__((target("avx2"))) void CountGroup(std::size_t g, const std::uint8_t* p, std::size_t steps,
                                                    const std::uint8_t* tail, __m256i last) {
        const int first = static_cast<int>(g * kGroup);
        if (g + 1 == groups_ && pastGroup_) {
            const __m256i from = _mm256_set1_epi8(static_cast<char>(pastFrom_));
            __m256i a = Load(first);
            for (std::size_t step = 0; step < steps; ++step) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + step * kVector));
                a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_max_epu8(v, from), v));
            }
            if (tail) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail));
                a = _mm256_sub_epi8(a, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, from), v), last));
            }
            Store(first, a);
            return;
        }
        __m256i a0 = Load(first), a1 = Load(first + 1), a2 = Load(first + 2), a3 = Load(first + 3);
        const __m256i w0 = Want(first), w1 = Want(first + 1), w2 = Want(first + 2), w3 = Want(first + 3);
        for (std::size_t step = 0; step < steps; ++step) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + step * kVector));
            a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(v, w0));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(v, w1));
            a2 = _mm256_sub_epi8(a2, _mm256_cmpeq_epi8(v, w2));
            a3 = _mm256_sub_epi8(a3, _mm256_cmpeq_epi8(v, w3));
        }
        if (tail) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail));
            a0 = _mm256_sub_epi8(a0, _mm256_and_si256(_mm256_cmpeq_epi8(v, w0), last));
            a1 = _mm256_sub_epi8(a1, _mm256_and_si256(_mm256_cmpeq_epi8(v, w1), last));
            a2 = _mm256_sub_epi8(a2, _mm256_and_si256(_mm256_cmpeq_epi8(v, w2), last));
            a3 = _mm256_sub_epi8(a3, _mm256_and_si256(_mm256_cmpeq_epi8(v, w3), last));
        }
        Store(first, a0), Store(first + 1, a1), Store(first + 2, a2), Store(first + 3, a3);
    }
    // Value j broadcast (a slot past the values repeats the last one; its
    // counter is never read).
    __attribute__((target("avx2"))) __m256i Want(int j) const {
        const std::size_t k = values_.size();
        return _mm256_set1_epi8(static_cast<char>(values_[std::min(static_cast<std::size_t>(j), k - 1)]));
    }
    // The byte counters of value j (k: past the table), kept in memory
    // between spans.
    __attribute__((target("avx2"))) __m256i Load(int j) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc_[static_cast<std::size_t>(j)].data()));
    }
    __attribute__((target("avx2"))) void Store(int j, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc_[static_cast<std::size_t>(j)].data()), v);
    }
    // The bytes counted in counter `slot`, which starts again from 0.
    __attribute__((target("avx2"))) std::uint64_t Take(int slot) {
        const __m256i s = _mm256_sad_epu8(Load(slot), _mm256_setzero_si256());
        Store(slot, _mm256_setzero_si256());
        return static_cast<std::uint64_t>(_mm256_extract_epi64(s, 0)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(s, 1)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(s, 2)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(s, 3));
    }
    void Flush() {
        if (steps_ == 0) return;
        for (std::size_t j = 0; j < values_.size(); ++j) sums_[j] += Take(static_cast<int>(j));
        if (pastGroup_) sums_.back() += Take(static_cast<int>((groups_ - 1) * kGroup));
        // The counters of the slots past the values count nothing read.
        for (auto& slot : acc_) slot.fill(0);
        steps_ = 0;
    }

    // Spans from this long on are counted where they lie.
    static constexpr std::size_t kDirectFrom = 4096;
    static constexpr std::size_t kStageBytes = 16384;
    static constexpr std::size_t kVector = 32;
    static constexpr std::size_t kGroup = 4;
    static constexpr int kMaxSteps = 255;
    bool selective_;
    unsigned pastFrom_;
    std::vector<std::uint8_t> values_;
    std::vector<std::uint64_t> sums_;  // per value, then the bytes past the table
    // Counter slots: four per group, the past-table counter first in the last.
    std::array<std::array<std::uint8_t, kVector>, kMaxSelectedIndices + 2 * kGroup> acc_{};
    std::size_t groups_ = 0;
    bool pastGroup_ = false;
    int steps_ = 0;
    THistogram histogram_{};
    std::vector<std::uint8_t> stage_ = std::vector<std::uint8_t>(kStageBytes);
    std::size_t staged_ = 0;
};

// Rows [first, end) of an uncompressed picture.
void CountRows(const TPictureFile& in, std::uint64_t first, std::uint64_t end, THistogram& indices, TByteCounter& eightBit,
               const std::function<void()>& between) {
    const TPictureLayout& l = in.Layout();
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.bits);
    const std::size_t fullBytes = static_cast<std::size_t>(pixelBits / 8);
    const int tailPixels = static_cast<int>(pixelBits % 8) / l.bits;  // in the row's last, partial byte
    const std::size_t stride = static_cast<std::size_t>(l.stride);
    // A row longer than a chunk is read in pieces of whole bytes.
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    const std::size_t piece = std::min(stride, kChunkBytes);
    std::vector<std::uint8_t> buffer(stride > kChunkBytes ? piece
                                                          : static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, end - first)) * stride);
    THistogram bytes{};
    auto addSpan = [&](const std::uint8_t* p, std::size_t n) {
        if (l.bits == 8)
            eightBit.Add(p, n);
        else
            AddByteHistogram(p, n, bytes);
    };
    for (std::uint64_t row = first; row < end;) {
        if (stride > kChunkBytes) {
            const std::uint64_t at = l.pixelOffset + row * stride;
            for (std::size_t done = 0; done < fullBytes;) {
                if (between) between();
                const std::size_t n = std::min(piece, fullBytes - done);
                in.ReadAt(buffer.data(), n, at + done);
                addSpan(buffer.data(), n);
                done += n;
            }
            if (tailPixels) {
                std::uint8_t last = 0;
                in.ReadAt(&last, 1, at + fullBytes);
                for (int k = 0; k < tailPixels; ++k) ++indices[IndexInByte(last, l.bits, k)];
            }
            ++row;
            continue;
        }
        if (between) between();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, end - row));
        in.ReadAt(buffer.data(), n * stride, l.pixelOffset + row * stride);
        for (std::size_t r = 0; r < n; ++r) {
            const std::uint8_t* p = buffer.data() + r * stride;
            // Rows without padding lie back to back: one span for all.
            if (fullBytes == stride && !tailPixels) {
                addSpan(p, n * stride);
                break;
            }
            addSpan(p, fullBytes);
            for (int k = 0; k < tailPixels; ++k) ++indices[IndexInByte(p[fullBytes], l.bits, k)];
        }
        row += n;
    }
    if (l.bits != 8) BytesToIndices(bytes, l.bits, indices);
}

// The RLE stream, read in chunks; a code is never split between two.
class TRleReader {
public:
    TRleReader(const TPictureFile& in, const std::function<void()>& between)
        : in_(in), between_(between), next_(in.Layout().pixelOffset), end_(in.Layout().pixelOffset + in.Layout().pixelBytes),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, in.Layout().pixelBytes)) + kMaxRleCode) {}

    // Makes `n` bytes (at most kMaxRleCode) available; false when the data
    // holds fewer.
    bool Need(std::size_t n) {
        if (have_ - at_ >= n) return true;
        if (between_) between_();
        std::memmove(buffer_.data(), buffer_.data() + at_, have_ - at_);
        have_ -= at_;
        at_ = 0;
        const std::size_t room = buffer_.size() - have_;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - next_));
        const std::size_t got = in_.ReadSome(buffer_.data() + have_, want, next_);
        next_ += got;
        have_ += got;
        return have_ - at_ >= n;
    }
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = buffer_.data() + at_;
        at_ += n;
        return p;
    }

private:
    const TPictureFile& in_;
    const std::function<void()>& between_;
    std::uint64_t next_, end_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, have_ = 0;
};

// Counts the pixels the RLE walker places, by index.
class TRleCounts {
public:
    TRleCounts(bool four, THistogram& indices, TByteCounter& absolute)
        : four_(four), indices_(indices), absolute_(absolute) {}
    void Run(std::uint64_t, std::uint64_t, std::uint64_t n, std::uint8_t value) {
        if (four_) {
            // Pixels alternate between the high and the low nibble.
            const std::uint64_t high = (n + 1) / 2;
            indices_[value >> 4] += high;
            indices_[value & 0x0F] += n - high;
        } else {
            indices_[value] += n;
        }
        placed_ += n;
    }
    void Literal(std::uint64_t, std::uint64_t, std::uint64_t n, const std::uint8_t* s) {
        if (four_) {
            for (std::uint64_t k = 0; k < n; ++k) ++indices_[(k & 1) ? (s[k >> 1] & 0x0F) : (s[k >> 1] >> 4)];
        } else {
            absolute_.Add(s, static_cast<std::size_t>(n));
        }
        placed_ += n;
    }
    std::uint64_t Placed() const { return placed_; }

private:
    bool four_;
    THistogram& indices_;
    TByteCounter& absolute_;
    std::uint64_t placed_ = 0;
};

void CountRle(const TPictureFile& in, TIndexCounts& counts, TByteCounter& absolute, const std::function<void()>& between) {
    const TPictureLayout& l = in.Layout();
    TRleReader data(in, between);
    TRleCounts sink(l.compression == kBiRle4, counts.pixels, absolute);
    counts.cutShort = !WalkBmpRle(data, l, sink);
    counts.pixels[0] += static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height) - sink.Placed();
}

}  // namespace

void AddByteHistogram(const std::uint8_t* p, std::size_t size, std::array<std::uint64_t, 256>& histogram) {
    if (size < kInterleaveFrom) {
        for (std::size_t i = 0; i < size; ++i) ++histogram[p[i]];
        return;
    }
    // 32-bit counters cannot overflow within a block of this size.
    constexpr std::size_t kBlock = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t n = std::min(size, kBlock);
        std::uint32_t t[4][256] = {};
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            ++t[0][v & 0xFF];
            ++t[1][(v >> 8) & 0xFF];
            ++t[2][(v >> 16) & 0xFF];
            ++t[3][(v >> 24) & 0xFF];
            ++t[0][(v >> 32) & 0xFF];
            ++t[1][(v >> 40) & 0xFF];
            ++t[2][(v >> 48) & 0xFF];
            ++t[3][v >> 56];
        }
        for (; i < n; ++i) ++t[0][p[i]];
        for (int b = 0; b < 256; ++b) histogram[b] += std::uint64_t{t[0][b]} + t[1][b] + t[2][b] + t[3][b];
        p += n;
        size -= n;
    }
}

TIndexCounts CountIndices(const TPictureFile& in, int threads, const std::vector<std::uint8_t>* only,
                          const std::function<void()>& between) {
    TIndexCounts counts;
    const TPictureLayout& l = in.Layout();
    std::uint64_t pastApart = 0;
    if (l.IsRle()) {
        TByteCounter absolute(only, l.TableEntries());
        CountRle(in, counts, absolute, between);
        pastApart = absolute.Finish(counts.pixels);
    } else {
        const std::uint64_t height = static_cast<std::uint64_t>(l.height);
        const std::uint64_t byBytes = std::max<std::uint64_t>(1, l.pixelBytes / kBytesPerThread);
        const int n = static_cast<int>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(byBytes, height), 1,
                                                                 static_cast<std::uint64_t>(std::max(threads, 1))));
        std::vector<THistogram> parts(static_cast<std::size_t>(n), THistogram{});
        std::vector<TByteCounter> counters(static_cast<std::size_t>(n), TByteCounter(only, l.TableEntries()));
        std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
        auto band = [&](int t) {
            const std::size_t k = static_cast<std::size_t>(t);
            try {
                CountRows(in, height * k / static_cast<std::uint64_t>(n), height * (k + 1) / static_cast<std::uint64_t>(n),
                          parts[k], counters[k], between);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (int t = 1; t < n; ++t) {
                try {
                    helpers.emplace_back(band, t);
                } catch (const std::system_error&) {
                    band(t);  // no thread to be had: count the band here
                }
            }
            band(0);
        }
        for (const auto& e : errors)
            if (e) std::rethrow_exception(e);
        for (std::size_t t = 0; t < parts.size(); ++t) {
            for (int i = 0; i < TIndexCounts::kIndices; ++i) counts.pixels[i] += parts[t][i];
            pastApart += counters[t].Finish(counts.pixels);
        }
    }
    counts.pastTable = pastApart;
    for (std::uint32_t i = l.TableEntries(); i < TIndexCounts::kIndices; ++i) counts.pastTable += counts.pixels[i];
    return counts;
}
