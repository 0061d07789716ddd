#include "platform/deflate_join.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace {

[[noreturn]] void Damaged(const char* why) { throw Exception(std::string("A deflate stream is damaged: ") + why + "."); }

// The stream's bits, lowest of each byte first.
class TBits {
public:
    TBits(const std::uint8_t* data, std::size_t size) : data_(data), bits_(std::uint64_t{size} * 8), size_(size) {}
    std::uint64_t Pos() const { return pos_; }
    // The next 57 bits at least; zeros past the end, which Skip refuses.
    std::uint64_t Peek() const {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        std::uint64_t v = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&v, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        } else {
            for (std::size_t i = 0; byte + i < size_; ++i) v |= std::uint64_t{data_[byte + i]} << (8 * i);
        }
        return v >> (pos_ & 7);
    }
    void Skip(std::uint64_t bits) {
        if (bits > bits_ - pos_) Damaged("it ends before its final block does");
        pos_ += bits;
    }
    std::uint32_t Take(int bits) {
        const auto v = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << bits) - 1));
        Skip(static_cast<std::uint64_t>(bits));
        return v;
    }
    void Align() { Skip((8 - pos_ % 8) % 8); }

private:
    const std::uint8_t* data_;
    std::uint64_t bits_;
    std::size_t size_;
    std::uint64_t pos_ = 0;
};

// A canonical Huffman code as deflate gives it, by its code lengths: a
// table indexed by the next `bits` bits of the stream, each entry the
// symbol (above 4 bits) and its code's length (the low 4; 0: no code).
class THuffman {
public:
    void Build(const std::uint8_t* lengths, int symbols) {
        std::array<int, 16> count{};
        for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
        count[0] = 0;
        bits_ = 1;
        for (int l = 15; l > 0; --l)
            if (count[static_cast<std::size_t>(l)]) {
                bits_ = l;
                break;
            }
        int left = 1;
        std::array<std::uint32_t, 16> next{};
        for (int l = 1; l < 16; ++l) {
            left = 2 * left - count[static_cast<std::size_t>(l)];
            if (left < 0) Damaged("a code table with more codes than its lengths allow");
            next[static_cast<std::size_t>(l)] =
                (next[static_cast<std::size_t>(l - 1)] + static_cast<std::uint32_t>(count[static_cast<std::size_t>(l - 1)])) << 1;
        }
        table_.assign(std::size_t{1} << bits_, 0);
        for (int s = 0; s < symbols; ++s) {
            const int l = lengths[s];
            if (l == 0) continue;
            // Codes are stored from their highest bit, the stream read from each byte's lowest.
            const std::uint32_t code = next[static_cast<std::size_t>(l)]++;
            std::uint32_t reversed = 0;
            for (int i = 0; i < l; ++i) reversed |= ((code >> i) & 1u) << (l - 1 - i);
            for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << l)
                table_[i] = static_cast<std::uint16_t>((s << 4) | l);
        }
    }
    int Decode(TBits& in) const {
        const std::uint16_t entry = table_[static_cast<std::size_t>(in.Peek() & (table_.size() - 1))];
        if (entry == 0) Damaged("a code that its table does not hold");
        in.Skip(entry & 15u);
        return entry >> 4;
    }

private:
    int bits_ = 1;
    std::vector<std::uint16_t> table_;
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Passes over a block's codes up to its end-of-block code. Only the bits
// are counted: nothing is copied out, so the cost goes with the codes, not
// with the data they stand for.
void SkipCodes(TBits& in, const THuffman& literals, const THuffman& distances) {
    for (;;) {
        const int s = literals.Decode(in);
        if (s < 256) continue;
        if (s == 256) return;
        if (s > 285) Damaged("a length code past 285");
        in.Skip(kLengthExtra[s - 257]);
        const int d = distances.Decode(in);
        if (d > 29) Damaged("a distance code past 29");
        in.Skip(kDistanceExtra[d]);
    }
}

