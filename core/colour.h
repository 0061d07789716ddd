#pragma once

#include <cstdint>
#include <string>

// A colour value laid out as 0x00BBGGRR: red in bits 0..7, green in 8..15,
// blue in 16..23. Colours are compared on their stored bits.
using TColor = std::uint32_t;

// Channel values are any 32-bit integers; only their low eight bits count
// when packed (300 packs as 44, -1 as 255).
constexpr TColor PackColor(std::int32_t r, std::int32_t g, std::int32_t b) {
    return (static_cast<TColor>(r) & 0xFFu) | ((static_cast<TColor>(g) & 0xFFu) << 8) |
           ((static_cast<TColor>(b) & 0xFFu) << 16);
}

constexpr int RedOf(TColor c) { return static_cast<int>(c & 0xFFu); }
constexpr int GreenOf(TColor c) { return static_cast<int>((c >> 8) & 0xFFu); }
constexpr int BlueOf(TColor c) { return static_cast<int>((c >> 16) & 0xFFu); }

// "(r,g,b)", as messages and reports name a colour.
std::string RgbText(TColor c);

// Black or white per channel, whichever stands out against that channel.
constexpr TColor ContrastColor(TColor c) {
    auto k = [](int v) { return v >= 128 ? 0 : 255; };
    return PackColor(k(RedOf(c)), k(GreenOf(c)), k(BlueOf(c)));
}

// Text to integer: optional leading spaces, then a signed decimal, an
// unsigned decimal, or a hexadecimal number introduced by $, x, X, 0x or 0X
// (up to FFFFFFFF, read as the signed 32-bit pattern). Throws EConvertError
// "'<text>' is not a valid integer value" for anything else.
std::int32_t StrToInt(const std::string& text);

// The same rule without the exception; false when the text is not a number.
bool TryStrToInt(const std::string& text, std::int32_t& value);
