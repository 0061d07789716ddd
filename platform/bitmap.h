#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/recolour.h"

// How the picture was stored in its file, kept so a save writes it back in
// the same form.
enum class TBmpHeaderKind { Core12, Info40 };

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
    // A new picture of the given size and format, every byte zero.
    TBitmap(int width, int height, TPixelFormat format);

    // Reads a BMP file. On failure throws Exception naming the file and the
    // cause, and leaves this bitmap unchanged.
    void LoadFromFile(const std::string& path);
    // Reads BMP bytes already in memory; `name` is used in messages.
    void LoadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& name);
    // Writes the picture as a BMP file in its own format, atomically: on
    // failure throws Exception naming the file, and an existing file is
    // left as it was.
    void SaveToFile(const std::string& path) const;
    // The BMP file bytes SaveToFile would write.
    std::vector<std::uint8_t> SaveToMemory() const;

    TPixelFormat PixelFormat() const override;
    int Width() const override;
    int Height() const override;
    // Writable row: detaches shared pixels first.
    std::uint8_t* ScanLine(int y) override;
    // Read-only row: never copies.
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
    // picture.
    TColor Pixel(int x, int y) const;
    // Sets every pixel of a 24-bit or 32-bit picture to `c`.
    void Fill(TColor c);

    // True when both share the same pixel storage (tests, memory checks).
    bool SharesPixelsWith(const TBitmap& other) const;

    // The picture as 32-bit 0xFFRRGGBB words (Qt's RGB32), top-down, row
    // stride Width() words, for display of formats that cannot be shown by
    // wrapping the rows. Built on first use and kept until the pixels
    // change. Not needed (and not built) for 24-bit and plain 32-bit.
    const std::uint32_t* DisplayPixels() const;

private:
    struct Data;
    std::shared_ptr<Data> data_;
};
