#include "platform/ansi_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(AnsiText, Utf8IsShownAsUtf8AndOtherBytesAsWindows1251) {
    EXPECT_EQ(AnsiToText("255"), QStringLiteral("255"));
    EXPECT_EQ(AnsiToText("\xC3\xA9"), QStringLiteral("é"));
    EXPECT_EQ(AnsiToText("\xE9"), QStringLiteral("й"));
    EXPECT_EQ(AnsiToText("'\xCF\xF0\xE8\xE2\xE5\xF2' is not"), QStringLiteral("'Привет' is not"));
    EXPECT_EQ(AnsiToText("\xA8\xB8\xB9\x88"), QStringLiteral("Ёё№€"));
    // One stray byte makes the whole text Windows-1251.
    EXPECT_EQ(AnsiToText("\xC3\xA9\xFF"), QStringLiteral("Г©я"));
}

TEST(AnsiText, WellFormedUtf8Only) {
    for (const std::string& good : {""s, "a"s, "\xC2\x80"s, "\xE2\x82\xAC"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s,
                                    "a\0b"s}) {
        EXPECT_TRUE(IsValidUtf8(good)) << good;
    }
    for (const std::string& bad : {"\x80"s, "\xC0\x80"s, "\xC1\xBF"s, "\xE0\x80\x80"s, "\xED\xA0\x80"s,
                                   "\xF4\x90\x80\x80"s, "\xF8\x88\x80\x80\x80"s, "\xC3"s, "\xE2\x82"s, "\xC3\x28"s}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    }
}

// Whatever the bytes, showing them and taking the shown text back gives
// them again; an edit keeps the way the text was shown.
TEST(AnsiText, EveryByteComesBackExactly) {
    for (int b = 0; b < 256; ++b) {
        const std::string bytes(1, static_cast<char>(b));
        EXPECT_EQ(TextToAnsi(AnsiToText(bytes), bytes), bytes) << b;
        const std::string three = "1" + bytes + "\xE9";
        EXPECT_EQ(TextToAnsi(AnsiToText(three), three), three) << b;
    }
    const std::string utf8 = "\xC3\xA9";
    EXPECT_EQ(TextToAnsi(AnsiToText(utf8) + QLatin1Char('7'), utf8), "\xC3\xA9" "7");
    const std::string cp1251 = "\xE9";
    EXPECT_EQ(TextToAnsi(AnsiToText(cp1251) + QLatin1Char('7'), cp1251), "\xE9" "7");
    // A character Windows-1251 lacks: the edited text is written as UTF-8.
    EXPECT_EQ(TextToAnsi(QStringLiteral("й€✓"), cp1251), "й€✓");
}

}  // namespace
