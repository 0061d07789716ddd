// The colour table panel on the real window: typing into the fields, the
// row selectors, "->", the swatch refresh and the timer tick.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <set>
#include <string>

#include "core/errors.h"
#include "tests/support/form_fixture.h"

namespace {

// Counts paints and palette changes of the watched widgets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void Type(QWidget* field, const QString& text) { QTest::keyClicks(field, text); }

// ---- Key filter --------------------------------------------------------------

TEST_F(FormTest, FieldIgnoresEverythingButDigitsAndBackspace) {
    TColorEdit* edit = form->Edit[5];
    edit->setFocus();
    edit->setCursorPosition(1);
    Type(edit, QStringLiteral("a-+ $x"));
    QTest::sendKeyEvent(QTest::Click, edit, static_cast<Qt::Key>(0x0416), QStringLiteral("Ж"), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Tab, Qt::NoModifier);  // moves focus away; text untouched
    EXPECT_EQ(edit->text(), QStringLiteral("2"));
    EXPECT_EQ(form->Table().Text(5), "2");
}

TEST_F(FormTest, DigitsGoInAtTheCaretAndEditingKeysWork) {
    TColorEdit* edit = form->Edit[35];  // "70"
    edit->setFocus();
    edit->setCursorPosition(1);
    Type(edit, QStringLiteral("123"));
    EXPECT_EQ(edit->text(), QStringLiteral("71230"));
    QTest::keyClick(edit, Qt::Key_Backspace);  // the character before the caret
    EXPECT_EQ(edit->text(), QStringLiteral("7120"));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);  // the character after the caret
    EXPECT_EQ(edit->text(), QStringLiteral("120"));
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Left);
    Type(edit, QStringLiteral("9"));
    QTest::keyClick(edit, Qt::Key_Right);
    Type(edit, QStringLiteral("8"));
    EXPECT_EQ(edit->text(), QStringLiteral("12908"));
    // No limit on the number of digits; the cell follows the field.
    Type(edit, QStringLiteral("99999999999999999999"));
    EXPECT_EQ(form->Table().Text(35), "1290899999999999999999999");
}

// Code 8 deletes the character before the caret however it is typed:
// Backspace, Ctrl+H as X11 delivers it (the code as its text) or as a bare
// letter with Ctrl, Ctrl+Shift+H, a key that sends the code alone.
TEST_F(FormTest, CodeEightIsBackspaceHoweverTyped) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Case cases[] = {
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")},
        {"Ctrl+H with code 8", Qt::Key_H, Qt::ControlModifier, QStringLiteral("\b")},
        {"Ctrl+H with letter", Qt::Key_H, Qt::ControlModifier, QStringLiteral("h")},
        {"Ctrl+Shift+H", Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("H")},
        {"code alone", 0, Qt::NoModifier, QStringLiteral("\b")},
    };
    TColorEdit* edit = form->Edit[35];
    edit->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->SetCellText(35, "1234");
        edit->setCursorPosition(3);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(edit, &press);
        EXPECT_EQ(edit->text(), QStringLiteral("124"));
        EXPECT_EQ(edit->cursorPosition(), 2);
        EXPECT_EQ(form->Table().Text(35), "124");
    }
}

TEST_F(FormTest, ControlKeysAreFilteredButPastedAndProgramTextIsNot) {
    TColorEdit* edit = form->Edit[12];  // "1"
    QGuiApplication::clipboard()->setText(QStringLiteral("x+7"));
    ASSERT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x+7"));
    edit->setFocus();
    edit->setCursorPosition(1);
    // Ctrl+V and Ctrl+A type control codes, which the filter drops: no
    // paste, no selection (the README says so).
    QTest::keyClick(edit, 'v', Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    QTest::keyClick(edit, 'a', Qt::ControlModifier);
    EXPECT_FALSE(edit->hasSelectedText());
    // Shift+Insert pastes, unfiltered.
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("1x+7"));
    EXPECT_EQ(form->Table().Text(12), "1x+7");
    form->SetCellText(12, " $1F");
    EXPECT_EQ(edit->text(), QStringLiteral(" $1F"));
    EXPECT_EQ(form->Table().Text(12), " $1F");
}

// ---- Row selection -------------------------------------------------------------

bool OnlyChecked(const TForm1& form, int n) {
    for (int k = 1; k <= TColorTable::kRows; ++k)
        if (form.RadioButton[k]->isChecked() != (k == n))
            return false;
    return true;
}

