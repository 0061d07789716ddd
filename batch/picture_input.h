#pragma once

// How the batch sees a BMP file: the layout read by the one BMP reader
// (platform/bmp_file.h), and the way its pixels are recoloured. The pixels
// stay in the file, and the recolouring paths touch nothing but the bytes
// they must change.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/colour.h"
#include "platform/bmp_file.h"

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

// The reader's layout and how the batch recolours it.
struct TPictureLayout : TBmpInfo {
    TPictureKind kind = TPictureKind::WholeBytes;
    // WholeBytes: where in a pixel's memory the blue, green and red bytes
    // lie (0, 1, 2 for plain pictures).
    int byteOf[3] = {0, 1, 2};

    // The bytes of a pixel for WholeBytes pictures.
    int PixelBytes() const { return bits / 8; }
    // "8-bit RLE8", "16-bit 5-6-5", "32-bit": for messages and reports.
    std::string Describe() const;
};

// The way a picture of this layout is recoloured.
TPictureLayout ClassifyPicture(const TBmpInfo& info);

// An open picture file with its layout (see TBmpFile: every failure throws
// an Exception naming the file, opening never blocks).
class TPictureFile : public TBmpFile {
public:
    explicit TPictureFile(const std::string& name) : TBmpFile(name), layout_(ClassifyPicture(Info())) {}
    const TPictureLayout& Layout() const { return layout_; }

private:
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
