/*
 * Pins down how channels are packed into a colour value and read back, how the contrasting colour
 * is picked, and which texts the integer parser accepts. Red takes the lowest byte.
 */
#include <gtest/gtest.h>

#include "core/colour.h"
#include "core/errors.h"

TEST(Colour, PackKeepsLowEightBitsOfEachChannel) {
    EXPECT_EQ(PackColor(2, 0, 0), 2u);
    EXPECT_EQ(PackColor(230, 52, 52), 0x3434E6u);
    // Each channel keeps its value modulo 256, so 300 becomes 44 and −1 becomes 255.
    EXPECT_EQ(PackColor(300, 0, 0), 44u);
    EXPECT_EQ(PackColor(256, 256, 256), 0u);
    EXPECT_EQ(PackColor(-1, -1, -1), 0xFFFFFFu);
    EXPECT_EQ(PackColor(INT32_MIN, 0, INT32_MAX), 0xFF0000u);
}

TEST(Colour, ChannelsIgnoreTopByte) {
    TColor c = 0xAB123456u;
    EXPECT_EQ(RedOf(c), 0x56);
    EXPECT_EQ(GreenOf(c), 0x34);
    EXPECT_EQ(BlueOf(c), 0x12);
}

TEST(Colour, ContrastJudgesEachChannelByItsTopBit) {
    // A channel of 128 or more turns to 0 and one below 128 turns to 255, so (127, 128, 255) gives
    // (255, 0, 0).
    struct Case { TColor in, out; } cases[] = {
        {0, 0xFFFFFF},
        {0xFFFFFF, 0},
        {PackColor(128, 128, 128), 0},
        {PackColor(127, 127, 127), 0xFFFFFF},
        {PackColor(127, 128, 255), PackColor(255, 0, 0)},
        {PackColor(230, 52, 52), PackColor(0, 255, 255)},
        {0xFF000000u, 0xFFFFFF},  // top byte plays no part
    };
    for (auto c : cases) EXPECT_EQ(ContrastColor(c.in), c.out) << std::hex << c.in;
}

struct Accepted { const char* text; std::int32_t value; };

TEST(StrToInt, AcceptsDecimalAndHexForms) {
    // Hex takes a $, x, X, 0x or 0X prefix and wraps into the signed 32-bit range, so $FFFFFFFF is
    // −1. Leading spaces and zeros are skipped, and a sign is allowed only before decimal digits.
    const Accepted cases[] = {
        {"0", 0}, {"7", 7}, {"007", 7}, {"   7", 7}, {"+5", 5}, {"-1", -1},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"+0", 0},
        {"00000000000000000000012", 12},
        {"$ff", 255}, {"$FF", 255}, {"x10", 16}, {"X10", 16}, {"0x10", 16}, {"0X10", 16},
        {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"$0000000000ff", 255}, {" $a", 10},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrToInt, RefusesEverythingElseNamingTheWholeText) {
    // Trailing spaces, tabs, newlines, a sign before a hex prefix and values beyond 32 bits are
    // refused.
    const char* cases[] = {
        "", " ", "   ", "7 ", " 7 ", "+", "-", "-$10", "+$10", "12a", "a12", "2147483648",
        "-2147483649", "+2147483648", "$", "0x", "x", "$100000000", "$g", "1.5", "1e3",
        "\t7", "7\n", "--1", "+-1", "0x-1", "$ ff", "１",
    };
    for (const char* text : cases) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted \"" << text << '"';
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(StrToInt, ConvertErrorIsAnException) {
    EXPECT_THROW(StrToInt("x"), Exception);
}
