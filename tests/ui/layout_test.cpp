// The window as laid out at start: every control's place, size, caption and
// starting state, the window itself, the tab order and the start-up's
// effects, checked against the real TForm1.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/form_fixture.h"
#include "ui/layout.h"

// A failing case names its control; GoogleTest finds this beside the type.
static void PrintTo(const TControlPlace& c, std::ostream* os) { *os << c.name; }

namespace {

// Every control against the stored layout (ui/layout.h), the one table of
// the window's numbers.
class LayoutTest : public FormTest, public ::testing::WithParamInterface<TControlPlace> {};

// Each stored control is found by name and compared for geometry, enabled and visible state;
// captions are compared only for buttons and labels, so other kinds are checked for place and
// state alone.
TEST_P(LayoutTest, ControlIsInPlaceWithItsCaptionAndState) {
    const TControlPlace& c = GetParam();
    QWidget* control = Find(c.name.c_str());
    ASSERT_NE(control, nullptr);
    // geometry() is relative to the parent widget, so the stored left and top are parent
    // coordinates.
    EXPECT_EQ(control->geometry(), QRect(c.left, c.top, c.width, c.height));
    EXPECT_EQ(control->isEnabled(), c.enabled);
    EXPECT_EQ(control->isVisible(), c.visible);
    // QAbstractButton covers push buttons, radio buttons and check boxes alike.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        EXPECT_EQ(button->text().toStdString(), c.caption);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        EXPECT_EQ(label->text().toStdString(), c.caption);
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // The caption is drawn whole inside the label's stored width.
        QFontMetrics metrics(label->font());
        // The label's text advance may exceed its width by at most one pixel.
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width() + 1) << c.name;
    }
}

// One test runs per StoredLayout() entry, named after its control, so each name must be a valid
// GoogleTest name.
INSTANTIATE_TEST_SUITE_P(EveryControl, LayoutTest, ::testing::ValuesIn(StoredLayout()),
                         [](const auto& info) { return info.param.name; });

TEST_F(FormTest, WindowHasFixedDialogFrameSizeAndCaption) {
    // Equal size, minimum and maximum keep the window at one fixed size.
    EXPECT_EQ(form->size(), QSize(kClientWidth, kClientHeight));
    EXPECT_EQ(form->minimumSize(), QSize(kClientWidth, kClientHeight));
    EXPECT_EQ(form->maximumSize(), QSize(kClientWidth, kClientHeight));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tintwright"));
    EXPECT_EQ(form->pos(), QPoint(kFormLeft, kFormTop));
    // The title bar keeps close and the system menu but has no minimize or maximize buttons.
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Tintwright"));
}

TEST_F(FormTest, ViewsAndScrollBoxesNest) {
    // Image1 and Image2 sit on the scroll areas' content widgets so they scroll with them; the
    // marker Image3 sits on Panel1.
    EXPECT_EQ(form->Image1->parentWidget(), form->ScrollBox1->widget());
    EXPECT_EQ(form->Image2->parentWidget(), form->ScrollBox2->widget());
    EXPECT_EQ(form->Image3->parentWidget(), form->Panel1);
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(form->Image2->cursor().shape(), Qt::CrossCursor);
}

TEST_F(FormTest, StartingStates) {
    // At start only row 1's selector is checked.
    for (int n = 1; n <= TColorTable::kRows; ++n)
        EXPECT_EQ(form->RadioButton[n]->isChecked(), n == 1) << n;
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The memo shows window-coloured bold text on a blue background and never shows scroll bars.
    EXPECT_EQ(FromQColor(form->Memo1->palette().color(QPalette::Base)), PackColor(0, 0, 255));
    EXPECT_EQ(FromQColor(form->Memo1->palette().color(QPalette::Text)), SysColor(TSysColor::Window));
    EXPECT_TRUE(form->Memo1->font().bold());

    // The six headings come in two groups of red, green and navy; Label3 is not a heading and is
    // checked below for plain weight.
    const std::pair<const char*, TColor> headings[] = {
        {"Label1", PackColor(255, 0, 0)}, {"Label2", PackColor(0, 128, 0)}, {"Label5", PackColor(0, 0, 128)},
        {"Label6", PackColor(255, 0, 0)}, {"Label7", PackColor(0, 128, 0)}, {"Label8", PackColor(0, 0, 128)},
    };
    for (const auto& [name, colour] : headings) {
        QLabel* label = Find<QLabel>(name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(FromQColor(label->palette().color(QPalette::WindowText)), colour) << name;
        EXPECT_TRUE(label->font().bold()) << name;
        EXPECT_GT(label->font().pixelSize(), form->font().pixelSize()) << name;
    }
    EXPECT_FALSE(Find<QLabel>("Label3")->font().bold());

    EXPECT_EQ(form->Timer1->interval(), 300);
}

// Built without the fixture: the timer is already running at 300 ms once the constructor returns.
TEST(FormConstruction, TimerRunsFromCreation) {
    TForm1 form;
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 300);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("Memo1"));
}

