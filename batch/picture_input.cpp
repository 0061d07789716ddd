#include "batch/picture_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/bmp_format.h"
#include "platform/input_file.h"

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kAlphaInHeaderFrom = 56;  // ... and from 56 on the alpha mask
constexpr int kMaxIndexedBits = 8;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

[[noreturn]] void Refuse(const std::string& reason) { throw EPictureError(reason); }

bool Contiguous(std::uint32_t m) {
    if (m == 0) return true;
    while ((m & 1) == 0) m >>= 1;
    return (m & (m + 1)) == 0;
}

// Masks must each be one run of bits, inside the pixel, and not overlap.
void CheckMasks(const std::uint32_t* masks, int bits) {
    std::uint32_t seen = 0;
    const std::uint32_t limit = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t m = masks[i];
        if (!Contiguous(m) || (m & ~limit) != 0 || (m & seen) != 0) Refuse("invalid colour masks");
        seen |= m;
    }
}

// The byte (0..3) a mask covers exactly, or -1.
int WholeByte(std::uint32_t mask) {
    for (int b = 0; b < 4; ++b)
        if (mask == 0xFFu << (8 * b)) return b;
    return -1;
}

int Width(std::uint32_t mask) {
    int n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

}  // namespace

std::string TPictureLayout::Describe() const {
    std::string s = std::to_string(bits) + "-bit";
    if (compression == kBiRle8) s += " RLE8";
    if (compression == kBiRle4) s += " RLE4";
    if (kind == TPictureKind::Masked)
        s += " " + std::to_string(Width(masks[0])) + "-" + std::to_string(Width(masks[1])) + "-" +
             std::to_string(Width(masks[2]));
    return s;
}

TPictureLayout ReadPictureLayout(const std::uint8_t* p, std::size_t n, std::uint64_t fileSize) {
    TPictureLayout l;
    l.fileSize = fileSize;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, fileSize));
    if (n < 2 || p[0] != 'B' || p[1] != 'M') Refuse("it is not a BMP file (no \"BM\" signature)");
    if (n < kFileHeaderBytes + 4) Refuse("the file is too short to hold a BMP header");
    const std::uint32_t hs = U32(p + kFileHeaderBytes);
    if (hs != kCoreHeaderBytes && hs != kInfoHeaderBytes && hs != 52 && hs != 56 && hs != 108 && hs != 124)
        Refuse("unsupported BMP header size " + std::to_string(hs));
    if (n < kFileHeaderBytes + hs) Refuse("the file is too short to hold a BMP header");
    l.headerSize = hs;
    const std::uint8_t* h = p + kFileHeaderBytes;
    std::int64_t height = 0;
    std::uint32_t used = 0;  // biClrUsed
    if (hs == kCoreHeaderBytes) {
        l.width = U16(h + 4);
        height = U16(h + 6);
        l.bits = U16(h + 10);
        if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24)
            Refuse("unsupported bit depth " + std::to_string(l.bits));
        l.entryBytes = 3;
    } else {
        l.width = I32(h + 4);
        height = I32(h + 8);
        l.bits = U16(h + 14);
        l.compression = U32(h + 16);
        used = U32(h + 32);
        const std::uint32_t c = l.compression;
        if (c == kBiJpeg || c == kBiPng) Refuse("JPEG or PNG data inside a BMP file is not supported");
        if (c > kBiAlphaBitfields) Refuse("unsupported compression " + std::to_string(c));
        switch (l.bits) {
            case 1: case 4: case 8: case 16: case 24: case 32: break;
            default: Refuse("unsupported bit depth " + std::to_string(l.bits));
        }
        if ((c == kBiRle8 && l.bits != 8) || (c == kBiRle4 && l.bits != 4) ||
            ((c == kBiBitfields || c == kBiAlphaBitfields) && l.bits != 16 && l.bits != 32))
            Refuse("the compression does not fit the bit depth " + std::to_string(l.bits));
    }
    if (l.width < 0) Refuse("negative width " + std::to_string(l.width));
    if (height == INT32_MIN) Refuse("invalid height " + std::to_string(height));
    if (height < 0) {
        l.topDown = true;
        height = -height;
    }
    if (l.width == 0 || height == 0) Refuse("the picture has no pixels (width or height 0)");
    if (l.topDown && l.IsRle()) Refuse("compressed pictures cannot have top-down rows");
    l.height = height;

    // Colour masks: inside the header from 52 bytes on, else after a
    // 40-byte header when the compression says so.
    std::uint64_t tableStart = kFileHeaderBytes + hs;
    const bool masked = l.compression == kBiBitfields || l.compression == kBiAlphaBitfields;
    if (masked) {
        const int count = l.compression == kBiAlphaBitfields ? 4 : 3;
        if (hs == kInfoHeaderBytes) {
            tableStart += 4 * count;
            if (n < tableStart) Refuse("the file is too short to hold its colour masks");
        }
        // Right after the 40 bytes every info header starts with: inside a
        // longer header, after a 40-byte one.
        const std::uint8_t* m = h + kInfoHeaderBytes;
        for (int i = 0; i < 3; ++i) l.masks[i] = U32(m + 4 * i);
        if (hs >= kAlphaInHeaderFrom || (hs == kInfoHeaderBytes && count == 4)) l.masks[3] = U32(m + 12);
        CheckMasks(l.masks, l.bits);
    } else if (l.bits == 16) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    }

    l.pixelOffset = U32(p + 10);
    if (l.pixelOffset < tableStart)
        Refuse("the pixel data offset " + std::to_string(l.pixelOffset) + " points into the headers");
    if (l.pixelOffset > fileSize) Refuse("the pixel data goes past the end of the file");

    if (l.bits <= kMaxIndexedBits) {
        l.kind = TPictureKind::Indexed;
        const std::uint64_t full = std::uint64_t{1} << l.bits;
        const std::uint64_t declared = used != 0 ? used : full;
        // A short table is known by the pixel data starting early.
        const std::uint64_t room = (l.pixelOffset - tableStart) / static_cast<std::uint64_t>(l.entryBytes);
        const std::uint64_t count = std::min({declared, full, room});
        if (count == 0) Refuse("the colour table is missing");
        l.tableOffset = tableStart;
        l.tableEntries = static_cast<std::uint32_t>(count);
    } else if (l.bits == 16) {
        l.kind = TPictureKind::Masked;
    } else if (l.bits == 32) {
        const int b = WholeByte(l.masks[2]), g = WholeByte(l.masks[1]), r = WholeByte(l.masks[0]);
        // The three colour bytes must be the first three: the kernels read
        // a pixel's colour from bytes 0..2 and keep byte 3.
        if (b >= 0 && g >= 0 && r >= 0 && b < 3 && g < 3 && r < 3) {
            l.kind = TPictureKind::WholeBytes;
            l.byteOf[0] = b, l.byteOf[1] = g, l.byteOf[2] = r;
        } else {
            l.kind = TPictureKind::Masked;
        }
    } else {
        l.kind = TPictureKind::WholeBytes;
    }

    // Both factors are below 2^31 and bits at most 32: no overflow.
    l.stride = (static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.bits) + 31) / 32 * 4;
    const std::uint64_t available = fileSize - l.pixelOffset;
    if (l.IsRle()) {
        l.pixelBytes = available;
    } else {
        if (static_cast<std::uint64_t>(l.height) > available / l.stride)
            Refuse("the pixel data goes past the end of the file");
        l.pixelBytes = l.stride * static_cast<std::uint64_t>(l.height);
    }
    if (l.kind != TPictureKind::Indexed && l.stride > kMaxStreamedRowBytes)
        Refuse("rows of more than " + std::to_string(kMaxStreamedRowBytes >> 20) + " MiB are not supported");
    return l;
}

