#pragma once

// The BMP file format, the one reader of every program here: the window's
// TBitmap and the batch both learn a file's layout from ParseBmpHeader
// (through TBmpFile when they read a file), so a file gets the same
// verdict and the same reason from both. Also the RLE walker both decode
// with, and the header encoding. Standard library only.
//
// Read: 12-byte core headers and 40, 52, 56, 108, 124-byte info headers;
// 1, 4, 8 bits with a colour table (short tables sized by biClrUsed or by
// where the pixels start; more than 2^bits entries: the first 2^bits);
// 16 and 32 bits plain or with masks (BI_BITFIELDS, BI_ALPHABITFIELDS;
// the alpha mask is kept out of the colour; a 32-bit picture with masks is
// pfCustom, whatever the masks); 24 bits; RLE8 and RLE4;
// bottom-up and top-down rows. Pixels are always read at bfOffBits;
// bfSize, biSizeImage, planes and densities are not trusted.
// Refused: 2 and 64 bits, JPEG/PNG payloads, OS/2 2.x headers (16 and
// 64 bytes, whose compression codes 3 and 4 mean Huffman and RLE24), RLE
// with top-down rows, and everything in TBmpError.
// Odd cases that load: an index past the colour table shows black; pixels
// an RLE stream skips keep index 0 (the table's first colour), also when
// the stream ends before its end-of-picture code; RLE codes that reach
// outside the picture are dropped.
//
// Written: the header kind read (core or 40-byte info), bottom-up rows,
// BI_BITFIELDS with three masks for pf16bit and pfCustom, BI_RGB otherwise
// (RLE pictures uncompressed at their depth), the colour table as read
// (none for 16, 24 and 32 bits), densities as read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/errors.h"
#include "core/recolour.h"

// How the picture was stored in its file, kept so a save writes it back in
// the same form.
enum class TBmpHeaderKind { Core12, Info40 };

// BMP compression codes (biCompression).
enum TBmpCompression : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiJpeg = 4,
    kBiPng = 5,
    kBiAlphaBitfields = 6,
};

// Every distinct reason a BMP file is refused. Each has its own text, so a
// test (or a user) can tell exactly what was wrong.
enum class TBmpError {
    None,
    NotRegularFile,    // a folder, a device, a pipe; the value: its S_IFMT bits
    TooShort,          // ends inside the file or picture header
    NotBmp,            // no "BM" signature
    HeaderSize,        // picture header size none of 12, 40, 52, 56, 108, 124
    JpegPng,           // BI_JPEG / BI_PNG: another image format inside
    Compression,       // unknown compression code
    BitDepth,          // bits per pixel not 1, 4, 8, 16, 24, 32
    CompressionDepth,  // RLE8 not at 8 bits, RLE4 not at 4, masks not at 16/32
    NegativeWidth,
    BadHeight,         // height -2^31, which has no positive counterpart
    NoPixels,          // width or height 0
    TooLarge,          // more than kMaxPixels, or pixel data of 4 GiB or more
    RowTooLong,        // a row of direct colours longer than kMaxRowBytes
    RleTooLarge,       // an RLE picture far larger than its data can describe
    RleTopDown,        // compressed with top-down rows, which RLE forbids
    MasksPastEnd,      // ends inside the colour masks after a 40-byte header
    Masks,             // colour masks not contiguous, overlapping or too wide
    PixelOffset,       // pixel data said to start inside the headers
    PalettePastEnd,    // the declared colour table goes past the file's end
    NoPalette,         // an indexed picture without a single table entry
    PixelsPastEnd,     // pixel data goes past the file's end
};

// The reason's text, as it appears in the failure message.
std::string BmpErrorText(TBmpError error, std::int64_t value);

// A refused BMP file. The message names the file and the reason.
class EBmpError : public Exception {
public:
    EBmpError(const std::string& name, TBmpError reason, std::int64_t value);
    TBmpError Reason() const { return reason_; }

private:
    TBmpError reason_;
};

// Limits of what is read. A real picture never meets them; they keep a
// forged header from asking for absurd amounts of memory. Uncompressed
// pictures must in any case be wholly present in the file.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
// Pixel data must stay below 4 GiB so its size fits the file's 32-bit
// size fields when written back.
constexpr std::uint64_t kMaxPixelBytes = 0xFFFFFFFFull - 0x10000;
// Pictures of 16, 24 and 32 bits go through memory at least one row at a
// time (the batch streams them row by row); a longer row is refused.
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{64} << 20;
// An RLE picture may hold at most this many bytes of pixels per byte of
// compressed data (a run of two bytes gives up to 255 pixels; end-of-line,
// delta and end-of-picture codes skip more), and any picture up to
// kRleFreeBytes.
constexpr std::uint64_t kRleMaxExpansion = 1024;
constexpr std::uint64_t kRleFreeBytes = 64ull << 20;

// A file's layout: everything ParseBmpHeader learns about it. Every offset
// and size in it lies inside the file.
struct TBmpInfo {
    std::uint64_t fileSize = 0;
    std::uint32_t headerSize = 0;  // 12: core header
    std::int64_t width = 0;        // > 0, below 2^31
    std::int64_t height = 0;       // rows, > 0, below 2^31
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kBiRgb;
    TPixelFormat format = TPixelFormat::pf24bit;
    // Red, green, blue, alpha masks of 16- and 32-bit pictures (the
    // defaults when the file has none); zero otherwise.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // Indexed pictures: the colour table, entries of `entryBytes` (3 for
    // the core header, else 4) from `tableOffset` on. Only the entries a
    // pixel can name (at most 2^bits) that lie before the pixels.
    std::vector<TColor> palette;
    std::uint64_t tableOffset = 0;
    int entryBytes = 4;
    std::uint64_t stride = 0;       // bytes per stored row, a multiple of 4
    std::uint64_t pixelOffset = 0;  // where the pixel data starts
    // Uncompressed: stride x height, wholly inside the file. RLE: the
    // compressed data, to the end of the file.
    std::uint64_t pixelBytes = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;