TEST_F(FormTest, PressOnTheCheckedSelectorKeepsItTheOnlyOne) {
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        QTest::mouseClick(form->RadioButton[1], button, Qt::ShiftModifier, QPoint(5, 8));
        EXPECT_TRUE(OnlyChecked(*form, 1)) << button;
    }
}

TEST_F(FormTest, ClickingASelectorSelectsOnlyItsRow) {
    Click(form->RadioButton[2]);
    EXPECT_TRUE(OnlyChecked(*form, 2));
    Click(form->RadioButton[5]);
    EXPECT_TRUE(OnlyChecked(*form, 5));
    // Other buttons do not check a selector.
    QTest::mouseClick(form->RadioButton[7], Qt::RightButton, Qt::NoModifier, QPoint(5, 8));
    EXPECT_TRUE(OnlyChecked(*form, 5));
    // The selected row is where a pick goes.
    form->Image1->SetPicture([] {
        TBitmap b(4, 4, TPixelFormat::pf24bit);
        b.Fill(PackColor(10, 20, 30));
        return b;
    }());
    QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(form->Edit[5]->text(), QStringLiteral("10"));
    EXPECT_EQ(form->Edit[15]->text(), QStringLiteral("20"));
    EXPECT_EQ(form->Edit[25]->text(), QStringLiteral("30"));
    EXPECT_EQ(form->Edit[2]->text(), QStringLiteral("4"));
}

// ---- "->" ---------------------------------------------------------------------

TEST_F(FormTest, ArrowConfirmedPaintsAndWritesTheRowsTargetFields) {
    std::vector<std::string> before;
    for (int n = 1; n <= TColorTable::kCells; ++n)
        before.push_back(form->Table().Text(n));
    const QStringList log = form->StatusLines();

    colorAnswers.push_back(PackColor(18, 52, 86));
    Click(form->BitBtn[4]);
    ASSERT_EQ(colorPresets.size(), 1u);
    EXPECT_EQ(colorPresets[0], 0u) << "the first dialog of a run starts at black";
    for (int n : {34, 44, 54})
        EXPECT_EQ(form->Edit[n]->Color(), PackColor(18, 52, 86)) << n;
    EXPECT_EQ(form->Edit[34]->text(), QStringLiteral("18"));
    EXPECT_EQ(form->Edit[44]->text(), QStringLiteral("52"));
    EXPECT_EQ(form->Edit[54]->text(), QStringLiteral("86"));
    for (int n = 1; n <= TColorTable::kCells; ++n) {
        if (n != 34 && n != 44 && n != 54) {
            EXPECT_EQ(form->Table().Text(n), before[n - 1]) << n;
        }
    }
    EXPECT_EQ(form->StatusLines(), log);
    EXPECT_TRUE(OnlyChecked(*form, 1));

    // The next dialog, of any row, starts at the confirmed colour.
    colorAnswers.push_back(std::nullopt);
    Click(form->BitBtn[9]);
    ASSERT_EQ(colorPresets.size(), 2u);
    EXPECT_EQ(colorPresets[1], PackColor(18, 52, 86));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FormTest, ArrowCancelledRewritesTheTextsFromTheBackgrounds) {
    form->SetCellText(34, "007");
    form->SetCellText(44, "300");
    form->Button10Click();  // paints row 4's target as (7, 44, 0)
    colorAnswers.push_back(std::nullopt);
    Click(form->BitBtn[4]);
    EXPECT_EQ(form->Edit[34]->text(), QStringLiteral("7"));
    EXPECT_EQ(form->Edit[44]->text(), QStringLiteral("44"));
    EXPECT_EQ(form->Edit[54]->text(), QStringLiteral("0"));
    for (int n : {34, 44, 54})
        EXPECT_EQ(form->Edit[n]->Color(), PackColor(7, 44, 0)) << n;
    EXPECT_EQ(form->Table().Text(34), "7");
}

// ---- Swatch refresh ----------------------------------------------------------------

struct RefreshStopCase {
    int emptied;                  // the cell whose text fails
    std::set<int> repainted;      // the fields painted before the stop
};

void PrintTo(const RefreshStopCase& c, std::ostream* os) { *os << "Edit" << c.emptied << " empty"; }

std::set<int> SourceRows(int first, int last) {
    std::set<int> cells;
    for (int row = first; row <= last; ++row)
        cells.insert({row, row + 10, row + 20});
    return cells;
}

