#include "images/row_results.h"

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
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u00A0";
        out += digits[i];
    }
    return out;
}

TRowResultTexts RowResultTexts(TRecolourKind kind, const TPassCounts& counts) {
    const std::string command = kind == TRecolourKind::Change ? "«Изменить палитру»" : "«Вернуть палитру»";
    TRowResultTexts texts;
    for (int r = 0; r < TColorTable::kRows; ++r) {
        std::string& text = texts[r];
        if (r >= counts.done) {
            text = command + " остановилась до этой строки: её пиксели не менялись.";
            continue;
        }
        const TPassCount& pass = counts.row[r];
        const bool identity = pass.find == pass.replacement;
        text = command + ": " + ChannelsOf(pass.find) + " → " + ChannelsOf(pass.replacement) + "\n" +
               "Заменено пикселей: " + GroupedCount(pass.changed) + ".";
        if (identity) {
            text += "\nЦвета строки совпадают: она ничего не меняет.";
            continue;
        }
        int duplicateOf = 0;
        for (int e = 0; e < r && duplicateOf == 0; ++e)
            if (counts.row[e].find == pass.find) duplicateOf = e + 1;
        if (pass.matched == 0) {
            text += "\nВнимание: цвета " + ChannelsOf(pass.find) + " в изображении нет";
            text += duplicateOf ? ": его уже заменила строка " + std::to_string(duplicateOf) + "." : ".";
        }
        // Chains: an earlier row's new colour is this row's colour, so the
        // pixels that row wrote are changed again here; and the other way.
        for (int e = 0; e < r; ++e) {
            const TPassCount& earlier = counts.row[e];
            if (earlier.find != earlier.replacement && earlier.replacement == pass.find) {
                text += "\nВнимание: цепочка со строкой " + std::to_string(e + 1) + ": её новый цвет " +
                        ChannelsOf(pass.find) + " эта строка заменяет снова.";
                break;
            }
        }
        for (int l = r + 1; l < counts.done; ++l) {
            const TPassCount& later = counts.row[l];
            if (later.find != later.replacement && later.find == pass.replacement) {
                text += "\nВнимание: цепочка со строкой " + std::to_string(l + 1) + ": она заменяет снова новый цвет " +
                        ChannelsOf(pass.replacement) + " этой строки.";
                break;
            }
        }
    }
    return texts;
}
