/*
 * Decides how each BMP layout is recoloured and converts colours to and from the stored bits of
 * bit-field pixels. ClassifyPicture copies the reader's TBmpInfo and picks Indexed, WholeBytes or
 * Masked from the bit depth and masks. For Masked layouts MaskedColour reads a pixel value, while
 * MaskedCanHold and MaskedBits both go through NearestStored, so the check and the written bits
 * always pick the same stored value.
 */
#include "batch/picture_input.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The byte (0..3) a mask covers exactly, or -1.
int WholeByte(std::uint32_t mask) {
    // 0x00FF0000 gives 2; a partial or wider mask such as 0x0000FFF0 gives -1.
    for (int b = 0; b < 4; ++b)
        if (mask == 0xFFu << (8 * b)) return b;
    return -1;
}

int Width(std::uint32_t mask) {
    int n = 0;
    // Each step clears the lowest set bit, so 0xF800 counts 5.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

}  // namespace

std::string TPictureLayout::Describe() const {
    std::string s = std::to_string(bits) + "-bit";
    if (compression == kBiRle8) s += " RLE8";
    if (compression == kBiRle4) s += " RLE4";
    // Masks 0xF800, 0x07E0 and 0x001F in red, green, blue order give "16-bit 5-6-5".
    if (kind == TPictureKind::Masked)
        s += " " + std::to_string(Width(masks[0])) + "-" + std::to_string(Width(masks[1])) + "-" +
             std::to_string(Width(masks[2]));
    return s;
}

TPictureLayout ClassifyPicture(const TBmpInfo& info) {
    TPictureLayout l;
    // Copies the reader's fields into the base part, leaving kind and byteOf at their defaults
    // until set below.
    static_cast<TBmpInfo&>(l) = info;
    if (l.bits <= 8) {
        l.kind = TPictureKind::Indexed;
    } else if (l.bits == 16) {
        l.kind = TPictureKind::Masked;
    } else if (l.bits == 32) {
        const int b = WholeByte(l.masks[2]), g = WholeByte(l.masks[1]), r = WholeByte(l.masks[0]);
        // The three colour bytes must be the first three: the kernels read
        // a pixel's colour from bytes 0..2 and keep byte 3.
        if (b >= 0 && g >= 0 && r >= 0 && b < 3 && g < 3 && r < 3) {
            l.kind = TPictureKind::WholeBytes;
            l.byteOf[0] = b, l.byteOf[1] = g, l.byteOf[2] = r;
        } else {
            l.kind = TPictureKind::Masked;
        }
    } else {
        // Depths other than 1 to 8, 16 and 32 (24-bit) take WholeBytes with the default byte
        // order.
        l.kind = TPictureKind::WholeBytes;
    }
    return l;
}

TColor MaskedColour(const TPictureLayout& l, std::uint32_t value) {
    const TBmpChannel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]);
    return PackColor(static_cast<int>(r.Scale(value)), static_cast<int>(g.Scale(value)), static_cast<int>(b.Scale(value)));
}

namespace {

// The stored value of a channel whose scaled value is nearest to v.
std::uint32_t NearestStored(const TBmpChannel& ch, int v) {
    if (ch.max == 0) return 0;
    // The first guess is v * max / 255 rounded to the nearest stored value; for max 31 and v = 200
    // it is (6200 + 127) / 255 = 24.
    const std::uint32_t guess = std::min<std::uint32_t>(ch.max, static_cast<std::uint32_t>((std::uint64_t(v) * ch.max + 127) / 255));
    std::uint32_t best = guess;
    auto distance = [&](std::uint32_t s) { return std::abs(static_cast<int>(ch.Scale(s << ch.shift)) - v); };
    // The neighbours on each side, clamped to 0..max, replace the guess only when strictly closer
    // after scaling, so a tie keeps the guess.
    for (std::uint32_t s : {guess > 0 ? guess - 1 : guess, guess + 1 <= ch.max ? guess + 1 : guess})
        if (distance(s) < distance(best)) best = s;
    return best;
}

}  // namespace

bool MaskedCanHold(const TPictureLayout& l, TColor c, TColor& nearest) {
    const int want[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
    int got[3];
    for (int i = 0; i < 3; ++i) {
        const TBmpChannel ch(l.masks[i]);
        got[i] = static_cast<int>(ch.Scale(NearestStored(ch, want[i]) << ch.shift));
    }
    nearest = PackColor(got[0], got[1], got[2]);
    // Only the low 24 bits of c are compared, so its top byte never makes a colour unholdable.
    return nearest == (c & 0xFFFFFF);
}

std::uint32_t MaskedBits(const TPictureLayout& l, TColor c) {
    const int want[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
    std::uint32_t bits = 0;
    for (int i = 0; i < 3; ++i) {
        const TBmpChannel ch(l.masks[i]);
        // Shifting and then masking keeps every channel inside its own bits.
        bits |= (NearestStored(ch, want[i]) << ch.shift) & ch.mask;
    }
    return bits;
}
