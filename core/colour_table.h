#pragma once

#include <array>
#include <string>

#include "colour.h"

enum class TSide { Source = 0, Target = 1 };
enum class TChannel { Red = 0, Green = 1, Blue = 2 };

// The ten source -> target colour pairs as sixty texts, cell n (1..60)
// being the text of field Edit<n>. Row r (1..10) keeps its source colour in
// cells r, r+10, r+20 and its target colour in cells r+30, r+40, r+50.
// Texts are stored as given and converted only when a colour is read.
class TColorTable {
public:
    static constexpr int kRows = 10;
    static constexpr int kCells = 60;

    TColorTable();  // the starting texts

    const std::string& Text(int n) const;
    void SetText(int n, std::string text);

    static constexpr int CellNumber(int row, TSide side, TChannel channel) {
        return row + 10 * static_cast<int>(channel) + 30 * static_cast<int>(side);
    }

    // Throws EConvertError when the text of cell n is not a number.
    std::int32_t ChannelValue(int n) const;

    TColor SourceColor(int row) const { return RowColor(row, TSide::Source); }
    TColor TargetColor(int row) const { return RowColor(row, TSide::Target); }
    TColor RowColor(int row, TSide side) const;

    void SetSourceColor(int row, TColor c) { SetRowColor(row, TSide::Source, c); }
    void SetTargetColor(int row, TColor c) { SetRowColor(row, TSide::Target, c); }
    void SetRowColor(int row, TSide side, TColor c);

private:
    std::array<std::string, kCells> cells_;
};
