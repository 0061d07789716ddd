// Any bytes given to the PNG reader end in a layout and its rows or an
// EPngError, never a crash, a hang or an absurd allocation. A layout read
// names only chunks inside the file, in PNG's order, and the rows come in
// the number and sizes of the picture's passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bmp_format.h"
#include "platform/png_format.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckLayout(const TPngInfo& l, std::size_t size) {
    Check(l.width > 0 && l.height > 0 && std::uint64_t{l.width} * l.height <= kMaxPixels);
    Check(l.bitsPerPixel == l.channels * l.bitDepth);
    Check(l.idatOffset >= 8 + 25 && l.idatOffset < l.idatEnd && l.idatEnd + 12 <= l.iendEnd && l.iendEnd <= size);
    Check(l.idatBytes <= l.idatEnd - l.idatOffset);
    if (l.colourType == kPngIndexed) Check(l.plteOffset != 0 && l.IndexedEntries() > 0);
    if (l.plteOffset) Check(l.plteOffset < l.idatOffset && !l.palette.empty() && l.palette.size() <= 256);
    if (l.trnsOffset) Check(l.trnsOffset < l.idatOffset && l.trnsOffset > l.plteOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TPngReadAt read = [&](void* out, std::size_t n, std::uint64_t offset) -> std::size_t {
        if (offset >= size) return 0;
        n = std::min<std::size_t>(n, size - offset);
        std::memcpy(out, data + offset, n);
        return n;
    };
    TPngInfo info;
    try {
        info = ReadPngLayout(read, size, "fuzz.png");
    } catch (const EPngError& e) {
        Check(e.Reason() != TPngError::None && std::string(e.what()).rfind("Cannot read fuzz.png: ", 0) == 0);
        return 0;
    }
    CheckLayout(info, size);
    // Inflating a big picture would only slow the search down.
    if (info.dataBytes > (std::uint64_t{1} << 24)) return 0;
    try {
        TPngRowReader rows(info, read, "fuzz.png");
        std::uint64_t bytes = 0;
        volatile std::uint8_t sink = 0;
        while (const std::uint8_t* row = rows.Next()) {
            const TPngPass& p = rows.Pass();
            Check(p.width > 0 && rows.Row() < p.height);
            sink = sink + row[0] + row[p.rowBytes - 1];
            bytes += p.rowBytes + 1;
        }
        Check(bytes == info.dataBytes);
    } catch (const EPngError& e) {
        Check(e.Reason() != TPngError::None);
    }
    return 0;
}
