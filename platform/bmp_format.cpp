/*
 * Checks BMP headers, names every refusal, decodes RLE streams into top-down rows and builds the
 * headers of a saved file. ParseBmpHeader fills a TBmpInfo step by step, setting `value` just
 * before each check so that a refusal carries the number it is about; ReadBmpLayout turns a
 * refusal into EBmpError, whose text comes from BmpErrorText. DecodeBmpRle runs WalkBmpRle over an
 * in-memory stream with TRleRows as the sink, and EncodeBmpHeaders writes what precedes the
 * bottom-up rows.
 */
#include "platform/bmp_format.h"

#include <algorithm>
#include <cstring>

#include "platform/input_file.h"

namespace {

// Little-endian reads; callers check first that the bytes lie inside the prefix.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
// Reinterprets the bit pattern as signed, so a stored 0xFFFFFFF6 reads as -10; that is how a
// top-down height arrives negative.
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Trailing zeros are shifted out; a single run of ones plus one is then a power of two, sharing no
// bit with it. Example: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0; 0x05 gives 0x05 & 0x06 = 4,
// refused. A zero mask counts as contiguous.
bool Contiguous(std::uint32_t m) {
    if (m == 0) return true;
    while ((m & 1) == 0) m >>= 1;
    return (m & (m + 1)) == 0;
}

// Masks must each be one run of bits, inside the pixel, and not overlap.
bool MasksValid(const std::uint32_t* masks, int bits) {
    std::uint32_t seen = 0;
    // At 16 bits the limit is 0xFFFF; 32 is a special case because shifting 1u by 32 is undefined.
    std::uint32_t limit = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // All four slots are checked, alpha included; a zero alpha mask passes every test.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t m = masks[i];
        if (!Contiguous(m) || (m & ~limit) != 0 || (m & seen) != 0) return false;
        seen |= m;
    }
    return true;
}

}  // namespace

std::string BmpErrorText(TBmpError error, std::int64_t value) {
    const std::string v = std::to_string(value);
    switch (error) {
        case TBmpError::None: return "no error";
        case TBmpError::NotRegularFile: return NotRegularFileText(static_cast<unsigned>(value));
        case TBmpError::TooShort: return "the file is too short to hold a BMP header";
        case TBmpError::NotBmp: return "it is not a BMP file (no \"BM\" signature)";
        case TBmpError::HeaderSize: return "unsupported BMP header size " + v;
        case TBmpError::JpegPng: return "JPEG or PNG data inside a BMP file is not supported";
        case TBmpError::Compression: return "unsupported compression " + v;
        case TBmpError::BitDepth: return "unsupported bit depth " + v;
        case TBmpError::CompressionDepth: return "the compression does not fit the bit depth " + v;
        case TBmpError::NegativeWidth: return "negative width " + v;
        case TBmpError::BadHeight: return "invalid height " + v;
        case TBmpError::NoPixels: return "the picture has no pixels (width or height 0)";
        case TBmpError::TooLarge: return "the picture is too large (" + v + " pixels; at most 2^30 pixels and 4 GiB)";
        case TBmpError::RowTooLong:
            return "rows of more than " + std::to_string(kMaxRowBytes >> 20) + " MiB are not supported (" + v + " bytes)";
        case TBmpError::RleTooLarge: return "the picture is too large for its compressed data (" + v + " bytes)";
        case TBmpError::RleTopDown: return "compressed pictures cannot have top-down rows";
        case TBmpError::MasksPastEnd: return "the file is too short to hold its colour masks";
        case TBmpError::Masks: return "invalid colour masks";
        case TBmpError::PixelOffset: return "the pixel data offset " + v + " points into the headers";
        case TBmpError::PalettePastEnd: return "the colour table of " + v + " entries goes past the end of the file";
        case TBmpError::NoPalette: return "the colour table is missing";
        case TBmpError::PixelsPastEnd: return "the pixel data goes past the end of the file";
    }
    return "unknown error";
}

