/*
 * Converts between raw 8-bit text and QString. Bytes are shown as UTF-8 when IsValidUtf8 accepts
 * them, else one character per byte through the Windows-1251 table. TextToAnsi makes the same
 * choice from the bytes being replaced, so an edited field keeps the encoding it was read in. It
 * falls back to UTF-8 when some character has no single byte.
 */
#include "platform/ansi_text.h"

#include <array>
#include <cstdint>
#include <optional>

namespace {

// Windows-1251 bytes 0x80..0xFF. Byte 0x98 has no character of its own and
// stands for U+0098, so every byte maps to one character and back.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// ASCII units map to themselves; any other unit is searched for in the table, and its index gives
// the byte. The result is nullopt for a unit the table lacks.
std::optional<char> Cp1251Byte(char16_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kCp1251High.size(); ++i)
        if (kCp1251High[i] == c)
            return static_cast<char>(0x80 + i);
    return std::nullopt;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes, the smallest code point that
        // length may carry, and its own payload bits.
        int more = 0;
        std::uint32_t min = 0, c = 0;
        if ((b & 0xE0) == 0xC0) {
            more = 1, min = 0x80, c = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, min = 0x800, c = b & 0x0Fu;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, c = b & 0x07u;
        } else {
            return false;
        }
        // At least `more` bytes must follow the lead. A two-byte lead at the last index leaves
        // size - i equal to 1 and fails.
        if (bytes.size() - i <= static_cast<std::size_t>(more))
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Values under min are overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values
        // are refused too.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

QString AnsiToText(std::string_view bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        // Every byte becomes exactly one character, so the text is as long as the bytes.
        text += QChar(b < 0x80 ? char16_t{b} : kCp1251High[b - 0x80u]);
    }
    return text;
}

std::string TextToAnsi(const QString& text, std::string_view previous) {
    if (!IsValidUtf8(previous)) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(text.size()));
        bool whole = true;
        for (QChar c : text) {
            const std::optional<char> b = Cp1251Byte(c.unicode());
            // One character without a byte sends the whole text to UTF-8, never a mix of the two
            // encodings.
            if (!b) {
                whole = false;
                break;
            }
            bytes += *b;
        }
        if (whole)
            return bytes;
    }
    return text.toStdString();
}
