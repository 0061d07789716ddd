/*
 * Names colours as "(r,g,b)" text and turns text into 32-bit integers. TryStrToInt does all the
 * parsing and reports failure by returning false, leaving value unassigned. StrToInt wraps it and
 * turns that failure into an EConvertError.
 */
#include "core/colour.h"

#include <cstdint>

#include "core/errors.h"

namespace {

// Gives the value 0..15 of a hex digit in either case, and -1 for any other character so the
// caller rejects the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string RgbText(TColor c) {
    std::string text = "(";
    text += std::to_string(RedOf(c));
    text += ',';
    text += std::to_string(GreenOf(c));
    text += ',';
    text += std::to_string(BlueOf(c));
    text += ')';
    return text;
}

bool TryStrToInt(const std::string& text, std::int32_t& value) {
    std::size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i == n) return false;

    // Hexadecimal: $, x, X, 0x or 0X, then one or more hex digits; no sign.
    std::size_t hexStart = std::string::npos;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hexStart = i + 1;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hexStart = i + 2;
    }
    if (hexStart != std::string::npos) {
        if (hexStart == n) return false;
        std::uint64_t v = 0;
        for (std::size_t k = hexStart; k < n; ++k) {
            int d = HexDigit(text[k]);
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
            // Checked after each digit, so a long run of digits cannot wrap the accumulator:
            // "$100000000" fails on its ninth digit.
            if (v > 0xFFFFFFFFull) return false;
        }
        // Patterns above 7FFFFFFF come out negative: "$FFFFFFFF" gives -1.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return false;
    // One more on the negative side, so "-2147483648" parses while "2147483648" fails; trailing
    // spaces also fail, not being digits.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
        if (v > limit) return false;
    }
    value = static_cast<std::int32_t>(negative ? -v : v);
    return true;
}

std::int32_t StrToInt(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}