EBmpError::EBmpError(const std::string& name, TBmpError reason, std::int64_t value)
    : Exception("Cannot read " + name + ": " + BmpErrorText(reason, value)), reason_(reason) {}

// shift counts the mask's trailing zeros and max is the mask moved down: 0x03E0 gives shift 5 and
// max 31, so Scale maps 31 to 255. A zero mask leaves both 0, read by Scale and Encode as a
// channel with no bits.
TBmpChannel::TBmpChannel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    max = m >> shift;
}

TBmpError ParseBmpHeader(const std::uint8_t* p, std::size_t n, std::uint64_t fileSize, TBmpInfo& info,
                         std::int64_t& value) {
    // Cleared first, so nothing of an earlier parse survives a refusal.
    info = TBmpInfo{};
    info.fileSize = fileSize;
    value = 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, fileSize));
    if (n < 2) return TBmpError::TooShort;
    if (p[0] != 'B' || p[1] != 'M') return TBmpError::NotBmp;
    // 18 bytes: the 14-byte file header and the picture header's size field.
    if (n < 18) return TBmpError::TooShort;
    const std::uint32_t hs = U32(p + 14);
    value = hs;
    if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) return TBmpError::HeaderSize;
    // The whole picture header must be present before any field of it is read; kBmpPrefixSize
    // holds the largest, 124 bytes.
    if (n < 14 + hs) return TBmpError::TooShort;
    info.headerSize = hs;
    const std::uint8_t* h = p + 14;
    std::int64_t width, height;
    // The core header has unsigned 16-bit sides, no compression, densities or colour count, and
    // 3-byte table entries.
    if (hs == 12) {
        width = U16(h + 4);
        height = U16(h + 6);
        info.bits = U16(h + 10);
        info.compression = kBiRgb;
        info.entryBytes = 3;
        value = info.bits;
        if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 24) return TBmpError::BitDepth;
    } else {
        width = I32(h + 4);
        height = I32(h + 8);
        info.bits = U16(h + 14);
        info.compression = U32(h + 16);
        info.xPelsPerMeter = I32(h + 24);
        info.yPelsPerMeter = I32(h + 28);
        value = info.compression;
        if (info.compression == kBiJpeg || info.compression == kBiPng) return TBmpError::JpegPng;
        // Codes 4 and 5 were refused above, so 0 to 3 and 6 remain.
        if (info.compression > kBiAlphaBitfields) return TBmpError::Compression;
        value = info.bits;
        switch (info.bits) {
            case 1: case 4: case 8: case 16: case 24: case 32: break;
            default: return TBmpError::BitDepth;
        }
        const int b = info.bits;
        const std::uint32_t c = info.compression;
        if ((c == kBiRle8 && b != 8) || (c == kBiRle4 && b != 4) ||
            ((c == kBiBitfields || c == kBiAlphaBitfields) && b != 16 && b != 32))
            return TBmpError::CompressionDepth;
    }
    value = width;
    if (width < 0) return TBmpError::NegativeWidth;
    value = height;
    // Its negation, 2^31, would break the rule that height stays below 2^31.
    if (height == INT32_MIN) return TBmpError::BadHeight;
    if (height < 0) {
        info.topDown = true;
        height = -height;
    }
    // An empty picture has nothing to show, and a height of 2^31 rows of
    // nothing would still cost 2^31 steps in every row loop.
    value = 0;
    if (width == 0 || height == 0) return TBmpError::NoPixels;
    if (info.topDown && info.IsRle()) return TBmpError::RleTopDown;
    info.width = width;
    info.height = height;

    // Both factors are below 2^31, so the products fit in 64 bits.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Bits per row rounded up to whole 32-bit words, in bytes: width 3 at 24 bits is 72 bits, (72
    // + 31) / 32 = 3 words, a stride of 12.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(info.bits) + 31) / 32 * 4;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
    value = static_cast<std::int64_t>(pixels);
    if (pixels > kMaxPixels || bytes > kMaxPixelBytes) return TBmpError::TooLarge;
    value = static_cast<std::int64_t>(stride);
    // Only rows of direct colours are limited by length; indexed rows are bounded by the pixel and
    // byte limits alone.
    if (info.bits > 8 && stride > kMaxRowBytes) return TBmpError::RowTooLong;
    info.stride = stride;

    // Colour masks: in the header from 52 bytes on, else after a 40-byte
    // header when the compression says so.
    std::uint64_t tableStart = 14 + hs;
    const bool masked = info.compression == kBiBitfields || info.compression == kBiAlphaBitfields;
    value = 0;
    if (masked) {
        const int count = info.compression == kBiAlphaBitfields ? 4 : 3;
        // Right after the 40 bytes every info header starts with: inside a
        // longer header, after a 40-byte one.
        const std::uint8_t* m = h + 40;
        // Only after a 40-byte header do the masks lie outside the header, so only then do they
        // move the table start and need a length check of their own; inside a longer header the 14
        // + hs check covers them.
        if (hs == 40) {
            tableStart += 4 * count;
            if (n < tableStart) return TBmpError::MasksPastEnd;
        }
        for (int i = 0; i < 3; ++i) info.masks[i] = U32(m + 4 * i);
        // The alpha mask is read from a header of 56 bytes or more, or after a 40-byte one with
        // BI_ALPHABITFIELDS; otherwise it stays 0, even for a 52-byte header with
        // BI_ALPHABITFIELDS.
        if (hs >= 56 || (hs == 40 && count == 4)) info.masks[3] = U32(m + 12);
        if (!MasksValid(info.masks, info.bits)) return TBmpError::Masks;
    } else if (info.bits == 16) {
        // Plain 16 bits means 5-5-5 and plain 32 bits 8-8-8, with no alpha mask.
        info.masks[0] = 0x7C00; info.masks[1] = 0x03E0; info.masks[2] = 0x001F;
    } else if (info.bits == 32) {
        info.masks[0] = 0xFF0000; info.masks[1] = 0xFF00; info.masks[2] = 0xFF;
    }

    switch (info.bits) {
        case 1: info.format = TPixelFormat::pf1bit; break;
        case 4: info.format = TPixelFormat::pf4bit; break;
        case 8: info.format = TPixelFormat::pf8bit; break;
        case 16:
            // Masks equal to the 5-5-5 defaults give pf15bit, so a file that stores them
            // explicitly is read as pf15bit and saved without masks; any other masks give pf16bit.
            info.format = (info.masks[0] == 0x7C00 && info.masks[1] == 0x03E0 && info.masks[2] == 0x001F)
                              ? TPixelFormat::pf15bit : TPixelFormat::pf16bit;
            break;
        case 24: info.format = TPixelFormat::pf24bit; break;
        default:
            // Stored with masks, a 32-bit picture is the masked (custom)
            // format whatever its masks say, the plain layout's included:
            // it keeps its masks through a save and is not recoloured.
            info.format = masked ? TPixelFormat::pfCustom : TPixelFormat::pf32bit;
            break;
    }

    info.pixelOffset = U32(p + 10);
    value = static_cast<std::int64_t>(info.pixelOffset);
    // Pixels may not start inside the headers or masks; an offset exactly at the file's end passes
    // here, and for uncompressed pixels the size check below refuses it.
    if (info.pixelOffset < tableStart) return TBmpError::PixelOffset;
    if (info.pixelOffset > fileSize) return TBmpError::PixelsPastEnd;

    // Indexed depths need a table: its length is the least of what biClrUsed declares (0 meaning
    // all), 2^bits, and what fits before the pixels.
    if (info.bits <= 8) {
        const std::uint64_t entrySize = static_cast<std::uint64_t>(info.entryBytes);
        const std::uint64_t full = std::uint64_t{1} << info.bits;
        std::uint64_t declared = full;
        if (hs != 12) {
            const std::uint32_t used = U32(h + 32);
            value = used;
            if (used != 0) {
                // A table that says it runs past the file's end is refused,
                // even where the entries before the pixels would do: the
                // header is wrong, and no reading of it is the right one.
                if (tableStart + std::uint64_t{used} * entrySize > fileSize) return TBmpError::PalettePastEnd;
                declared = used;
            }
        }
        // A short table is known by the pixel data starting early.
        const std::uint64_t room = (info.pixelOffset - tableStart) / entrySize;
        const std::uint64_t count = std::min({declared, full, room});
        value = 0;
        // Zero when the pixels start right where the table would.
        if (count == 0) return TBmpError::NoPalette;
        info.tableOffset = tableStart;
        info.palette.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < info.palette.size(); ++i) {
            // Entries end before pixelOffset, inside the file, and at most 138 + 1024 bytes in, so
            // they lie within a prefix of min(fileSize, kBmpPrefixSize) bytes; each is stored
            // blue, green, red.
            const std::uint8_t* e = p + tableStart + i * entrySize;
            info.palette[i] = PackColor(e[2], e[1], e[0]);
        }
    }

    // Cannot underflow: pixelOffset was checked against fileSize above.
    const std::uint64_t available = fileSize - info.pixelOffset;
    if (info.IsRle()) {
        info.pixelBytes = available;
        value = static_cast<std::int64_t>(bytes);
        // Example: 8 bits, 16384 x 16384 is 256 MiB of rows, above kRleFreeBytes, so at least 256
        // KiB of compressed data must follow.
        if (bytes > kRleFreeBytes && bytes / kRleMaxExpansion > available) return TBmpError::RleTooLarge;
    } else {
        info.pixelBytes = bytes;
        value = 0;
        if (bytes > available) return TBmpError::PixelsPastEnd;
    }
    value = 0;
    return TBmpError::None;
}

