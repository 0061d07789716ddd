#pragma once

// The batch's own reading of a BMP file's layout: every header kind (the
// 12-byte core header and the 40, 52, 56, 108 and 124-byte info headers),
// uncompressed, RLE8, RLE4 and bit-field pictures, rows either way up, gaps
// and trailing bytes. Only the layout is read; the pixels stay in the file,
// and the recolouring paths touch nothing but the bytes they must change.
//
// Any bytes end in a layout or an EPictureError naming the reason; nothing
// here allocates more than the header's own bytes, and every offset and
// size is checked against the file's size without overflow.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/colour.h"
#include "core/errors.h"
#include "platform/input_file.h"

// How a picture is recoloured.
enum class TPictureKind {
    // 1, 4 or 8 bits with a colour table (uncompressed, RLE8 or RLE4): the
    // table's entries are recoloured, the pixels stay as they are.
    Indexed,
    // 3 or 4 bytes per pixel whose colour is three whole bytes in memory
    // (24-bit, plain 32-bit, and 32-bit bit fields whose red, green and blue
    // masks are the three low bytes in any order): the row kernels.
    WholeBytes,
    // 16-bit pictures, and 32-bit ones with any other masks: each channel is
    // scaled to 0..255 as the window reads it.
    Masked,
};

// BMP compression codes.
enum TBmpCompression : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiJpeg = 4,
    kBiPng = 5,
    kBiAlphaBitfields = 6,
};

struct TPictureLayout {
    std::uint64_t fileSize = 0;
    std::uint32_t headerSize = 0;  // 12: core header
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always > 0
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kBiRgb;
    TPictureKind kind = TPictureKind::WholeBytes;

    // Red, green, blue, alpha masks of 16- and 32-bit pictures (the
    // defaults when the file has none); zero otherwise.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // WholeBytes: where in a pixel's memory the blue, green and red bytes
    // lie (0, 1, 2 for plain pictures).
    int byteOf[3] = {0, 1, 2};

    // Indexed: the colour table, `tableEntries` entries of `entryBytes`
    // (3 for the core header, else 4) from `tableOffset` on. Only the
    // entries a pixel can name are counted (at most 2^bits).
    std::uint64_t tableOffset = 0;
    int entryBytes = 4;
    std::uint32_t tableEntries = 0;

    std::uint64_t pixelOffset = 0;  // where the pixel data starts
    std::uint64_t stride = 0;       // bytes per stored row, a multiple of 4
    // Uncompressed: stride x height, wholly inside the file. RLE: the
    // compressed data, to the end of the file.
    std::uint64_t pixelBytes = 0;

    bool IsRle() const { return compression == kBiRle8 || compression == kBiRle4; }
    // The bytes of a pixel for WholeBytes pictures.
    int PixelBytes() const { return bits / 8; }
    // "8-bit RLE8", "16-bit 5-6-5", "32-bit": for messages and reports.
    std::string Describe() const;
};

// The bytes ReadPictureLayout needs at most: the file header, the largest
// picture header, four masks and a full colour table of 256 entries.
constexpr std::size_t kPicturePrefixBytes = 14 + 124 + 16 + 256 * 4;

// Rows of the pixel-recolouring paths go through memory at least one row
// at a time; a longer row is refused rather than allocated.
constexpr std::uint64_t kMaxStreamedRowBytes = std::uint64_t{64} << 20;

// A file that cannot be recoloured as a BMP picture; the message is the
// reason alone, without the file's name.
class EPictureError : public Exception {
public:
    using Exception::Exception;
};

// Reads the layout of a file of `fileSize` bytes whose first
// min(fileSize, kPicturePrefixBytes) bytes are `prefix`. Throws
// EPictureError.
TPictureLayout ReadPictureLayout(const std::uint8_t* prefix, std::size_t prefixSize, std::uint64_t fileSize);

// An open picture file, read with pread. Opening never blocks (a FIFO, a
// socket, a device or a folder is refused with its cause, not waited on).
// Every failure throws Exception naming the file.
class TPictureFile {
public:
    explicit TPictureFile(const std::string& name);
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    const std::string& Name() const { return name_; }
    int Fd() const { return file_.Fd(); }
    // The file as it was opened.
    const TFileIdentity& Identity() const { return file_.Identity(); }
    const TPictureLayout& Layout() const { return layout_; }
    // The first bytes of the file, at most kPicturePrefixBytes.
    const std::uint8_t* Prefix() const { return prefix_; }
    std::size_t PrefixSize() const { return prefixSize_; }

    // Reads exactly `size` bytes at `offset`; a file that ends early (it
    // shrank since its header was read) fails.
    void ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadSome(void* data, std::size_t size, std::uint64_t offset) const;

private:
    std::string name_;
    TInputFile file_;
    std::uint8_t prefix_[kPicturePrefixBytes];
    std::size_t prefixSize_ = 0;
    TPictureLayout layout_;
};

// The colour a masked pixel value shows, each channel scaled to 0..255
// exactly as the window reads it.
TColor MaskedColour(const TPictureLayout& layout, std::uint32_t value);

// Whether a masked picture's channels can hold colour c exactly; `nearest`
// is set to the closest colour they can hold (c itself when they can).
bool MaskedCanHold(const TPictureLayout& layout, TColor c, TColor& nearest);

// The stored bits of the colour c (which the channels can hold) in a
// masked pixel: the channel bits only.
std::uint32_t MaskedBits(const TPictureLayout& layout, TColor c);
