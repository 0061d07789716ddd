// After a change or restore, each row selector's tool tip tells what the
// command did to its row; the status log and the layout stay as they were.

#include <QHelpEvent>
#include <QRect>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "palette/palette_file.h"
#include "picture_fixture.h"

namespace {

using RowTipsTest = PictureTest;

QString Tip(const TForm1& form, int row) { return form.RadioButton[row]->toolTip(); }

// Row r maps (r, 0, 0) to (100 + r, 0, 0), except row 3, which takes row 1's
// new colour (101, 0, 0) on to (103, 0, 0): a chain.
void SetChainedTable(TForm1& form) {
    for (int row = 1; row <= 10; ++row) {
        form.SetSourceColor(row, PackColor(row == 3 ? 101 : row, 0, 0));
        form.SetTargetColor(row, PackColor(100 + row, 0, 0));
    }
}

TEST_F(RowTipsTest, ChangeAndRestoreTellEachRowsResult) {
    SetChainedTable(*form);
    // Row 1's colour three times, row 2's once, row 4's not at all.
    const TColor c1 = PackColor(1, 0, 0), c2 = PackColor(2, 0, 0), other = PackColor(50, 60, 70);
    Open(WriteFile(MakePicture({{c1, c1, other, c2}, {c1, other, other, other}}), "tips.bmp"));
    std::array<QRect, 11> placesBefore;
    for (int row = 1; row <= 10; ++row) placesBefore[row] = form->RadioButton[row]->geometry();
    const QStringList linesBefore = form->StatusLines();

    Click(form->Button2);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    EXPECT_EQ(Tip(*form, 1), QStringLiteral("«Изменить палитру»: 1, 0, 0 → 101, 0, 0\nЗаменено пикселей: 3.\n"
                                            "Внимание: цепочка со строкой 3: она заменяет снова новый цвет "
                                            "101, 0, 0 этой строки."));
    EXPECT_EQ(Tip(*form, 2), QStringLiteral("«Изменить палитру»: 2, 0, 0 → 102, 0, 0\nЗаменено пикселей: 1."));
    EXPECT_EQ(Tip(*form, 3), QStringLiteral("«Изменить палитру»: 101, 0, 0 → 103, 0, 0\nЗаменено пикселей: 3.\n"
                                            "Внимание: цепочка со строкой 1: её новый цвет 101, 0, 0 эта строка "
                                            "заменяет снова."));
    EXPECT_EQ(Tip(*form, 4), QStringLiteral("«Изменить палитру»: 4, 0, 0 → 104, 0, 0\nЗаменено пикселей: 0.\n"
                                            "Внимание: цвета 4, 0, 0 в изображении нет."));
    // The status log has the command's one line; nothing moved.
    EXPECT_EQ(form->StatusLines().size(), linesBefore.size() + 1);
    EXPECT_EQ(form->StatusLines().mid(1), linesBefore);
    for (int row = 1; row <= 10; ++row) EXPECT_EQ(form->RadioButton[row]->geometry(), placesBefore[row]) << row;

    // Hovering the selector shows the tip.
    QWidget* selector = form->RadioButton[2];
    const QPoint at = selector->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, selector->mapToGlobal(at));
    QApplication::sendEvent(selector, &hover);
    QTRY_COMPARE(QToolTip::text(), Tip(*form, 2));
    QToolTip::hideText();

    // Restore runs rows 1 to 10 too: row 1 looks for (101, 0, 0) before
    // row 3 has written it back, so it finds none and says so.
    Click(form->Button3);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    EXPECT_EQ(Tip(*form, 1), QStringLiteral("«Вернуть палитру»: 101, 0, 0 → 1, 0, 0\nЗаменено пикселей: 0.\n"
                                            "Внимание: цвета 101, 0, 0 в изображении нет."));
    EXPECT_EQ(Tip(*form, 3), QStringLiteral("«Вернуть палитру»: 103, 0, 0 → 101, 0, 0\nЗаменено пикселей: 3."));
    const TColor c101 = PackColor(101, 0, 0);
    EXPECT_EQ(PixelsOf(form->Image2->Picture()), (TPixels{{c101, c101, other, c2}, {c101, other, other, other}}));
}

