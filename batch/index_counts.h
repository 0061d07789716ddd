#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "batch/picture_input.h"

// The pixels of an indexed picture per colour index.
struct TIndexCounts {
    static constexpr int kIndices = 256;
    // Per index; with a selection, exact only for the selected indices.
    std::array<std::uint64_t, kIndices> pixels{};
    // Pixels whose index names no entry of the colour table.
    std::uint64_t pastTable = 0;
    // The RLE data ends before its end-of-picture code.
    bool cutShort = false;
};

// At most this many indices are counted apart; with more, every index is.
constexpr std::size_t kMaxSelectedIndices = 24;

// Counts the pixels of an Indexed picture by index, in one read of its
// pixel data: the rows of an uncompressed picture (split among `threads`,
// each reading its own rows), or the RLE8/RLE4 stream decoded for counting
// only. Every pixel counts once: those an RLE stream does not reach (a
// delta, an early end of line or of the picture, data cut short) as index
// 0, as they are shown; codes that reach outside the picture are dropped,
// as they are when the picture is shown. Throws Exception naming the file
// when it cannot be read.
//
// `only`, when given, names the indices whose counts are wanted (table
// entries, at most kMaxSelectedIndices): 8-bit pixels are then compared
// with those alone, many at a time, which costs less than counting every
// index. The count of pixels past the table is always exact.
//
// `between`, when given, is called between chunks of the data (each
// read apart, in every thread) and may throw to end the count early:
// the first such exception is thrown on.
TIndexCounts CountIndices(const TPictureFile& input, int threads, const std::vector<std::uint8_t>* only = nullptr,
                          const std::function<void()>& between = {});

// Adds the bytes [data, data + size) to a histogram of byte values: the
// counting kernel, exposed for the tests.
void AddByteHistogram(const std::uint8_t* data, std::size_t size, std::array<std::uint64_t, 256>& histogram);