TBmpInfo ReadBmpLayout(const std::uint8_t* prefix, std::size_t prefixSize, std::uint64_t fileSize,
                       const std::string& name) {
    TBmpInfo info;
    std::int64_t value = 0;
    const TBmpError e = ParseBmpHeader(prefix, prefixSize, fileSize, info, value);
    if (e != TBmpError::None) throw EBmpError(name, e, value);
    return info;
}

namespace {

// Writes the pixels the walker reports into top-down rows.
class TRleRows {
public:
    // rows must hold height rows of stride bytes; four_ selects nibble packing for RLE4.
    TRleRows(const TBmpInfo& info, std::uint8_t* rows)
        : rows_(rows), stride_(static_cast<std::size_t>(info.stride)), height_(static_cast<std::size_t>(info.height)),
          four_(info.compression == kBiRle4) {}
    // RLE8 fills n bytes; RLE4 alternates the high and low nibble of value: 0x3A over 3 pixels
    // gives 3, A, 3.
    void Run(std::uint64_t x, std::uint64_t y, std::uint64_t n, std::uint8_t value) {
        std::uint8_t* row = Row(y);
        if (!four_) {
            std::memset(row + x, value, static_cast<std::size_t>(n));
            return;
        }
        for (std::uint64_t k = 0; k < n; ++k) Put4(row, x + k, (k & 1) ? (value & 0x0F) : (value >> 4));
    }
    void Literal(std::uint64_t x, std::uint64_t y, std::uint64_t n, const std::uint8_t* s) {
        std::uint8_t* row = Row(y);
        if (!four_) {
            std::memcpy(row + x, s, static_cast<std::size_t>(n));
            return;
        }
        // Pixel k takes byte k / 2 of the literal, its high nibble when k is even.
        for (std::uint64_t k = 0; k < n; ++k) Put4(row, x + k, (k & 1) ? (s[k >> 1] & 0x0F) : (s[k >> 1] >> 4));
    }

private:
    // The walker counts y from the bottom and passes only y below height; this turns it into a
    // top-down row, y 0 being the last row in memory.
    std::uint8_t* Row(std::uint64_t y) const { return rows_ + (height_ - 1 - static_cast<std::size_t>(y)) * stride_; }
    // Even x fills the high nibble of byte x / 2, odd x the low, keeping the other nibble.
    static void Put4(std::uint8_t* row, std::uint64_t x, unsigned index) {
        std::uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | index) : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
    }
    std::uint8_t* rows_;
    std::size_t stride_, height_;
    bool four_;
};

}  // namespace

