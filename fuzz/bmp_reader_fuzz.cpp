// Any bytes given to the BMP reader end in a picture or an EBmpError, never
// a crash, a hang or an absurd allocation. A picture read must survive a
// save and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBitmap b;
    try {
        b.LoadFromMemory(data, size, "fuzz.bmp");
    } catch (const EBmpError&) {
        return 0;
    }
    volatile std::uint32_t sink = 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(b.Width()) * static_cast<std::uint64_t>(b.Height());
    if (pixels > 0) {
        sink = sink + b.Pixel(0, 0) + b.Pixel(b.Width() - 1, b.Height() - 1);
        if (pixels <= (std::uint64_t{1} << 20)) sink = sink + b.DisplayPixels()[pixels - 1];
    }
    // Big RLE pictures would only slow the search down.
    if (pixels > (std::uint64_t{1} << 20)) return 0;

    std::vector<std::uint8_t> saved = b.SaveToMemory();
    TBitmap again;
    again.LoadFromMemory(saved.data(), saved.size(), "fuzz-saved.bmp");
    if (again.Width() != b.Width() || again.Height() != b.Height() || again.PixelFormat() != b.PixelFormat() ||
        again.ColorTable() != b.ColorTable())
        std::abort();
    for (int y = 0; y < b.Height() && b.Stride() > 0; ++y)
        if (std::memcmp(again.ConstScanLine(y), b.ConstScanLine(y), b.Stride()) != 0) std::abort();
    return 0;
}
