/*
 * Keeps the sixty cell texts, filled from the starting table by the constructor, converts a row's
 * three channel texts to one colour only when it is read, and writes a colour back as three
 * decimal texts; row and cell numbers are checked first and throw std::out_of_range outside their
 * 1-based range.
 */
#include "core/colour_table.h"

#include <stdexcept>

namespace {

// Starting texts by row: source R, G, B, target R, G, B.
constexpr const char* kStart[10][6] = {
    {"2", "0", "0", "230", "52", "52"},  {"4", "1", "0", "154", "230", "200"},
    {"0", "2", "0", "177", "150", "230"}, {"6", "1", "0", "255", "128", "0"},
    {"2", "1", "0", "70", "170", "70"},   {"4", "0", "0", "230", "152", "52"},
    {"6", "0", "0", "230", "252", "52"},  {"2", "2", "0", "230", "52", "252"},
    {"0", "1", "0", "23", "85", "200"},   {"0", "0", "0", "255", "255", "255"},
};

// Cells are numbered 1..60, so 0 or 61 throws before cells_ is indexed.
void CheckCell(int n) {
    if (n < 1 || n > TColorTable::kCells) throw std::out_of_range("colour table cell out of range");
}

void CheckRow(int row) {
    if (row < 1 || row > TColorTable::kRows) throw std::out_of_range("colour table row out of range");
}

}  // namespace

// Example: row 2, target, green gives cell 2 + 10 + 30 = 42, stored at index 41 and taken from
// kStart[1][4], "230".
TColorTable::TColorTable() {
    for (int row = 1; row <= kRows; ++row) {
        for (int side = 0; side < 2; ++side) {
            for (int ch = 0; ch < 3; ++ch) {
                int n = CellNumber(row, static_cast<TSide>(side), static_cast<TChannel>(ch));
                cells_[n - 1] = kStart[row - 1][side * 3 + ch];
            }
        }
    }
}

const std::string& TColorTable::Text(int n) const {
    CheckCell(n);
    return cells_[n - 1];
}

// The text is stored unconverted, so a non-numeric text only fails when its row colour is read.
void TColorTable::SetText(int n, std::string text) {
    CheckCell(n);
    cells_[n - 1] = std::move(text);
}

std::int32_t TColorTable::ChannelValue(int n) const { return StrToInt(Text(n)); }

TColor TColorTable::RowColor(int row, TSide side) const {
    CheckRow(row);
    // Red first: the first failing cell is the one the error names.
    std::int32_t r = ChannelValue(CellNumber(row, side, TChannel::Red));
    std::int32_t g = ChannelValue(CellNumber(row, side, TChannel::Green));
    std::int32_t b = ChannelValue(CellNumber(row, side, TChannel::Blue));
    return PackColor(r, g, b);
}

// The row is checked before any cell is written, so a bad row leaves all three cells unchanged.
void TColorTable::SetRowColor(int row, TSide side, TColor c) {
    CheckRow(row);
    SetText(CellNumber(row, side, TChannel::Red), std::to_string(RedOf(c)));
    SetText(CellNumber(row, side, TChannel::Green), std::to_string(GreenOf(c)));
    SetText(CellNumber(row, side, TChannel::Blue), std::to_string(BlueOf(c)));
}