std::set<int> TargetRows(int first, int last) {
    std::set<int> cells;
    for (int row = first; row <= last; ++row)
        cells.insert({row + 30, row + 40, row + 50});
    return cells;
}

std::set<int> Union(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

class RefreshStopTest : public FormTest, public ::testing::WithParamInterface<RefreshStopCase> {};

TEST_P(RefreshStopTest, StopsAtTheFirstBadTextWithTheEarlierFieldsRepainted) {
    const RefreshStopCase& c = GetParam();
    std::vector<TColor> old(TColorTable::kCells + 1);
    for (int n = 1; n <= TColorTable::kCells; ++n) {
        old[n] = form->Edit[n]->Color();
        form->SetCellText(n, "9");
    }
    form->SetCellText(c.emptied, "");
    EXPECT_THROW(form->Button10Click(), EConvertError);
    for (int n = 1; n <= TColorTable::kCells; ++n) {
        const TColor expected = c.repainted.count(n) ? PackColor(9, 9, 9) : old[n];
        EXPECT_EQ(form->Edit[n]->Color(), expected) << "Edit" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RefreshOrder, RefreshStopTest,
    ::testing::Values(RefreshStopCase{1, {}},                                          // row 1 source red
                      RefreshStopCase{14, SourceRows(1, 3)},                           // row 4 source green
                      RefreshStopCase{30, SourceRows(1, 9)},                           // row 10 source blue
                      RefreshStopCase{31, SourceRows(1, 10)},                          // row 1 target red
                      RefreshStopCase{42, Union(SourceRows(1, 10), TargetRows(1, 1))},  // row 2 target green
                      RefreshStopCase{60, Union(SourceRows(1, 10), TargetRows(1, 9))}),  // row 10 target blue
    [](const auto& info) { return "Edit" + std::to_string(info.param.emptied) + "Empty"; });

TEST_F(FormTest, RefreshTakesOnlyTheLowEightBitsAndKeepsTheText) {
    form->SetCellText(1, "300");
    form->SetCellText(11, "256");
    form->Button10Click();
    EXPECT_EQ(form->Edit[1]->Color(), PackColor(44, 0, 0));
    EXPECT_EQ(form->Edit[21]->Color(), PackColor(44, 0, 0));
    EXPECT_EQ(form->Edit[1]->text(), QStringLiteral("300"));
}

TEST_F(FormTest, UpdatePaletteLogsOnlyWhenTheRefreshSucceeds) {
    Click("Button9");
    QStringList lines = form->StatusLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Палитра обновлена."))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" Программа запущена!")));

    // Row 4's source green field emptied by the user.
    TColorEdit* edit = form->Edit[14];
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_EQ(form->Table().Text(14), "");
    form->SetCellText(1, "77");
    form->SetCellText(4, "77");
    Click("Button9");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].caption, QStringLiteral("Tintwright"));
    EXPECT_EQ(failures[0].text, QStringLiteral("'' is not a valid integer value."));
    EXPECT_EQ(form->StatusLines(), lines);
    EXPECT_EQ(form->Edit[1]->Color(), PackColor(77, 0, 0));  // row 1 repainted
    EXPECT_EQ(form->Edit[4]->Color(), PackColor(6, 1, 0));   // row 4 kept its colour

    // The loop goes on: corrected, the command works again.
    Type(edit, QStringLiteral("1"));
    Click("Button9");
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(form->StatusLines().size(), 3);
    EXPECT_EQ(form->Edit[4]->Color(), PackColor(77, 1, 0));
}

// ---- Timer tick ----------------------------------------------------------------------

TEST_F(FormTest, TickBlinksTheMarkerBlackFirst) {
    form->Timer1Timer();
    EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0));
    form->Timer1Timer();
    EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0xFFFFFF));
    form->Timer1Timer();
    EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0));
}

// A mouse move over a view leaves the system window-text colour as the
// marker's fill colour: a value of its own, not black, so the next tick
// turns the marker black whatever the marker showed.
TEST_F(FormTest, TheFirstTickAfterAMouseMovePaintsTheMarkerBlack) {
    for (TImageView* view : {form->Image1, form->Image2}) {
        for (int ticksBefore : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << view->objectName().toStdString() << ", " << ticksBefore << " ticks before");
            for (int i = 0; i < ticksBefore; ++i)
                form->Timer1Timer();
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(view->mapToGlobal(QPoint(5, 5))), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            EXPECT_EQ(form->Image3->FillColor(), clWindowText);
            EXPECT_NE(form->Image3->FillColor(), 0u);
            EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(SysColor(TSysColor::WindowText)));
            form->Timer1Timer();
            EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0));
            form->Timer1Timer();
            EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0xFFFFFF));
        }
    }
}

