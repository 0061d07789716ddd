#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/recolour.h"
#include "platform/bmp_format.h"

// A picture in any BMP pixel format, kept exactly as read: bit depth,
// colour table, colour masks. Rows are stored top-down (ScanLine(0) is the
// top row as shown) with the BMP row stride (a multiple of 4 bytes), so a
// 24-bit or 32-bit picture can be displayed by wrapping the same bytes.
//
// Copies share their pixels; the first writable ScanLine() of a copy gives
// it its own pixels (copy-on-write), so copying is cheap until a change.
class TBitmap : public TPixelRows {
public:
    TBitmap();  // 0 x 0, 24-bit
    TBitmap(const TBitmap&) = default;
    TBitmap& operator=(const TBitmap&) = default;
    // A moved-from bitmap is 0 x 0, 24-bit, and stays usable.
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    // A new picture of the given size and format, every byte zero. Indexed
    // formats get a grey ramp of 2^bits colours (black and white for 1 bit);
    // pf15bit has the 5-5-5 masks, pf16bit 5-6-5, pfCustom the 32-bit
    // x-blue-green-red layout. Throws Exception for pfDevice, a negative size
    // or a size beyond the reader's limits.
    TBitmap(int width, int height, TPixelFormat format);

    // Reads a BMP file. On failure throws Exception naming the file and the
    // cause (EBmpError, with the exact reason, when the bytes are refused),
    // and leaves this bitmap unchanged.
    void LoadFromFile(const std::string& path);
    // Reads BMP bytes already in memory; `name` is used in messages.
    void LoadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& name);
    // Writes the picture as a BMP file in its own format, atomically: on
    // failure throws Exception naming the file, and an existing file is
    // left as it was. Returns what of an existing file's attributes could
    // not be kept (TAtomicFile::Warnings()).
    std::vector<std::string> SaveToFile(const std::string& path) const;
    // The BMP file bytes SaveToFile would write.
    std::vector<std::uint8_t> SaveToMemory() const;

    TPixelFormat PixelFormat() const override;
    int Width() const override;
    int Height() const override;
    // Writable row: detaches shared pixels first. A detach moves this
    // bitmap's pixels, so row addresses taken before (for example by a
    // QImage wrapping ConstScanLine(0)) must be taken again after any
    // ScanLine, Fill or load.
    std::uint8_t* ScanLine(int y) override;
    // Read-only row: never copies. Rows are Stride() bytes apart, row 0 on
    // top; the bytes after a row's last pixel are kept as read.
    const std::uint8_t* ConstScanLine(int y) const;
    std::size_t Stride() const;
    int BitsPerPixel() const;
    TBmpHeaderKind HeaderKind() const;

    // Colour table (1, 4, 8 bits) as colour values 0x00BBGGRR.
    const std::vector<TColor>& ColorTable() const;
    // Red, green, blue masks of 16-bit and masked 32-bit pictures.
    std::uint32_t RedMask() const;
    std::uint32_t GreenMask() const;
    std::uint32_t BlueMask() const;

    // Colour value of the pixel at (x, y), any format; (x, y) inside the
    // picture. Channels narrower or wider than 8 bits are scaled to 0..255;
    // an index past the colour table reads as black.
    TColor Pixel(int x, int y) const;
    // Sets every pixel to `c` (the fourth byte of a plain 32-bit pixel to 0).
    // Direct-colour formats only: throws Exception for indexed pictures.
    void Fill(TColor c);

    // True when both share the same pixel storage (tests, memory checks).
    bool SharesPixelsWith(const TBitmap& other) const;

    // The picture as 32-bit 0xFFRRGGBB words (Qt's RGB32), top-down, row
    // stride Width() words, for display of formats that cannot be shown by
    // wrapping the rows. Built on first use and kept until a writable row
    // is asked for. Works for every format, but 24-bit and plain 32-bit
    // pictures are better shown by wrapping ConstScanLine(0) directly.
    // Null for an empty picture.
    const std::uint32_t* DisplayPixels() const;

private:
    struct Data;
    friend std::vector<std::string> SaveBitmapFile(const TBitmap&, const std::string&, bool);
    void Detach();
    static const std::shared_ptr<Data>& Empty();
    static std::shared_ptr<Data> Decode(const TBmpInfo& info, const std::uint8_t* rle, std::size_t rleSize);
    std::shared_ptr<Data> data_;
};

// Benchmark hooks. SaveToFile always flushes the file to disk before the
// rename; the benchmark measures what that costs. How a bottom-up file is
// placed into the top-down rows: one scattered read straight into place
// (the default) or one read followed by swapping the rows.
std::vector<std::string> SaveBitmapFile(const TBitmap& bitmap, const std::string& path, bool durable);
enum class TBottomUpRead { Scatter, ReadThenFlip };
void SetBottomUpRead(TBottomUpRead mode);
