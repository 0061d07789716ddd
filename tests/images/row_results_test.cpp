// The per-row results of a change or restore command, as the row selectors'
// tool tips tell them.

#include <gtest/gtest.h>

#include <string>

#include "images/row_results.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Rows 1..done with find (r, 0, 0) -> replacement (100 + r, 0, 0), each
// matching 10 * r pixels, unless a test changes them.
TPassCounts Distinct(int done) {
    TPassCounts counts;
    counts.done = done;
    for (int r = 1; r <= done; ++r)
        counts.row[r - 1] = {PackColor(r, 0, 0), PackColor(100 + r, 0, 0), 10u * r, 10u * r};
    return counts;
}

TEST(GroupedCount, FromFiveDigitsInGroupsOfThree) {
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {1234, "1234"},
                 {12345, "12\u00A0345"},
                 {1234567, "1\u00A0234\u00A0567"},
                 {18446744073709551615u, "18\u00A0446\u00A0744\u00A0073\u00A0709\u00A0551\u00A0615"}};
    for (const auto& c : cases) EXPECT_EQ(GroupedCount(c.n), c.text) << c.n;
}

TEST(RowResultTexts, CountsColoursAndTheCommand) {
    TPassCounts counts = Distinct(10);
    counts.row[2] = {PackColor(3, 40, 250), PackColor(103, 0, 0), 123456, 123456};
    const TRowResultTexts change = RowResultTexts(TRecolourKind::Change, counts);
    EXPECT_EQ(change[0], "«Изменить палитру»: 1, 0, 0 → 101, 0, 0\nЗаменено пикселей: 10.");
    EXPECT_EQ(change[2], "«Изменить палитру»: 3, 40, 250 → 103, 0, 0\nЗаменено пикселей: 123\u00A0456.");
    const TRowResultTexts restore = RowResultTexts(TRecolourKind::Restore, counts);
    EXPECT_EQ(restore[9], "«Вернуть палитру»: 10, 0, 0 → 110, 0, 0\nЗаменено пикселей: 100.");
    for (const std::string& text : change) EXPECT_FALSE(Has(text, "Внимание")) << text;
}

TEST(RowResultTexts, Warnings) {
    struct Case {
        const char* what;
        int row;                              // the row changed (1-based)
        TPassCount pass;                      // its new count
        std::vector<std::string> row2Parts;   // what row 2's text must hold
        std::vector<std::string> rowParts;    // what the changed row's text must hold
        bool rowWarns;                        // whether the changed row warns
    };
    const Case cases[] = {
        {"colour not in the picture", 4, {PackColor(4, 0, 0), PackColor(104, 0, 0), 0, 0}, {},
         {"Заменено пикселей: 0.", "Внимание: цвета 4, 0, 0 в изображении нет."}, true},
        {"colour replaced already by an earlier row", 4, {PackColor(2, 0, 0), PackColor(9, 9, 9), 0, 0}, {},
         {"Внимание: цвета 2, 0, 0 в изображении нет: его уже заменила строка 2."}, true},
        {"chain: row 5 replaces row 2's new colour", 5, {PackColor(102, 0, 0), PackColor(7, 7, 7), 20, 20},
         {"Внимание: цепочка со строкой 5: она заменяет снова новый цвет 102, 0, 0 этой строки."},
         {"Заменено пикселей: 20.", "Внимание: цепочка со строкой 2: её новый цвет 102, 0, 0 эта строка заменяет снова."},
         true},
        {"a row whose colours are equal changes nothing", 6, {PackColor(5, 5, 5), PackColor(5, 5, 5), 42, 0}, {},
         {"Заменено пикселей: 0.", "Цвета строки совпадают: она ничего не меняет."}, false},
        {"a later row that keeps row 2's new colour is no chain", 7, {PackColor(102, 0, 0), PackColor(102, 0, 0), 20, 0},
         {}, {"Цвета строки совпадают"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPassCounts counts = Distinct(10);
        counts.row[c.row - 1] = c.pass;
        const TRowResultTexts texts = RowResultTexts(TRecolourKind::Change, counts);
        for (const std::string& part : c.rowParts) EXPECT_TRUE(Has(texts[c.row - 1], part)) << texts[c.row - 1];
        EXPECT_EQ(Has(texts[c.row - 1], "Внимание"), c.rowWarns) << texts[c.row - 1];
        for (const std::string& part : c.row2Parts) EXPECT_TRUE(Has(texts[1], part)) << texts[1];
        EXPECT_EQ(Has(texts[1], "Внимание"), !c.row2Parts.empty()) << texts[1];
    }
}

// A chain warns only where pixels went through it: when the first row
// changed none, both rows tell it as a possibility, without a warning.
TEST(RowResultTexts, AChainNoPixelWentThroughIsOnlyPossible) {
    TPassCounts counts = Distinct(10);
    counts.row[1].matched = counts.row[1].changed = 0;  // row 2's colour is not in the picture
    counts.row[4] = {PackColor(102, 0, 0), PackColor(7, 7, 7), 0, 0};
    const TRowResultTexts texts = RowResultTexts(TRecolourKind::Change, counts);
    EXPECT_TRUE(Has(texts[1], "\nВозможна цепочка со строкой 5: она заменила бы снова новый цвет 102, 0, 0 этой строки."))
        << texts[1];
    EXPECT_TRUE(Has(texts[4], "\nВозможна цепочка со строкой 2: её новый цвет 102, 0, 0 эта строка заменила бы снова."))
        << texts[4];
    for (int r : {1, 4}) EXPECT_FALSE(Has(texts[r], "Внимание: цепочка")) << texts[r];
}

TEST(RowResultTexts, RowsAfterAFailureAreToldTheCommandStopped) {
    TPassCounts counts = Distinct(4);
    // Row 7 would form a chain with row 2, but never ran.
    counts.row[6] = {PackColor(102, 0, 0), PackColor(1, 1, 1), 0, 0};
    const TRowResultTexts texts = RowResultTexts(TRecolourKind::Restore, counts);
    EXPECT_EQ(texts[3], "«Вернуть палитру»: 4, 0, 0 → 104, 0, 0\nЗаменено пикселей: 40.");
    for (int r = 4; r < 10; ++r)
        EXPECT_EQ(texts[r], "«Вернуть палитру» остановилась до этой строки: её пиксели не менялись.");
    EXPECT_FALSE(Has(texts[1], "цепочка")) << texts[1];
    const TRowResultTexts none = RowResultTexts(TRecolourKind::Change, TPassCounts{});
    EXPECT_EQ(none[0], "«Изменить палитру» остановилась до этой строки: её пиксели не менялись.");
}

}  // namespace
