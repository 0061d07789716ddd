// Raw deflate streams joined into one: the ends found agree with zlib's
// inflate, and streams of every block kind, ending at every bit of a byte,
// inflate joined to their data put together.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/deflate_join.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ZlibDeflate(const TBytes& data, int level, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    TBytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

TBytes Libdeflate(const TBytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    TBytes out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The ends as zlib's inflate finds them, stopping at each block: the last
// block boundary it stops at before the final block's header is read is
// the final block's start. Its end is the byte boundary after the stream's
// last bit (joining streams tests the bit).
TDeflateEnds ZlibEnds(const TBytes& stream) {
    z_stream z{};
    inflateInit2(&z, -15);
    TBytes out(1 << 16);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    TDeflateEnds ends;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int r = inflate(&z, Z_BLOCK);
        const std::uint64_t at = std::uint64_t{z.total_in} * 8 - static_cast<std::uint64_t>(z.data_type & 7);
        if (r == Z_STREAM_END) {
            ends.end = at;
            break;
        }
        if (r != Z_OK) throw std::runtime_error("inflate refuses a stream made by a deflater");
        if ((z.data_type & 128) && !(z.data_type & 64)) ends.finalBlock = at;
    }
    inflateEnd(&z);
    return ends;
}

TBytes Inflate(const TBytes& stream, std::size_t expected, bool& whole) {
    z_stream z{};
    inflateInit2(&z, -15);
    TBytes out(expected + 1);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    whole = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// Data of `size` bytes: runs and repeats that deflate finds, or noise,
// which it can only store.
TBytes Data(std::size_t size, bool noise, std::uint32_t seed) {
    TBytes d(size);
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        s = s * 1664525u + 1013904223u;
        d[i] = static_cast<std::uint8_t>(noise ? s >> 24 : (i / 7 % 13) * 11 + (s >> 30));
    }
    return d;
}

struct TStream {
    TBytes data, deflated;
};

// Streams from both deflaters, with stored, fixed and dynamic final
// blocks, short and long, multi-block.
std::vector<TStream> Streams() {
    std::vector<TStream> v;
    std::uint32_t seed = 0;
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 24; ++n) sizes.push_back(n);
    for (std::size_t n : {100u, 1000u, 5000u, 70000u, 300000u}) sizes.push_back(n);
    for (std::size_t n : sizes)
        for (bool noise : {false, true}) {
            const TBytes data = Data(n, noise, ++seed);
            for (int level : {0, 1, 6}) v.push_back({data, ZlibDeflate(data, level, Z_DEFAULT_STRATEGY)});
            v.push_back({data, ZlibDeflate(data, 6, Z_FIXED)});
            v.push_back({data, ZlibDeflate(data, 6, Z_HUFFMAN_ONLY)});
            for (int level : {0, 1, 6, 12}) v.push_back({data, Libdeflate(data, level)});
        }
    return v;
}

TEST(DeflateJoin, EndsAreWhereZlibFindsThem) {
    std::set<unsigned> kinds, residues;
    for (const TStream& s : Streams()) {
        const TDeflateEnds ours = FindDeflateEnds(s.deflated.data(), s.deflated.size());
        const TDeflateEnds zlib = ZlibEnds(s.deflated);
        ASSERT_EQ(ours.finalBlock, zlib.finalBlock) << s.data.size() << " bytes";
        ASSERT_EQ((ours.end + 7) / 8 * 8, zlib.end) << s.data.size() << " bytes";
        ASSERT_EQ((s.deflated[ours.finalBlock / 8] >> (ours.finalBlock % 8)) & 1, 1);  // BFINAL
        const std::uint64_t type = ours.finalBlock + 1;
        kinds.insert(((s.deflated[type / 8] | unsigned{s.deflated[(type + 1) / 8]} << 8) >> (type % 8)) & 3);
        residues.insert(static_cast<unsigned>(ours.end % 8));
    }
    // Final blocks of every kind, ending at every bit of a byte.
    EXPECT_EQ(kinds, (std::set<unsigned>{0, 1, 2}));
    EXPECT_EQ(residues.size(), 8u);
}

TEST(DeflateJoin, StreamsLeftOpenInflateJoinedToTheirDataPutTogether) {
    const std::vector<TStream> streams = Streams();
    // Every stream after every other kind of end: in order, and pairs
    // taken far apart.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < streams.size(); ++i) order.push_back(i);
    for (std::size_t i = 0; i < streams.size(); ++i) order.push_back(i * 7 % streams.size());
    TBytes joined, data;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const TStream& s = streams[order[k]];
        TBytes piece = s.deflated;
        if (k + 1 < order.size()) {
            // Whatever follows a stream's last bit is dropped.
            const std::uint64_t end = FindDeflateEnds(piece.data(), piece.size()).end;
            if (end % 8) piece[end / 8] = static_cast<std::uint8_t>(piece[end / 8] | (0xFF << (end % 8)));
            piece.push_back(0xA5);
            LeaveDeflateOpen(piece);
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        data.insert(data.end(), s.data.begin(), s.data.end());
    }
    bool whole = false;
    const TBytes inflated = Inflate(joined, data.size(), whole);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(inflated == data);
}

TEST(DeflateJoin, DamagedStreamsAreRefused) {
    // Every truncation of a stream of several blocks.
    const TBytes data = Data(20000, false, 7);
    const TBytes stream = Libdeflate(data, 6);
    const TBytes stored = ZlibDeflate(Data(70000, true, 8), 0, Z_DEFAULT_STRATEGY);
    for (const TBytes* s : {&stream, &stored})
        for (std::size_t n = 0; n < s->size(); n += s == &stored ? 97 : 1)
            EXPECT_THROW(FindDeflateEnds(s->data(), n), Exception) << n << " bytes";
    const std::vector<TBytes> broken = {
        {0x07},                          // final block of the reserved type 3
        {0x01, 0x05, 0x00, 0xFA, 0xFE},  // stored block whose length's complement is wrong
        {0xFD, 0xFF, 0xFF},              // dynamic block of more literal codes than deflate has
    };
    for (const TBytes& b : broken) EXPECT_THROW(FindDeflateEnds(b.data(), b.size()), Exception);
    // Any bytes: refused or read within them, never past.
    std::uint32_t s = 1;
    for (int i = 0; i < 20000; ++i) {
        TBytes bytes = i % 2 ? Data(static_cast<std::size_t>(i % 300), true, s) : stream;
        s = s * 1664525u + 1013904223u;
        if (i % 2 == 0) bytes[s % bytes.size()] ^= static_cast<std::uint8_t>(1u << (s >> 29));
        try {
            const TDeflateEnds e = FindDeflateEnds(bytes.data(), bytes.size());
            EXPECT_LT(e.finalBlock, e.end);
            EXPECT_LE(e.end, std::uint64_t{bytes.size()} * 8);
        } catch (const Exception&) {
        }
    }
}

}  // namespace
