#pragma once

#include <QString>

#include <string>
#include <string_view>

// 8-bit text (palette values, messages that quote them) as the window shows
// it. Bytes that form valid UTF-8 are that text; any other bytes are
// Windows-1251, the 8-bit code page of a Russian system, in which every
// byte is a character. Either way the text converts back to the very same
// bytes.

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The text `bytes` shows.
QString AnsiToText(std::string_view bytes);

// The bytes for `text` where it replaces `previous` (a field's text edited
// by the user): Windows-1251 when `previous` was shown that way and every
// character has a Windows-1251 byte, UTF-8 otherwise. So
// TextToAnsi(AnsiToText(b), b) == b for any bytes b.
std::string TextToAnsi(const QString& text, std::string_view previous);