// rows must be zeroed beforehand: skipped pixels are never written and so keep index 0.
bool DecodeBmpRle(const std::uint8_t* d, std::size_t n, const TBmpInfo& info, std::uint8_t* rows) {
    TBmpRleBytes source(d, n);
    TRleRows sink(info, rows);
    return WalkBmpRle(source, info, sink);
}

std::vector<std::uint8_t> EncodeBmpHeaders(const TBmpLayout& l) {
    // A core header is written only when one was read and the picture still fits it: a depth it
    // allows and sides up to 65535; anything else gets a 40-byte header.
    const bool core = l.kind == TBmpHeaderKind::Core12 &&
                      (l.bitsPerPixel == 1 || l.bitsPerPixel == 4 || l.bitsPerPixel == 8 || l.bitsPerPixel == 24) &&
                      l.width <= 0xFFFF && l.height <= 0xFFFF;
    // Only pf16bit and pfCustom carry masks; pf15bit and pf32bit are written as BI_RGB, whose
    // default layouts they match.
    const bool masked = l.format == TPixelFormat::pf16bit || l.format == TPixelFormat::pfCustom;
    const bool indexed = l.bitsPerPixel <= 8;
    const std::size_t entries = (indexed && l.palette) ? l.palette->size() : 0;
    const std::size_t headerSize = core ? 12 : 40;
    // Example: 8 bits, 256 entries, 40-byte header, no masks: 14 + 40 + 1024 = 1078.
    const std::size_t offset = 14 + headerSize + (masked ? 12 : 0) + entries * (core ? 3 : 4);
    const std::uint64_t imageSize = std::uint64_t{l.stride} * static_cast<std::uint64_t>(l.height);
    const std::uint64_t fileSize = offset + imageSize;

    std::vector<std::uint8_t> out;
    out.reserve(offset);
    out.push_back('B');
    out.push_back('M');
    // A size of 4 GiB or more does not fit the 32-bit field and is written as 0.
    Put32(out, fileSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(fileSize));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(offset));
    if (core) {
        Put32(out, 12);
        Put16(out, static_cast<std::uint32_t>(l.width));
        Put16(out, static_cast<std::uint32_t>(l.height));
        Put16(out, 1);
        Put16(out, static_cast<std::uint32_t>(l.bitsPerPixel));
    } else {
        Put32(out, 40);
        Put32(out, static_cast<std::uint32_t>(l.width));
        Put32(out, static_cast<std::uint32_t>(l.height));
        Put16(out, 1);
        Put16(out, static_cast<std::uint32_t>(l.bitsPerPixel));
        Put32(out, masked ? kBiBitfields : kBiRgb);
        Put32(out, imageSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(imageSize));
        Put32(out, static_cast<std::uint32_t>(l.xPelsPerMeter));
        Put32(out, static_cast<std::uint32_t>(l.yPelsPerMeter));
        // biClrUsed stays 0 for a full table or a direct-colour picture, else holds the entry
        // count.
        Put32(out, (!indexed || entries == (std::size_t{1} << l.bitsPerPixel)) ? 0 : static_cast<std::uint32_t>(entries));
        Put32(out, 0);
        if (masked) {
            // Three masks only, matching BI_BITFIELDS and the 12 bytes counted in offset.
            for (std::uint32_t m : l.masks) Put32(out, m);
        }
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const TColor c = (*l.palette)[i];
        out.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        out.push_back(static_cast<std::uint8_t>(GreenOf(c)));
        out.push_back(static_cast<std::uint8_t>(RedOf(c)));
        // Info-header entries have a fourth, zero byte; core entries do not.
        if (!core) out.push_back(0);
    }
    return out;
}
