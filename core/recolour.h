#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "colour.h"

class TColorTable;

// Pixel formats a picture can have. Only pf24bit and pf32bit (the plain
// 32-bit layout without colour masks) can be recoloured; a 32-bit picture
// with colour masks is pfCustom.
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// What the recolouring engine needs of a picture. ScanLine(0) is the top
// row as shown; asking for a row gives the right to write into it.
class TPixelRows {
public:
    virtual ~TPixelRows() = default;
    virtual TPixelFormat PixelFormat() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual std::uint8_t* ScanLine(int y) = 0;
};

// A plain in-memory picture for code and tests that need no file.
class TPixelBuffer : public TPixelRows {
public:
    TPixelBuffer(TPixelFormat format, int width, int height, std::size_t stride);
    TPixelFormat PixelFormat() const override { return format_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* ScanLine(int y) override { return data_.data() + static_cast<std::size_t>(y) * stride_; }
    std::size_t Stride() const { return stride_; }
    std::vector<std::uint8_t>& Bytes() { return data_; }
    const std::vector<std::uint8_t>& Bytes() const { return data_; }

private:
    TPixelFormat format_;
    int width_, height_;
    std::size_t stride_;
    std::vector<std::uint8_t> data_;
};

// Every pixel whose blue, green and red bytes equal `find` gets the bytes
// of `replacement`; nothing else changes (not the fourth byte of a 32-bit
// pixel, not the padding after a row's last pixel). Throws Exception
// "Bitmap must be 24-bit or 32-bit format!" for any other pixel format,
// before any row is asked for.
void ReplaceColor(TPixelRows& bitmap, TColor find, TColor replacement);

// The working picture is asked for anew before every pass, since a pair
// step may replace it.
using TCurrentBitmap = std::function<TPixelRows&()>;
// Called after each pass with the row number just done (1..10).
using TPairStep = std::function<void(int row)>;

// Rows 1..10 in order: source colour -> target colour.
void ChangePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step);
// Rows 1..10 in order (not reversed): target colour -> source colour.
void RestorePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step);

// Row kernels, exposed so tests can check every implementation against the
// portable one. `width` pixels starting at `row`.
namespace recolour_detail {
void Row24Scalar(std::uint8_t* row, int width, TColor find, TColor replacement);
void Row32Scalar(std::uint8_t* row, int width, TColor find, TColor replacement);
void Row24Avx2(std::uint8_t* row, int width, TColor find, TColor replacement);
void Row32Avx2(std::uint8_t* row, int width, TColor find, TColor replacement);
bool HaveAvx2();
}  // namespace recolour_detail