TEST_F(FormTest, StartingTextsAndSwatches) {
    // texts[row] holds source R, G, B then target R, G, B; row 0 is empty so the indexes match
    // rows 1 to 10.
    const char* texts[11][6] = {
        {},
        {"2", "0", "0", "230", "52", "52"},    {"4", "1", "0", "154", "230", "200"}, {"0", "2", "0", "177", "150", "230"},
        {"6", "1", "0", "255", "128", "0"},    {"2", "1", "0", "70", "170", "70"},   {"4", "0", "0", "230", "152", "52"},
        {"6", "0", "0", "230", "252", "52"},   {"2", "2", "0", "230", "52", "252"},  {"0", "1", "0", "23", "85", "200"},
        {"0", "0", "0", "255", "255", "255"},
    };
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        const TColor source = PackColor(std::stoi(texts[row][0]), std::stoi(texts[row][1]), std::stoi(texts[row][2]));
        const TColor target = PackColor(std::stoi(texts[row][3]), std::stoi(texts[row][4]), std::stoi(texts[row][5]));
        for (int k = 0; k < 6; ++k) {
            // Cell n is row + 10·k, so each component has its own block of ten cells; for example,
            // row 4 with k = 3 is Edit34, which holds "255".
            const int n = row + 10 * k;
            EXPECT_EQ(form->Edit[n]->text().toStdString(), texts[row][k]) << "Edit" << n;
            EXPECT_EQ(form->Table().Text(n), texts[row][k]) << "cell " << n;
            // The first three fields of a row are painted with the source colour and the last
            // three with the target colour; for example, row 1 is (2, 0, 0) and (230, 52, 52).
            EXPECT_EQ(form->Edit[n]->Color(), k < 3 ? source : target) << "Edit" << n;
            // Text colours come from the first tick on.
            EXPECT_EQ(form->Edit[n]->FontColor(), SysColor(TSysColor::WindowText)) << "Edit" << n;
        }
    }
}

TEST_F(FormTest, FormCreateFillsBothViewsAndPlacesTheMarker) {
    // Both views start as 672 by 232 24-bit pictures filled with the button-face colour, which is
    // also the form's background.
    const TColor face = SysColor(TSysColor::BtnFace);
    EXPECT_EQ(FromQColor(form->palette().color(QPalette::Window)), face);
    for (TImageView* view : {form->Image1, form->Image2}) {
        const TBitmap& picture = view->Picture();
        EXPECT_EQ(picture.Width(), 672);
        EXPECT_EQ(picture.Height(), 232);
        EXPECT_EQ(picture.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(picture.Pixel(0, 0), face);
        EXPECT_EQ(picture.Pixel(671, 231), face);
        // What the view shows on screen.
        const QImage shown = view->grab().toImage();
        EXPECT_EQ(FromQColor(shown.pixelColor(300, 100)), face);
    }
    // The marker is an 8 by 8 square at (128, 64) and has no picture colour until the first tick.
    EXPECT_EQ(form->Image3->geometry(), QRect(128, 64, 8, 8));
    EXPECT_FALSE(form->Image3->PictureColor().has_value());
    // The magnifier's geometry, also set here, is checked with picking.
}

TEST_F(FormTest, TabOrderFollowsTheStoredOrder) {
    // The order runs Button1, Button2, the first eight rows' selectors and then their fields, rows
    // 9 and 10 interleaved, Edit11 up to the last cell, one BitBtn per row, then the remaining
    // controls.
    std::vector<std::string> expected = {"Button1", "Button2"};
    for (int n = 1; n <= 8; ++n)
        expected.push_back("RadioButton" + std::to_string(n));
    for (int n = 1; n <= 8; ++n)
        expected.push_back("Edit" + std::to_string(n));
    for (const char* name : {"Button3", "Button4", "RadioButton9", "Edit9", "RadioButton10", "Edit10"})
        expected.push_back(name);
    for (int n = 11; n <= TColorTable::kCells; ++n)
        expected.push_back("Edit" + std::to_string(n));
    for (int n = 1; n <= TColorTable::kRows; ++n)
        expected.push_back("BitBtn" + std::to_string(n));
    for (const char* name : {"Button6", "Button7", "Button8", "Button9", "Memo1", "Panel1", "Button5", "ScrollBox1",
                             "ScrollBox2", "Button10", "CheckBox1"})
        expected.push_back(name);

    // Controls that never take focus (Panel1) have no place in the chain.
    std::erase_if(expected, [&](const std::string& name) {
        return Find(name.c_str())->focusPolicy() == Qt::NoFocus;
    });
    // Guards against the filter having emptied the list, which would make the comparison pass
    // vacuously.
    ASSERT_GT(expected.size(), 90u);
    std::vector<std::string> chain;
    QWidget* w = form->Button1;
    // Walks the focus ring from Button1, keeps only listed names and stops on returning to
    // Button1; the 1000-step cap ends the loop if the ring never closes.
    for (int guard = 0; guard < 1000; ++guard) {
        const std::string name = w->objectName().toStdString();
        if (std::find(expected.begin(), expected.end(), name) != expected.end())
            chain.push_back(name);
        w = w->nextInFocusChain();
        if (w == form->Button1)
            break;
    }
    { std::string a, b; for (auto& x : chain) a += x + " "; for (auto& x : expected) b += x + " "; EXPECT_EQ(a, b); }

    // Tab itself: only the checked selector is a stop; disabled and hidden
    // controls are skipped.
    form->Button1->setFocus();
    // Tab from Button1 passes over the other selectors and lands on the checked one, then on
    // Edit1.
    QTest::keyClick(form->Button1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit[1]);
}

TEST_F(FormTest, EnterAndEscapeTriggerNoButton) {
    // Return, Enter and Escape on a button, and Return in a field, must leave the status log
    // unchanged; no push button may be default or autoDefault.
    const QStringList before = form->StatusLines();
    form->Button9->setFocus();
    QTest::keyClick(form->Button9, Qt::Key_Return);
    QTest::keyClick(form->Button9, Qt::Key_Enter);
    QTest::keyClick(form->Button9, Qt::Key_Escape);
    form->Edit[5]->setFocus();
    QTest::keyClick(form->Edit[5], Qt::Key_Return);
    EXPECT_EQ(form->StatusLines(), before);
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
}

}  // namespace
