#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "colour.h"
#include "colour_table.h"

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
// before any row is asked for; each row is asked for once, top row first.
// Returns how many pixels had the colour `find` (all of them changed,
// unless find equals replacement). Runs on the colour map's kernels
// (colour_map.h).
std::uint64_t ReplaceColor(TPixelRows& bitmap, TColor find, TColor replacement);

// The working picture is asked for anew before every pass, since a pair
// step may replace it.
using TCurrentBitmap = std::function<TPixelRows&()>;
// Called after each pass with the row number just done (1..10).
using TPairStep = std::function<void(int row)>;

// What one row's pass did.
struct TPassCount {
    TColor find = 0;         // the colours the pass used (bits 24..31 clear)
    TColor replacement = 0;
    std::uint64_t matched = 0;  // pixels of colour `find` when the pass came
    std::uint64_t changed = 0;  // pixels it changed: matched, or 0 when find equals replacement
};
struct TPassCounts {
    int done = 0;  // rows 1..done have had their pass
    std::array<TPassCount, TColorTable::kRows> row{};  // row 1 first
};

// Rows 1..10 in order: source colour -> target colour. When `counts` is
// given, it is cleared first and each row's entry is filled in as soon as
// its pass is over, before its pair step runs, so a caller still has the
// rows done when the sequence stops on a failure.
void ChangePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                   TPassCounts* counts = nullptr);
// Rows 1..10 in order (not reversed): target colour -> source colour.
void RestorePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                    TPassCounts* counts = nullptr);
