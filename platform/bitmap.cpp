/*
 * Loads, holds and saves BMP pictures. A TBitmap points to a shared Data holding the layout
 * (format, size, stride, palette, masks) and the pixel rows. The rows are kept top-down whatever
 * order the file used. Copies of a TBitmap share one Data until ScanLine or Fill calls Detach,
 * which makes a private copy when the Data is shared and drops the cached display buffer. Loading
 * goes through TBmpInfo and Decode: RLE data is decoded into zeroed pixels, and uncompressed rows
 * are copied, flipped or scatter-read into place. Saving emits the headers and then the rows
 * bottom to top, either into a vector or through TAtomicFile.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "core/errors.h"
#include "platform/atomic_file.h"
#include "platform/bmp_file.h"

namespace {

// Pixel storage. Large buffers that a read fills at once are 2 MiB aligned
// and asked to be backed by huge pages: first-touch page faults otherwise
// cost more than reading the file. Contents are uninitialised unless
// `zeroed`; zeroed buffers come from calloc, whose large blocks are fresh
// pages the kernel has cleared, so pages an RLE stream never reaches cost
// nothing.
class TPixelStore {
public:
    TPixelStore() = default;
    // A size of 0 leaves bytes_ null. Zeroed stores use calloc. Stores of 2 MiB or more use
    // aligned_alloc and a huge-page hint whose failure is ignored. Any allocation failure throws.
    explicit TPixelStore(std::size_t size, bool zeroed = false) : size_(size) {
        if (size == 0) return;
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        if (zeroed) {
            bytes_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
        } else if (size >= kHuge) {
            // aligned_alloc needs a size that is a multiple of the alignment, so the size is
            // rounded up: 3,000,000 bytes becomes 4,194,304 (two 2 MiB pages).
            const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
            bytes_ = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded));
            if (bytes_) ::madvise(bytes_, rounded, MADV_HUGEPAGE);
        } else {
            bytes_ = static_cast<std::uint8_t*>(std::malloc(size));
        }
        if (!bytes_) throw Exception("Not enough memory for a picture of " + std::to_string(size) + " bytes");
    }
    // The copy is allocated uninitialised, never zeroed, and then overwritten with all size_ bytes
    // of the source.
    TPixelStore(const TPixelStore& other) : TPixelStore(other.size_) {
        if (size_) std::memcpy(bytes_, other.bytes_, size_);
    }
    // There is no copy assignment; a store is replaced through Swap instead.
    TPixelStore& operator=(const TPixelStore&) = delete;
    // free() releases blocks from calloc, malloc and aligned_alloc alike.
    ~TPixelStore() { std::free(bytes_); }
    void Swap(TPixelStore& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
    }
    std::uint8_t* Bytes() const { return bytes_; }
    std::size_t Size() const { return size_; }

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Chooses how LoadFromFile reads bottom-up uncompressed files; SetBottomUpRead changes it for
// every later load.
TBottomUpRead g_bottomUpRead = TBottomUpRead::Scatter;

// Gives the stored bits per pixel: 15-bit pixels take 16 bits, pfCustom takes 32, and pfDevice
// gives 0, which the constructor refuses.
int BitsOf(TPixelFormat f) {
    switch (f) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom: return 32;
        case TPixelFormat::pfDevice: break;
    }
    return 0;
}

// Swaps rows in pairs through one row-sized buffer. For an odd height the middle row stays put,
// and a height of 0 or 1 swaps nothing.
void FlipRows(std::uint8_t* rows, std::size_t stride, int height) {
    std::vector<std::uint8_t> tmp(stride);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = rows + static_cast<std::size_t>(top) * stride;
        std::uint8_t* b = rows + static_cast<std::size_t>(bottom) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
}

// Reads bottom-up rows straight into their top-down places with scattered
// reads, IOV_MAX rows per call.
void ReadRowsReversed(const TBmpFile& file, std::uint64_t offset, std::uint8_t* rows, std::size_t stride,
                      int height) {
    std::vector<iovec> iov;
    int fileRow = 0;
    while (fileRow < height) {
        iov.clear();
        // preadv takes at most IOV_MAX vectors, so the rows are read in batches. With a height of
        // 3000 and IOV_MAX 1024, the batches are 1024, 1024 and 952 rows.
        const int count = std::min(height - fileRow, IOV_MAX);
        for (int k = 0; k < count; ++k) {
            // File rows run bottom to top, so file row r lands in row height-1-r: the first row in
            // the file becomes the last row in memory.
            iov.push_back({rows + static_cast<std::size_t>(height - 1 - (fileRow + k)) * stride, stride});
        }
        std::size_t want = static_cast<std::size_t>(count) * stride;
        std::size_t done = 0;
        std::size_t first = 0;
        // preadv may return fewer bytes than asked, so the call is repeated from where it stopped.
        while (done < want) {
            ssize_t n = ::preadv(file.Fd(), iov.data() + first, static_cast<int>(iov.size() - first),
                                 static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                file.Fail(std::strerror(errno));
            }
            // A read of 0 bytes means the file ended before the pixel bytes its header promised.
            if (n == 0) file.Fail("the file became shorter while it was read");
            done += static_cast<std::size_t>(n);
            // Skip the rows filled; trim a row filled in part.
            std::size_t left = static_cast<std::size_t>(n);
            // With a stride of 12 and 30 bytes read, two vectors (24 bytes) are dropped, and the
            // third starts 6 bytes in with 6 bytes left.
            while (first < iov.size() && left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            }
            if (left > 0) {
                iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
        }
        // Batches are contiguous in the file, so the next one starts where this one ended.
        offset += want;
        fileRow += count;
    }
}

}  // namespace

// One picture's layout and pixels, shared by every TBitmap that has not detached. The display
// cache is mutable so that a const DisplayPixels can fill it.
struct TBitmap::Data {
    TPixelFormat format = TPixelFormat::pf24bit;
    int width = 0;
    int height = 0;
    int bits = 24;
    std::size_t stride = 0;
    TBmpHeaderKind kind = TBmpHeaderKind::Info40;
    std::vector<TColor> palette;
    std::uint32_t masks[3] = {0, 0, 0};
    TBmpChannel channels[3];
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    TPixelStore pixels;
    mutable TPixelStore display;
    mutable bool displayValid = false;

    Data() = default;
    // The pixel store size, stride times height, is computed in 64 bits before it is narrowed to
    // size_t. It is zeroed only when asked.
    Data(const TBmpInfo& info, bool zeroed)
        : format(info.format), width(static_cast<int>(info.width)), height(static_cast<int>(info.height)),
          bits(info.bits), stride(static_cast<std::size_t>(info.stride)), kind(info.HeaderKind()),
          palette(info.palette), xPelsPerMeter(info.xPelsPerMeter), yPelsPerMeter(info.yPelsPerMeter),
          pixels(static_cast<std::size_t>(info.stride * static_cast<std::uint64_t>(info.height)), zeroed) {
        SetMasks(info.masks);
    }
    // A detached copy: the same picture with pixels of its own.
    Data(const Data& o)
        : format(o.format), width(o.width), height(o.height), bits(o.bits), stride(o.stride), kind(o.kind),
          palette(o.palette), xPelsPerMeter(o.xPelsPerMeter), yPelsPerMeter(o.yPelsPerMeter), pixels(o.pixels) {
        // The display cache is not copied: a detached copy starts with no display buffer and
        // displayValid false.
        SetMasks(o.masks);
    }
    // Index 0 is red, 1 green and 2 blue, matching RedMask, GreenMask and BlueMask. Each channel
    // is kept as a TBmpChannel for Masked and Fill.
    void SetMasks(const std::uint32_t* m) {
        for (int i = 0; i < 3; ++i) {
            masks[i] = m[i];
            channels[i] = TBmpChannel(m[i]);
        }
    }

    // There is no bounds check; y must lie in [0, height).
    const std::uint8_t* Row(int y) const { return pixels.Bytes() + static_cast<std::size_t>(y) * stride; }

    // 0x00BBGGRR of the pixel at (x, y).
    TColor At(int x, int y) const {
        // Indexed formats look up the palette below, and direct formats return at once.
        const std::uint8_t* row = Row(y);
        std::size_t index;
        switch (format) {
            // The most significant bit comes first: x = 10 reads byte 1 shifted right by 5.
            case TPixelFormat::pf1bit: index = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
            // Even x takes the high nibble and odd x the low one: x = 3 is the low nibble of byte
            // 1.
            case TPixelFormat::pf4bit: index = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4); break;
            case TPixelFormat::pf8bit: index = row[x]; break;
            case TPixelFormat::pf24bit: {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                // Stored bytes are blue, green, red, so they are passed reversed.
                return PackColor(p[2], p[1], p[0]);
            }
            case TPixelFormat::pf32bit: {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                return PackColor(p[2], p[1], p[0]);
            }
            case TPixelFormat::pf15bit:
            case TPixelFormat::pf16bit: {
                const std::uint8_t* p = row + 2 * static_cast<std::size_t>(x);
                // A little-endian 16-bit word decoded through the masks.
                return Masked(static_cast<std::uint32_t>(p[0] | (p[1] << 8)));
            }
            // pfCustom and any other format read a little-endian 32-bit word decoded through the
            // masks.
            default: {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                return Masked(v);
            }
        }
        // An index past the end of the palette gives colour 0 rather than reading out of bounds.
        return index < palette.size() ? palette[index] : TColor{0};
    }
    TColor Masked(std::uint32_t v) const {
        return PackColor(static_cast<std::int32_t>(channels[0].Scale(v)),
                         static_cast<std::int32_t>(channels[1].Scale(v)),
                         static_cast<std::int32_t>(channels[2].Scale(v)));
    }
};

// Only RLE pictures are zeroed, since their stream may skip pixels. Uncompressed pixels are left
// uninitialised for the caller to fill, and rle is then unused.
std::shared_ptr<TBitmap::Data> TBitmap::Decode(const TBmpInfo& info, const std::uint8_t* rle, std::size_t rleSize) {
    auto d = std::make_shared<Data>(info, info.IsRle());
    // Data that ends before its end-of-picture code shows what it holds;
    // the pixels it does not reach keep index 0, as skipped ones do.
    if (info.IsRle()) DecodeBmpRle(rle, rleSize, info, d->pixels.Bytes());
    return d;
}

// Affects only later LoadFromFile calls.
void SetBottomUpRead(TBottomUpRead mode) { g_bottomUpRead = mode; }

// One shared empty Data, made once. Default-constructed and moved-from bitmaps point to it, so
// data_ is never null.
const std::shared_ptr<TBitmap::Data>& TBitmap::Empty() {
    static const std::shared_ptr<Data> empty = std::make_shared<Data>();
    return empty;
}

TBitmap::TBitmap() : data_(Empty()) {}

// The source is left as an empty picture, not with a null data_.
TBitmap::TBitmap(TBitmap&& other) noexcept : data_(std::exchange(other.data_, Empty())) {}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
    // Without this check a self-move would leave the object empty.
    if (this != &other) data_ = std::exchange(other.data_, Empty());
    return *this;
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) {
    const int bits = BitsOf(format);
    if (bits == 0) throw Exception("Cannot create a picture of device-dependent format");
    if (width < 0 || height < 0) throw Exception("Cannot create a picture of negative size");
    // Each row is padded to whole 32-bit words: a width of 10 at 24 bits is 240 bits, so
    // (240+31)/32 = 8 words, or 32 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // Both the pixel count and the byte total are checked in 64 bits so that neither overflows
    // before the comparison.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels ||
        stride * static_cast<std::uint64_t>(height) > kMaxPixelBytes)
        throw Exception("Cannot create a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels: too large");
    TBmpInfo info;
    info.width = width;
    info.height = height;
    info.bits = bits;
    info.format = format;
    info.stride = static_cast<std::size_t>(stride);
    switch (format) {
        // Default masks for direct formats. pfCustom puts red in the low byte, the reverse of
        // pf32bit.
        case TPixelFormat::pf15bit: info.masks[0] = 0x7C00; info.masks[1] = 0x03E0; info.masks[2] = 0x001F; break;
        case TPixelFormat::pf16bit: info.masks[0] = 0xF800; info.masks[1] = 0x07E0; info.masks[2] = 0x001F; break;
        case TPixelFormat::pf32bit: info.masks[0] = 0xFF0000; info.masks[1] = 0xFF00; info.masks[2] = 0xFF; break;
        case TPixelFormat::pfCustom: info.masks[0] = 0xFF; info.masks[1] = 0xFF00; info.masks[2] = 0xFF0000; break;
        default: break;
    }
    // Indexed formats get an even grey ramp: with 4 bits, n = 16, index 1 gives 17 and index 15
    // gives 255.
    if (bits <= 8) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            const int v = i * 255 / (n - 1);
            info.palette.push_back(PackColor(v, v, v));
        }
    }
    // Pixels start zeroed: index 0, the black end of the ramp, or black in the direct formats.
    data_ = std::make_shared<Data>(info, true);
}

void TBitmap::LoadFromMemory(const std::uint8_t* bytes, std::size_t size, const std::string& name) {
    // The header parser sees at most kBmpPrefixSize bytes but is told the full size for its bounds
    // checks.
    const TBmpInfo info = ReadBmpLayout(bytes, std::min(size, kBmpPrefixSize), size, name);
    const std::uint8_t* src = bytes + info.pixelOffset;
    auto d = Decode(info, src, static_cast<std::size_t>(info.pixelBytes));
    // RLE pixels were already decoded by Decode, and a zero-size picture has nothing to copy.
    if (!info.IsRle() && d->pixels.Size() > 0) {
        if (info.topDown) {
            std::memcpy(d->pixels.Bytes(), src, d->pixels.Size());
        } else {
            // Bottom-up data: file row y goes to row height-1-y, with the file and memory sharing
            // one stride.
            for (int y = 0; y < info.height; ++y)
                std::memcpy(d->pixels.Bytes() + static_cast<std::size_t>(info.height - 1 - y) * d->stride,
                            src + static_cast<std::size_t>(y) * d->stride, d->stride);
        }
    }
    // data_ changes only after a full decode, so an exception leaves the old picture in place.
    data_ = std::move(d);
}

void TBitmap::LoadFromFile(const std::string& path) {
    const TBmpFile file(path);
    const TBmpInfo& info = file.Info();
    std::shared_ptr<Data> d;
    // The whole RLE stream is read into memory first, since the decoder works on a buffer.
    if (info.IsRle()) {
        std::vector<std::uint8_t> rle(static_cast<std::size_t>(info.pixelBytes));
        file.ReadAt(rle.data(), rle.size(), info.pixelOffset);
        d = Decode(info, rle.data(), rle.size());
    } else {
        d = Decode(info, nullptr, 0);
        const int height = d->height;
        ::posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // Top-down data, or a single row, needs no reordering and is read in one call.
        if (info.topDown || height == 1) {
            file.ReadAt(d->pixels.Bytes(), d->pixels.Size(), info.pixelOffset);
        } else if (g_bottomUpRead == TBottomUpRead::ReadThenFlip) {
            file.ReadAt(d->pixels.Bytes(), d->pixels.Size(), info.pixelOffset);
            FlipRows(d->pixels.Bytes(), d->stride, height);
        } else {
            // Default: scattered reads put each row directly in its final place.
            ReadRowsReversed(file, info.pixelOffset, d->pixels.Bytes(), d->stride, height);
        }
    }
    // Assigned last, so a failed read keeps the current picture.
    data_ = std::move(d);
}

namespace {

// The layout keeps a pointer to palette, which must outlive its use; both callers pass the Data's
// own palette.
TBmpLayout LayoutOf(const TBitmap& b, const std::vector<TColor>& palette, std::int32_t xppm, std::int32_t yppm) {
    TBmpLayout l;
    l.kind = b.HeaderKind();
    l.width = b.Width();
    l.height = b.Height();
    l.bitsPerPixel = b.BitsPerPixel();
    l.format = b.PixelFormat();
    l.masks[0] = b.RedMask();
    l.masks[1] = b.GreenMask();
    l.masks[2] = b.BlueMask();
    l.palette = &palette;
    l.stride = b.Stride();
    l.xPelsPerMeter = xppm;
    l.yPelsPerMeter = yppm;
    return l;
}

}  // namespace

std::vector<std::uint8_t> TBitmap::SaveToMemory() const {
    const Data& d = *data_;
    // The headers come first, then the rows from the last in memory to the first, giving the
    // bottom-up file order.
    std::vector<std::uint8_t> out = EncodeBmpHeaders(LayoutOf(*this, d.palette, d.xPelsPerMeter, d.yPelsPerMeter));
    out.reserve(out.size() + d.pixels.Size());
    for (int y = d.height - 1; y >= 0; --y) out.insert(out.end(), d.Row(y), d.Row(y) + d.stride);
    return out;
}

std::vector<std::string> SaveBitmapFile(const TBitmap& bitmap, const std::string& path, bool durable) {
    const TBitmap::Data& d = *bitmap.data_;
    std::vector<std::uint8_t> head =
        EncodeBmpHeaders(LayoutOf(bitmap, d.palette, d.xPelsPerMeter, d.yPelsPerMeter));
    // The pieces point into head and into the pixel rows, so nothing is copied before the write.
    // head and the bitmap must stay alive until Write returns.
    std::vector<TAtomicFile::TPiece> pieces;
    pieces.reserve(static_cast<std::size_t>(d.height) + 1);
    pieces.push_back({head.data(), head.size()});
    for (int y = d.height - 1; y >= 0; --y) pieces.push_back({d.Row(y), d.stride});
    TWriteOptions options;
    options.durable = durable;
    TAtomicFile file(path, options);
    // The total is reserved first, so a full disk fails before any byte is written.
    file.Reserve(head.size() + static_cast<std::uint64_t>(d.height) * d.stride);
    file.Write(pieces.data(), pieces.size());
    // Commit either puts the whole file in place or throws. What could not be kept of the old file
    // is returned as warnings.
    file.Commit();
    return file.Warnings();
}

// Saves with durable true, so the data is flushed before it is named.
std::vector<std::string> TBitmap::SaveToFile(const std::string& path) const { return SaveBitmapFile(*this, path, true); }

TPixelFormat TBitmap::PixelFormat() const { return data_->format; }
int TBitmap::Width() const { return data_->width; }
int TBitmap::Height() const { return data_->height; }
std::size_t TBitmap::Stride() const { return data_->stride; }
int TBitmap::BitsPerPixel() const { return data_->bits; }
TBmpHeaderKind TBitmap::HeaderKind() const { return data_->kind; }
const std::vector<TColor>& TBitmap::ColorTable() const { return data_->palette; }
std::uint32_t TBitmap::RedMask() const { return data_->masks[0]; }
std::uint32_t TBitmap::GreenMask() const { return data_->masks[1]; }
std::uint32_t TBitmap::BlueMask() const { return data_->masks[2]; }

void TBitmap::Detach() {
    // An empty bitmap shares Empty with the static, so its count is always above 1 and the shared
    // empty Data is never written. The cache is dropped even when no copy is made, since the
    // caller may change pixels.
    if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);
    data_->displayValid = false;
}

// Gives a writable pointer to a top-down row, after detaching so that other bitmaps keep their
// pixels.
std::uint8_t* TBitmap::ScanLine(int y) {
    Detach();
    return data_->pixels.Bytes() + static_cast<std::size_t>(y) * data_->stride;
}

// No detach: reading leaves sharing intact.
const std::uint8_t* TBitmap::ConstScanLine(int y) const { return data_->Row(y); }

TColor TBitmap::Pixel(int x, int y) const { return data_->At(x, y); }

bool TBitmap::SharesPixelsWith(const TBitmap& other) const {
    // Two empty bitmaps share Empty but are reported as not sharing, since they have no pixel
    // bytes.
    return data_ == other.data_ && data_->pixels.Size() > 0;
}

void TBitmap::Fill(TColor c) {
    const TPixelFormat f = data_->format;
    // Indexed pictures are refused before Detach, so a refusal never copies.
    if (data_->bits <= 8) throw Exception("Cannot fill an indexed picture with a colour");
    Detach();
    Data& d = *data_;
    std::uint32_t word = 0;
    int size = d.bits / 8;
    // 24- and 32-bit formats store blue, green, red in the low three bytes whatever their masks.
    if (f == TPixelFormat::pf24bit || f == TPixelFormat::pf32bit) {
        word = static_cast<std::uint32_t>(BlueOf(c)) | (static_cast<std::uint32_t>(GreenOf(c)) << 8) |
               (static_cast<std::uint32_t>(RedOf(c)) << 16);
    } else {
        // The 15-bit, 16-bit and pfCustom formats build the word from each channel's Encode.
        word = d.channels[0].Encode(static_cast<std::uint32_t>(RedOf(c))) |
               d.channels[1].Encode(static_cast<std::uint32_t>(GreenOf(c))) |
               d.channels[2].Encode(static_cast<std::uint32_t>(BlueOf(c)));
    }
    std::uint8_t pattern[4];
    // Little-endian bytes of the word; only the first size bytes (2, 3 or 4) are written per
    // pixel, so the row padding is left as it was.
    for (int i = 0; i < 4; ++i) pattern[i] = static_cast<std::uint8_t>(word >> (8 * i));
    for (int y = 0; y < d.height; ++y) {
        std::uint8_t* row = d.pixels.Bytes() + static_cast<std::size_t>(y) * d.stride;
        for (int x = 0; x < d.width; ++x) std::memcpy(row + static_cast<std::size_t>(x) * size, pattern, size);
    }
}

const std::uint32_t* TBitmap::DisplayPixels() const {
    const Data& d = *data_;
    // Returns null for a picture with no pixels. Otherwise it returns width times height 32-bit
    // values, top-down, unpadded, with alpha 0xFF.
    if (d.width == 0 || d.height == 0) return nullptr;
    // The cached buffer is reused until Detach clears displayValid.
    if (d.displayValid) return reinterpret_cast<const std::uint32_t*>(d.display.Bytes());
    const std::size_t count = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
    // The buffer is reallocated only when the pixel count changed; otherwise it is overwritten in
    // place.
    if (d.display.Size() != count * 4) {
        TPixelStore fresh(count * 4);
        d.display.Swap(fresh);
    }
    auto out = reinterpret_cast<std::uint32_t*>(d.display.Bytes());
    std::uint32_t lut[256];
    const bool indexed = d.bits <= 8;
    if (indexed) {
        // All 256 entries are filled, so any 8-bit index is in range. Indices past the palette
        // become opaque black.
        for (std::size_t i = 0; i < 256; ++i) {
            const TColor c = i < d.palette.size() ? d.palette[i] : 0;
            lut[i] = 0xFF000000u | (static_cast<std::uint32_t>(RedOf(c)) << 16) |
                     (static_cast<std::uint32_t>(GreenOf(c)) << 8) | static_cast<std::uint32_t>(BlueOf(c));
        }
    }
    for (int y = 0; y < d.height; ++y) {
        std::uint32_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width);
        const std::uint8_t* row = d.Row(y);
        if (d.format == TPixelFormat::pf8bit) {
            for (int x = 0; x < d.width; ++x) o[x] = lut[row[x]];
        } else if (d.format == TPixelFormat::pf4bit) {
            for (int x = 0; x < d.width; ++x) o[x] = lut[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
        } else if (d.format == TPixelFormat::pf1bit) {
            for (int x = 0; x < d.width; ++x) o[x] = lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
        } else if (d.format == TPixelFormat::pf24bit) {
            for (int x = 0; x < d.width; ++x, row += 3)
                o[x] = 0xFF000000u | (std::uint32_t{row[2]} << 16) | (std::uint32_t{row[1]} << 8) | row[0];
        } else if (d.format == TPixelFormat::pf32bit) {
            for (int x = 0; x < d.width; ++x, row += 4)
                o[x] = 0xFF000000u | (std::uint32_t{row[2]} << 16) | (std::uint32_t{row[1]} << 8) | row[0];
        } else {
            for (int x = 0; x < d.width; ++x) {
                const TColor c = d.At(x, y);
                o[x] = 0xFF000000u | (static_cast<std::uint32_t>(RedOf(c)) << 16) |
                       (static_cast<std::uint32_t>(GreenOf(c)) << 8) | static_cast<std::uint32_t>(BlueOf(c));
            }
        }
    }
    d.displayValid = true;
    return out;
}