TPictureFile::TPictureFile(const std::string& name) : name_(name), file_(name) {
    if (!file_.IsOpen()) throw Exception("Cannot read " + name + ": " + file_.Why());
    const std::uint64_t size = file_.Size();
    prefixSize_ = ReadSome(prefix_, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof prefix_)), 0);
    try {
        layout_ = ReadPictureLayout(prefix_, prefixSize_, size);
    } catch (const EPictureError& e) {
        throw Exception("Cannot read " + name + ": " + e.what());
    }
}

std::size_t TPictureFile::ReadSome(void* data, std::size_t size, std::uint64_t offset) const {
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file_.Fd(), p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception("Cannot read " + name_ + ": " + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void TPictureFile::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
    if (ReadSome(data, size, offset) != size)
        throw Exception("Cannot read " + name_ + ": the file is shorter than its header says (it changed while read)");
}

TColor MaskedColour(const TPictureLayout& l, std::uint32_t value) {
    const TBmpChannel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]);
    return PackColor(static_cast<int>(r.Scale(value)), static_cast<int>(g.Scale(value)), static_cast<int>(b.Scale(value)));
}

namespace {

// The stored value of a channel whose scaled value is nearest to v.
std::uint32_t NearestStored(const TBmpChannel& ch, int v) {
    if (ch.max == 0) return 0;
    const std::uint32_t guess = std::min<std::uint32_t>(ch.max, static_cast<std::uint32_t>((std::uint64_t(v) * ch.max + 127) / 255));
    std::uint32_t best = guess;
    auto distance = [&](std::uint32_t s) { return std::abs(static_cast<int>(ch.Scale(s << ch.shift)) - v); };
    for (std::uint32_t s : {guess > 0 ? guess - 1 : guess, guess + 1 <= ch.max ? guess + 1 : guess})
        if (distance(s) < distance(best)) best = s;
    return best;
}

}  // namespace

bool MaskedCanHold(const TPictureLayout& l, TColor c, TColor& nearest) {
    const int want[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
    int got[3];
    for (int i = 0; i < 3; ++i) {
        const TBmpChannel ch(l.masks[i]);
        got[i] = static_cast<int>(ch.Scale(NearestStored(ch, want[i]) << ch.shift));
    }
    nearest = PackColor(got[0], got[1], got[2]);
    return nearest == (c & 0xFFFFFF);
}

std::uint32_t MaskedBits(const TPictureLayout& l, TColor c) {
    const int want[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
    std::uint32_t bits = 0;
    for (int i = 0; i < 3; ++i) {
        const TBmpChannel ch(l.masks[i]);
        bits |= (NearestStored(ch, want[i]) << ch.shift) & ch.mask;
    }
    return bits;
}