    bool IsRle() const { return compression == kBiRle8 || compression == kBiRle4; }
    TBmpHeaderKind HeaderKind() const { return headerSize == 12 ? TBmpHeaderKind::Core12 : TBmpHeaderKind::Info40; }
    std::uint32_t TableEntries() const { return static_cast<std::uint32_t>(palette.size()); }
};

// The file bytes ParseBmpHeader needs at most: both headers, four masks and
// a full colour table.
constexpr std::size_t kBmpPrefixSize = 14 + 124 + 16 + 256 * 4;

// Checks the whole header of a file of `fileSize` bytes whose first
// min(fileSize, kBmpPrefixSize) bytes are `prefix`, before anything is
// allocated: every size and offset against the file size, every product
// guarded against overflow. On failure returns the reason and sets `value`
// to the offending number where there is one.
TBmpError ParseBmpHeader(const std::uint8_t* prefix, std::size_t prefixSize, std::uint64_t fileSize,
                         TBmpInfo& info, std::int64_t& value);

// The same, throwing EBmpError naming `name` on failure.
TBmpInfo ReadBmpLayout(const std::uint8_t* prefix, std::size_t prefixSize, std::uint64_t fileSize,
                       const std::string& name);

// The RLE4 / RLE8 walker, the one reading of a compressed stream for those
// who decode it (the window) and those who count it (the batch).
//
// `source` hands out the stream's bytes: bool Need(n) makes n bytes (at
// most 258) available, false when the data holds fewer; const uint8_t*
// Take(n) takes them. `sink` is told where the codes put pixels, clipped
// to the picture: Run(x, y, n, value) for n pixels of an encoded run
// (RLE4: the two nibbles of `value` alternating, high first), and
// Literal(x, y, n, bytes) for n pixels of an absolute run (RLE4: packed
// two a byte, high nibble first), from column x of row y counted from the
// bottom. Pixels the codes skip (delta, end of line or of picture) and
// codes outside the picture are not told. Returns false when the data ends
// before its end-of-picture code, which is read as if it came there.
template <class Source, class Sink>
bool WalkBmpRle(Source& source, const TBmpInfo& info, Sink& sink) {
    const bool four = info.compression == kBiRle4;
    const std::uint64_t w = static_cast<std::uint64_t>(info.width), h = static_cast<std::uint64_t>(info.height);
    std::uint64_t x = 0, y = 0;
    for (;;) {
        if (!source.Need(2)) return false;
        const std::uint8_t* code = source.Take(2);
        const unsigned a = code[0], b = code[1];
        if (a > 0) {
            // An encoded run; what would land past the row's end is dropped.
            const std::uint64_t n = a < w - x ? a : w - x;
            if (y < h && n > 0) sink.Run(x, y, n, static_cast<std::uint8_t>(b));
            x += n;
        } else if (b == 0) {
            x = 0;
            y = y + 1 < h ? y + 1 : h;
        } else if (b == 1) {
            return true;
        } else if (b == 2) {
            if (!source.Need(2)) return false;
            const std::uint8_t* d = source.Take(2);
            x = x + d[0] < w ? x + d[0] : w;
            y = y + d[1] < h ? y + d[1] : h;
        } else {
            // An absolute run of b pixels, padded to a whole number of words.
            const std::size_t len = four ? (b + 3) / 4 * 2 : (b + 1) / 2 * 2;
            if (!source.Need(len)) return false;
            const std::uint8_t* s = source.Take(len);
            const std::uint64_t n = b < w - x ? b : w - x;
            if (y < h && n > 0) sink.Literal(x, y, n, s);
            x += n;
        }
    }
}

// A whole RLE stream already in memory, as WalkBmpRle's source.
class TBmpRleBytes {
public:
    TBmpRleBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Need(std::size_t n) const { return size_ - at_ >= n; }
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Decodes an RLE4 or RLE8 stream into `rows` (top-down, info.stride apart,
// zero on entry). Pixels the stream skips (delta, early end of line or of
// picture, data that ends before its end code) keep index 0; pixels it
// places outside the picture are dropped. Returns whether the stream
// reached its end-of-picture code.
bool DecodeBmpRle(const std::uint8_t* data, std::size_t size, const TBmpInfo& info, std::uint8_t* rows);

// What EncodeBmpHeaders needs to know about a picture.
struct TBmpLayout {
    TBmpHeaderKind kind = TBmpHeaderKind::Info40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitsPerPixel = 24;
    TPixelFormat format = TPixelFormat::pf24bit;
    std::uint32_t masks[3] = {0, 0, 0};
    const std::vector<TColor>* palette = nullptr;
    std::size_t stride = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
};

// The file header, picture header, masks and colour table of a bottom-up
// file holding `layout`; the rows follow, bottom row first.
std::vector<std::uint8_t> EncodeBmpHeaders(const TBmpLayout& layout);

// One colour channel selected by a mask, scaled to 0..255.
struct TBmpChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // mask >> shift
    explicit TBmpChannel(std::uint32_t m = 0);
    std::uint32_t Scale(std::uint32_t pixel) const {
        if (max == 0) return 0;
        std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
    }
    // The stored bits for an 8-bit channel value (the inverse of Scale).
    std::uint32_t Encode(std::uint32_t value8) const {
        if (max == 0) return 0;
        std::uint64_t v = (std::uint64_t{value8} * max + 127) / 255;
        return static_cast<std::uint32_t>(v << shift) & mask;
    }
};
