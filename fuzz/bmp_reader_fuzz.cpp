// Any bytes given to the BMP reader, the one that the window and the batch
// share, end in a layout or an EBmpError, never a crash, a hang or an
// absurd allocation. A layout read names only bytes inside the file, in
// the order a BMP file keeps them; a picture decoded from it survives a
// save and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// What every caller relies on in a layout read.
void CheckLayout(const TBmpInfo& l, std::size_t size) {
    Check(l.width > 0 && l.height > 0 && l.stride > 0 && l.stride % 4 == 0);
    Check(static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height) <= kMaxPixels);
    Check(l.bits <= 8 || l.stride <= kMaxRowBytes);
    Check(l.pixelOffset <= size && l.pixelBytes <= size - l.pixelOffset);
    if (!l.IsRle()) Check(l.pixelBytes == l.stride * static_cast<std::uint64_t>(l.height));
    if (l.bits <= 8) {
        Check(l.TableEntries() > 0 && l.TableEntries() <= (1u << l.bits));
        const std::uint64_t tableEnd = l.tableOffset + std::uint64_t{l.TableEntries()} * static_cast<std::uint64_t>(l.entryBytes);
        Check(tableEnd <= l.pixelOffset && tableEnd <= kBmpPrefixSize);
    } else {
        Check(l.palette.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBmpInfo info;
    std::int64_t value = 0;
    const TBmpError reason = ParseBmpHeader(data, size, size, info, value);
    TBitmap b;
    try {
        b.LoadFromMemory(data, size, "fuzz.bmp");
    } catch (const EBmpError& e) {
        Check(e.Reason() == reason && reason != TBmpError::None);
        return 0;
    }
    Check(reason == TBmpError::None);
    CheckLayout(info, size);
    Check(b.Width() == info.width && b.Height() == info.height && b.ColorTable() == info.palette);

    volatile std::uint32_t sink = 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(b.Width()) * static_cast<std::uint64_t>(b.Height());
    sink = sink + b.Pixel(0, 0) + b.Pixel(b.Width() - 1, b.Height() - 1);
    // Big RLE pictures would only slow the search down.
    if (pixels > (std::uint64_t{1} << 20)) return 0;
    sink = sink + b.DisplayPixels()[pixels - 1];

    std::vector<std::uint8_t> saved = b.SaveToMemory();
    TBitmap again;
    again.LoadFromMemory(saved.data(), saved.size(), "fuzz-saved.bmp");
    Check(again.Width() == b.Width() && again.Height() == b.Height() && again.PixelFormat() == b.PixelFormat() &&
          again.ColorTable() == b.ColorTable());
    for (int y = 0; y < b.Height(); ++y) Check(std::memcmp(again.ConstScanLine(y), b.ConstScanLine(y), b.Stride()) == 0);
    return 0;
}