TEST_F(RowTipsTest, AFailureTellsTheRowsItStoppedBefore) {
    SetChainedTable(*form);
    Open(WriteFile(MakePicture({{PackColor(1, 0, 0), PackColor(5, 0, 0)}}), "stop.bmp"));
    form->SetCellText(TColorTable::CellNumber(5, TSide::Source, TChannel::Red), "");

    Click(form->Button2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(Tip(*form, 1).startsWith(QStringLiteral("«Изменить палитру»: 1, 0, 0 → 101, 0, 0\nЗаменено пикселей: 1.")))
        << Tip(*form, 1).toStdString();
    EXPECT_TRUE(Tip(*form, 4).startsWith(QStringLiteral("«Изменить палитру»: 4, 0, 0")));
    for (int row = 5; row <= 10; ++row)
        EXPECT_EQ(Tip(*form, row), QStringLiteral("«Изменить палитру» остановилась до этой строки: её пиксели не менялись."))
            << row;

    // A target text that fails stops the command before any pass.
    form->SetCellText(TColorTable::CellNumber(5, TSide::Source, TChannel::Red), "5");
    form->SetCellText(TColorTable::CellNumber(2, TSide::Target, TChannel::Blue), "x");
    Click(form->Button3);
    ASSERT_EQ(failures.size(), 2u);
    for (int row = 1; row <= 10; ++row)
        EXPECT_EQ(Tip(*form, row), QStringLiteral("«Вернуть палитру» остановилась до этой строки: её пиксели не менялись."))
            << row;
}

// A tip tells only what is still true: typing into a row's field or a pick
// clears that row's tip, a reset or a palette load the tips of the rows
// whose texts they change, opening a picture or reloading it every tip.
TEST_F(RowTipsTest, TipsAreClearedWhenTheirRowOrThePictureChanges) {
    const TColor c1 = PackColor(1, 0, 0);
    const std::string picture = WriteFile(MakePicture({{c1, PackColor(2, 0, 0)}}), "tips.bmp");
    const std::string other = WriteFile(MakePicture({{c1}}), "other.bmp");
    // Rows 1..9 as the reset leaves them; row 10 as the chained table has it.
    TColorTable palette;
    for (int n = 1; n <= TColorTable::kCells; ++n) palette.SetText(n, "255");
    palette.SetSourceColor(10, PackColor(10, 0, 0));
    palette.SetTargetColor(10, PackColor(110, 0, 0));
    SavePalette(Path("p.palbmp"), palette);

    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<int> cleared;  // the rows whose tips go; the rest stay
    };
    const std::vector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Case cases[] = {
        {"typing into row 2's green field",
         [&] {
             form->Edit[12]->setFocus();
             QTest::keyClick(form->Edit[12], Qt::Key_5);
         },
         {2}},
        {"Backspace in row 4's target field",
         [&] {
             form->Edit[34]->setFocus();
             form->Edit[34]->end(false);
             QTest::keyClick(form->Edit[34], Qt::Key_Backspace);
         },
         {4}},
        {"a pick into row 6", [&] {
             SelectRow(6);
             QTest::mouseClick(form->Image2, Qt::LeftButton, Qt::NoModifier, QPoint(1, 0));
         },
         {6}},
        {"a pick of row 6's own colour", [&] {
             SelectRow(6);
             form->SetSourceColor(6, PackColor(2, 0, 0));
             Click(form->Button2);
             QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(1, 0));
         },
         {}},
        {"Сброс палитр", [&] { Click(form->Button5); }, all},
        {"a palette load that keeps row 10",
         [&] {
             Click(form->Button5);
             form->SetSourceColor(10, PackColor(10, 0, 0));
             form->SetTargetColor(10, PackColor(110, 0, 0));
             Click(form->Button2);
             fileAnswers.push_back(Path("p.palbmp"));
             Click(form->Button6);
         },
         {}},
        {"a palette load", [&] {
             fileAnswers.push_back(Path("p.palbmp"));
             Click(form->Button6);
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"opening another picture", [&] { Open(other); }, all},
        {"reloading the picture", [&] { Click(form->Button8); }, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->Button5Click();
        SetChainedTable(*form);
        Open(picture);
        Click(form->Button2);
        ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
        c.act();
        ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
        for (int row = 1; row <= TColorTable::kRows; ++row) {
            const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), row) != c.cleared.end();
            EXPECT_EQ(Tip(*form, row).isEmpty(), cleared) << "row " << row << ": " << Tip(*form, row).toStdString();
        }
    }
}

}  // namespace
