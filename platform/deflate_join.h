#pragma once

// Whole raw deflate streams (RFC 1951), each made by a compressor that
// ends its stream with a final block, joined into one stream: each but the
// last is left open, so the next one's blocks follow its own. Deflate's
// back references reach only within the stream that made them, so streams
// compressed apart decode joined to the data put together.

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a raw deflate stream's final block begins (the bit of its BFINAL
// flag) and where its end-of-block code ends, as bit offsets from the
// first byte, bits counted from each byte's lowest. Found by walking the
// blocks' headers and codes without writing out the data, so it costs a
// fraction of an inflate. Throws Exception when the bytes hold no whole
// stream (damaged, or ending before the final block does); bytes after
// the stream's end are not read.
struct TDeflateEnds {
    std::uint64_t finalBlock = 0;
    std::uint64_t end = 0;
};
TDeflateEnds FindDeflateEnds(const std::uint8_t* data, std::size_t size);

// Leaves the whole raw deflate stream in `stream` open: its final block is
// marked as not final, whatever followed its end is dropped, and an empty
// stored block (not final) brings it to a byte boundary, so that any raw
// deflate stream can be appended to it. Throws as FindDeflateEnds does.
void LeaveDeflateOpen(std::vector<std::uint8_t>& stream);
