/*
 * Turns the counts of a change or restore command into one tool-tip text per row. Each row's
 * colours and changed counts go to TableRemarks. Its remarks decide which warnings a row gets: a
 * missing colour, a duplicate or a chain. Rows from counts.done on get only the notice that the
 * command stopped.
 */
#include "images/row_results.h"

#include "core/colour_map.h"

namespace {

// "2, 0, 0": red, green, blue, as the colour table's fields show them.
std::string ChannelsOf(TColor c) {
    return std::to_string(RedOf(c)) + ", " + std::to_string(GreenOf(c)) + ", " + std::to_string(BlueOf(c));
}
}  // namespace

std::string GroupedCount(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    if (digits.size() < 5)
        return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A no-break space goes before every digit that has a multiple of three digits after it.
        // For 1234567, that is i=1 (six left) and i=4 (three left), giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u00A0";
        out += digits[i];
    }
    return out;
}

TRowResultTexts RowResultTexts(TRecolourKind kind, const TPassCounts& counts) {
    const std::string command = kind == TRecolourKind::Change ? "«Изменить палитру»" : "«Вернуть палитру»";
    TPassList passes{};
    TRowChanges changed{};
    for (int r = 0; r < TColorTable::kRows; ++r) {
        passes[r] = {counts.row[r].find, counts.row[r].replacement};
        changed[r] = counts.row[r].changed;
    }
    // Both commands run the rows one after another: chains are followed.
    const TRowRemarksList remarks = TableRemarks(passes, true, counts.done, &changed);
    TRowResultTexts texts;
    for (int r = 0; r < TColorTable::kRows; ++r) {
        std::string& text = texts[r];
        // counts.done is the number of rows that ran. With done 3, elements 3 onward (rows 4 on)
        // were never reached.
        if (r >= counts.done) {
            text = command + " остановилась до этой строки: её пиксели не менялись.";
            continue;
        }
        const TPassCount& pass = counts.row[r];
        const TRowRemarks& k = remarks[r];
        text = command + ": " + ChannelsOf(pass.find) + " → " + ChannelsOf(pass.replacement) + "\n" +
               "Заменено пикселей: " + GroupedCount(pass.changed) + ".";
        // A row whose two colours are equal gets no warnings at all, not even about a missing
        // colour.
        if (pass.find == pass.replacement) {
            text += "\nЦвета строки совпадают: она ничего не меняет.";
            continue;
        }
        if (pass.matched == 0) {
            text += "\nВнимание: цвета " + ChannelsOf(pass.find) + " в изображении нет";
            // duplicateOf is read as a row number, with 0 meaning none. So the earlier row is
            // named only when there is one.
            text += k.duplicateOf ? ": его уже заменила строка " + std::to_string(k.duplicateOf) + "." : ".";
        }
        // A chain warns where pixels went through it; where the first row
        // changed none, it is only a possibility, told without the warning.
        auto chain = [&](int row, bool taken, const std::string& sure, const std::string& possible) {
            // 0 means there is no chain on that side.
            if (row == 0) return;
            text += std::string(taken ? "\nВнимание: цепочка" : "\nВозможна цепочка") + " со строкой " +
                    std::to_string(row) + ": " + (taken ? sure : possible);
        };
        const std::string found = ChannelsOf(pass.find), given = ChannelsOf(pass.replacement);
        chain(k.chainFrom, k.chainFromTaken, "её новый цвет " + found + " эта строка заменяет снова.",
              "её новый цвет " + found + " эта строка заменила бы снова.");
        chain(k.chainTo, k.chainToTaken, "она заменяет снова новый цвет " + given + " этой строки.",
              "она заменила бы снова новый цвет " + given + " этой строки.");
    }
    return texts;
}