struct TFixedCodes {
    THuffman literals, distances;
    TFixedCodes() {
        std::array<std::uint8_t, 288> l{};
        for (std::size_t s = 0; s < l.size(); ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        literals.Build(l.data(), 288);
        const std::array<std::uint8_t, 32> d = [] {
            std::array<std::uint8_t, 32> a{};
            a.fill(5);
            return a;
        }();
        distances.Build(d.data(), 32);
    }
};

// Reads a dynamic block's code tables into `literals` and `distances`.
void ReadDynamicCodes(TBits& in, THuffman& literals, THuffman& distances) {
    const int nLiterals = static_cast<int>(in.Take(5)) + 257, nDistances = static_cast<int>(in.Take(5)) + 1,
              nLengths = static_cast<int>(in.Take(4)) + 4;
    if (nLiterals > 286 || nDistances > 30) Damaged("a block with more codes than deflate has");
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> lengthLengths{};
    for (int i = 0; i < nLengths; ++i) lengthLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
    THuffman lengthCode;
    lengthCode.Build(lengthLengths.data(), 19);
    std::array<std::uint8_t, 286 + 30> lengths{};
    const int total = nLiterals + nDistances;
    for (int n = 0; n < total;) {
        const int s = lengthCode.Decode(in);
        if (s < 16) {
            lengths[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(s);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (s == 16) {
            if (n == 0) Damaged("a repeated code length with none before it");
            value = lengths[static_cast<std::size_t>(n - 1)];
            repeat = 3 + static_cast<int>(in.Take(2));
        } else {
            repeat = s == 17 ? 3 + static_cast<int>(in.Take(3)) : 11 + static_cast<int>(in.Take(7));
        }
        if (repeat > total - n) Damaged("more code lengths than the block declares");
        for (int i = 0; i < repeat; ++i) lengths[static_cast<std::size_t>(n++)] = value;
    }
    if (lengths[256] == 0) Damaged("a block without an end-of-block code");
    literals.Build(lengths.data(), nLiterals);
    distances.Build(lengths.data() + nLiterals, nDistances);
}

}  // namespace

TDeflateEnds FindDeflateEnds(const std::uint8_t* data, std::size_t size) {
    static const TFixedCodes fixed;
    TBits in(data, size);
    THuffman literals, distances;
    for (;;) {
        const std::uint64_t start = in.Pos();
        const bool final = in.Take(1) != 0;
        switch (in.Take(2)) {
            case 0: {
                in.Align();
                const std::uint32_t length = in.Take(16), complement = in.Take(16);
                if (length != (~complement & 0xFFFFu)) Damaged("a stored block whose length does not match its complement");
                in.Skip(std::uint64_t{length} * 8);
                break;
            }
            case 1: SkipCodes(in, fixed.literals, fixed.distances); break;
            case 2:
                ReadDynamicCodes(in, literals, distances);
                SkipCodes(in, literals, distances);
                break;
            default: Damaged("a block of the reserved type 3");
        }
        if (final) return {start, in.Pos()};
    }
}

void LeaveDeflateOpen(std::vector<std::uint8_t>& stream) {
    const TDeflateEnds ends = FindDeflateEnds(stream.data(), stream.size());
    stream[ends.finalBlock / 8] = static_cast<std::uint8_t>(stream[ends.finalBlock / 8] & ~(1u << (ends.finalBlock % 8)));
    stream.resize(static_cast<std::size_t>((ends.end + 7) / 8));
    // The bits of the last byte that are the stream's (0: all eight); the
    // rest are zeroed, as the next block's header starts there.
    const unsigned used = static_cast<unsigned>(ends.end % 8);
    if (used != 0) stream.back() = static_cast<std::uint8_t>(stream.back() & ((1u << used) - 1));
    // The empty stored block: three zero bits (not final, stored) where the
    // last byte has room for them, else in a byte of their own; zeros to
    // the byte boundary; then its length, 0, and the length's complement.
    if (used == 0 || used > 5) stream.push_back(0);
    stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});
}
