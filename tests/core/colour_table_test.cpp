/*
 * Checks the colour table's ten rows of source and target colours, stored as sixty text cells. A
 * colour is built from its cells' texts only when it is read, while writing a colour stores its
 * channels as plain decimal text.
 */
#include <gtest/gtest.h>

#include "core/colour_table.h"
#include "core/errors.h"

TEST(ColorTable, StartingTable) {
    TColorTable t;
    EXPECT_EQ(t.SourceColor(1), 2u);
    // Row 1 starts by mapping red 2 to (230, 52, 52), and row 10 maps black to white.
    EXPECT_EQ(t.TargetColor(1), PackColor(230, 52, 52));
    EXPECT_EQ(t.SourceColor(10), 0u);
    EXPECT_EQ(t.TargetColor(10), 0xFFFFFFu);
    EXPECT_EQ(t.SourceColor(4), PackColor(6, 1, 0));
    EXPECT_EQ(t.TargetColor(9), PackColor(23, 85, 200));
    // Cells by block: row 3 source green is cell 13, row 8 target blue cell 58.
    EXPECT_EQ(t.Text(13), "2");
    EXPECT_EQ(t.Text(58), "252");
}

// A cell number is the row plus ten times the channel's block, in the order source red, green,
// blue, then target red, green, blue: target green of row 3 is 3 + 10 × 4 = 43.
TEST(ColorTable, CellNumbers) {
    EXPECT_EQ(TColorTable::CellNumber(1, TSide::Source, TChannel::Red), 1);
    EXPECT_EQ(TColorTable::CellNumber(1, TSide::Source, TChannel::Blue), 21);
    EXPECT_EQ(TColorTable::CellNumber(1, TSide::Target, TChannel::Red), 31);
    EXPECT_EQ(TColorTable::CellNumber(10, TSide::Target, TChannel::Blue), 60);
    EXPECT_EQ(TColorTable::CellNumber(3, TSide::Target, TChannel::Green), 43);
}

TEST(ColorTable, TextsStoredUncheckedAndConvertedOnRead) {
    TColorTable t;
    // Only the low eight bits of a cell's value reach the colour, so 300 gives 300 − 256 = 44 and
    // −1 gives 255, while the stored text stays as written.
    t.SetText(31, "300");
    EXPECT_EQ(RedOf(t.TargetColor(1)), 44);
    EXPECT_EQ(t.Text(31), "300");
    t.SetText(41, "007");
    EXPECT_EQ(GreenOf(t.TargetColor(1)), 7);
    EXPECT_EQ(t.Text(41), "007");
    t.SetText(51, "-1");
    EXPECT_EQ(BlueOf(t.TargetColor(1)), 255);
}

TEST(ColorTable, ReadingABadCellFailsNamingItsText) {
    TColorTable t;
    t.SetText(1, "");
    try {
        t.SourceColor(1);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'' is not a valid integer value");
    }
    EXPECT_EQ(t.Text(1), "");  // reading changes nothing
    EXPECT_NO_THROW(t.TargetColor(1));
    // With two bad cells in one colour the red one is named.
    t.SetText(2, "r");
    t.SetText(12, "g");
    try {
        t.SourceColor(2);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'r' is not a valid integer value");
    }
}

TEST(ColorTable, SetColourWritesPlainDecimalTexts) {
    TColorTable t;
    t.SetSourceColor(3, PackColor(86, 52, 18));
    EXPECT_EQ(t.Text(3), "86");
    EXPECT_EQ(t.Text(13), "52");
    EXPECT_EQ(t.Text(23), "18");
    EXPECT_EQ(t.SourceColor(3), PackColor(86, 52, 18));
    EXPECT_EQ(t.Text(33), "177");  // target untouched

    // Bits above the three channels are dropped when the texts are written.
    t.SetTargetColor(4, 0xFF000000u | PackColor(0, 5, 255));
    EXPECT_EQ(t.Text(34), "0");
    EXPECT_EQ(t.Text(44), "5");
    EXPECT_EQ(t.Text(54), "255");
}

TEST(ColorTable, OutOfRangeCellsAndRowsAreRefused) {
    TColorTable t;
    // Cells run from 1 to 60 and rows from 1 to 10.
    EXPECT_THROW(t.Text(0), std::out_of_range);
    EXPECT_THROW(t.SetText(61, "1"), std::out_of_range);
    EXPECT_THROW(t.SourceColor(11), std::out_of_range);
}