TEST_F(FormTest, TickSetsTextColoursFromThePreviousBackgrounds) {
    form->Timer1Timer();
    EXPECT_EQ(form->Edit[31]->FontColor(), PackColor(0, 255, 255));  // on (230, 52, 52)
    EXPECT_EQ(form->Edit[40]->FontColor(), PackColor(0, 0, 0));      // on white
    EXPECT_EQ(form->Edit[1]->FontColor(), PackColor(255, 255, 255)); // on (2, 0, 0)

    // A typed value: the triple's backgrounds follow at the next tick, its
    // text colours one tick later; other triples do not change.
    TColorEdit* edit = form->Edit[1];
    edit->setFocus();
    edit->selectAll();
    Type(edit, QStringLiteral("255"));
    form->Timer1Timer();
    for (int n : {1, 11, 21}) {
        EXPECT_EQ(form->Edit[n]->Color(), PackColor(255, 0, 0)) << n;
        EXPECT_EQ(form->Edit[n]->FontColor(), PackColor(255, 255, 255)) << n;
    }
    form->Timer1Timer();
    for (int n : {1, 11, 21})
        EXPECT_EQ(form->Edit[n]->FontColor(), PackColor(0, 255, 255)) << n;
    EXPECT_EQ(form->Edit[2]->Color(), PackColor(4, 1, 0));
    EXPECT_EQ(form->Edit[31]->FontColor(), PackColor(0, 255, 255));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FormTest, ATickThatChangesNothingRepaintsNoField) {
    // Two ticks: backgrounds and then text colours are settled.
    form->Timer1Timer();
    form->Timer1Timer();
    QTest::qWait(30);
    PaintCounter fields;
    for (int n = 1; n <= TColorTable::kCells; ++n)
        form->Edit[n]->installEventFilter(&fields);
    for (int i = 0; i < 3; ++i)
        form->Timer1Timer();
    QTest::qWait(30);
    EXPECT_EQ(fields.paints, 0);

    // The counter does see a field whose colour changes.
    form->SetCellText(7, "200");
    form->Timer1Timer();
    QTest::qWait(30);
    EXPECT_GT(fields.paints, 0);
}

TEST_F(FormTest, ATickThatMeetsABadTextMarksTheFieldQuietly) {
    TColorEdit* edit = form->Edit[14];
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    form->SetCellText(1, "77");
    form->SetCellText(44, "9");

    form->Timer1Timer();
    EXPECT_TRUE(failures.empty()) << "no message box from a tick";
    EXPECT_TRUE(edit->Marked());
    EXPECT_EQ(edit->toolTip(), QStringLiteral("'' is not a valid integer value."));
    for (int n = 1; n <= TColorTable::kCells; ++n) {
        if (n != 14) {
            EXPECT_FALSE(form->Edit[n]->Marked()) << n;
        }
    }
    // Steps before the refresh were done, and the refresh stopped at row 4.
    EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0));
    EXPECT_EQ(form->Edit[31]->FontColor(), PackColor(0, 255, 255));
    EXPECT_EQ(form->Edit[1]->Color(), PackColor(77, 0, 0));
    EXPECT_EQ(form->Edit[44]->Color(), PackColor(255, 128, 0));

    // The user keeps typing while the ticks go on.
    form->Timer1Timer();
    EXPECT_TRUE(edit->Marked());
    Type(edit, QStringLiteral("5"));
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    form->Timer1Timer();
    EXPECT_FALSE(edit->Marked());
    EXPECT_TRUE(edit->toolTip().isEmpty());
    EXPECT_EQ(form->Edit[44]->Color(), PackColor(255, 9, 0));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FormTest, TheRunningTimerTicks) {
    form->Timer1->start();
    for (int i = 0; i < 100 && !form->Image3->PictureColor(); ++i)
        QTest::qWait(20);
    EXPECT_EQ(form->Image3->PictureColor(), std::optional<TColor>(0));
    EXPECT_EQ(form->Edit[31]->FontColor(), PackColor(0, 255, 255));
}

}  // namespace
