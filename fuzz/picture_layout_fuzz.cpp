// Any bytes given to the batch's BMP layout reader end in a layout or an
// EPictureError, never a crash; a layout read only names bytes inside the
// file, in the order a BMP file keeps them.
#include <cstdint>
#include <cstdlib>

#include "batch/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TPictureLayout l;
    try {
        l = ReadPictureLayout(data, size, size);
    } catch (const EPictureError&) {
        return 0;
    }
    if (l.width <= 0 || l.height <= 0 || l.stride == 0 || l.stride % 4 != 0) std::abort();
    if (l.pixelOffset > size || l.pixelBytes > size - l.pixelOffset) std::abort();
    if (!l.IsRle() && l.pixelBytes != l.stride * static_cast<std::uint64_t>(l.height)) std::abort();
    if (l.kind == TPictureKind::Indexed) {
        if (l.tableEntries == 0 || l.tableEntries > (1u << l.bits)) std::abort();
        const std::uint64_t tableEnd = l.tableOffset + std::uint64_t{l.tableEntries} * static_cast<std::uint64_t>(l.entryBytes);
        if (tableEnd > l.pixelOffset || tableEnd > kPicturePrefixBytes) std::abort();
    } else if (l.stride > kMaxStreamedRowBytes) {
        std::abort();
    }
    return 0;
}
