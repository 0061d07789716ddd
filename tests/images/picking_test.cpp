// Picking from the two views and the magnifier, driven by mouse events.

#include <QScrollArea>
#include <QScrollBar>

#include "picture_fixture.h"

namespace {

constexpr TColor kRed = PackColor(10, 20, 30);
constexpr TColor kOther = PackColor(99, 98, 97);

using PickingTest = PictureTest;


std::vector<std::string> CellTexts(const TForm1& form) {
    std::vector<std::string> texts;
    for (int n = 1; n <= TColorTable::kCells; ++n)
        texts.push_back(form.Table().Text(n));
    return texts;
}

TEST_F(PickingTest, MagnifierGeometryComesFromThePanel) {
    const TMagnifierGeometry& g = form->MagnifierGeometry;
    EXPECT_EQ(g.PanelWidth, 257);
    EXPECT_EQ(g.PanelHeight, 129);
    EXPECT_EQ(g.SampleWidth, 32);
    EXPECT_EQ(g.SampleHeight, 16);
    EXPECT_EQ(g.HalfSampleWidth, 16);
    EXPECT_EQ(g.HalfSampleHeight, 8);
}

// Every button picks, shift keys or not; only the working view refreshes
// the swatches at once.
TEST_F(PickingTest, APressWritesThePixelIntoTheCheckedRowsSourceFields) {
    TPixels pixels(4, std::vector<TColor>(5, kOther));
    pixels[2][3] = kRed;
    Open(WriteFile(MakePicture(pixels), "pick.bmp"));
    ASSERT_TRUE(failures.empty());
    SelectRow(3);

    struct Case {
        int view;
        Qt::MouseButton button;
        Qt::KeyboardModifiers shift;
    };
    const Case cases[] = {
        {1, Qt::LeftButton, Qt::NoModifier},   {1, Qt::RightButton, Qt::NoModifier},
        {1, Qt::MiddleButton, Qt::ShiftModifier}, {2, Qt::LeftButton, Qt::NoModifier},
        {2, Qt::RightButton, Qt::ControlModifier}, {2, Qt::MiddleButton, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "view " << c.view << ", button " << c.button);
        form->SetSourceColor(3, PackColor(7, 7, 7));
        form->Button10Click();
        std::vector<std::string> expected = CellTexts(*form);
        expected[3 - 1] = "10";
        expected[13 - 1] = "20";
        expected[23 - 1] = "30";

        TImageView* view = c.view == 1 ? form->Image1 : form->Image2;
        QTest::mousePress(view, c.button, c.shift, QPoint(3, 2));
        QTest::mouseRelease(view, c.button, c.shift, QPoint(3, 2));
        EXPECT_EQ(CellTexts(*form), expected);
        EXPECT_EQ(form->Edit[13]->Color(), c.view == 2 ? kRed : PackColor(7, 7, 7));
        form->Timer1Timer();
        EXPECT_EQ(form->Edit[13]->Color(), kRed);
    }
}

TEST_F(PickingTest, PickingTheSamePixelInBothViewsGivesTheSameColourUntilAChange) {
    Open(WriteFile(MakePicture({{PackColor(2, 0, 0), kOther}}), "same.bmp"));
    QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    const std::string fromSource = form->Table().Text(1) + "," + form->Table().Text(11) + "," + form->Table().Text(21);
    QTest::mouseClick(form->Image2, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    const std::string fromWorking = form->Table().Text(1) + "," + form->Table().Text(11) + "," + form->Table().Text(21);
    EXPECT_EQ(fromSource, "2,0,0");
    EXPECT_EQ(fromWorking, fromSource);

    // After a change the working view gives the target colour.
    Click(form->Button2);
    SelectRow(2);
    QTest::mouseClick(form->Image2, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    EXPECT_EQ(form->Table().SourceColor(2), PackColor(230, 52, 52));
}

TEST_F(PickingTest, TheMagnifierShowsTheSampleAroundTheCursor) {
    TPixels pixels(20, std::vector<TColor>(40, kOther));
    pixels[0][0] = kRed;
    pixels[1][1] = PackColor(1, 2, 3);
    Open(WriteFile(MakePicture(pixels), "corner.bmp"));
    const QRgb face = ToQColor(SysColor(TSysColor::BtnFace)).rgb();

    // At the top-left pixel the sample starts at (-16, -8): that pixel
    // lies under the marker, the area above and left of it is background.
    MoveTo(form->Image2, QPoint(0, 0));
    const QImage sample = form->Panel1->Sample();
    ASSERT_EQ(sample.size(), QSize(32, 16));
    EXPECT_EQ(sample.pixel(16, 8), ToQColor(kRed).rgb());
    EXPECT_EQ(sample.pixel(17, 9), ToQColor(PackColor(1, 2, 3)).rgb());
    EXPECT_EQ(sample.pixel(15, 8), face);
    EXPECT_EQ(sample.pixel(16, 7), face);
    EXPECT_EQ(sample.pixel(31, 15), ToQColor(kOther).rgb());
    EXPECT_EQ(form->Image3->PictureColor(), SysColor(TSysColor::WindowText));

    // The source view feeds the magnifier just the same.
    MoveTo(form->Image1, QPoint(16, 8));
    EXPECT_EQ(form->Panel1->Sample().pixel(0, 0), ToQColor(kRed).rgb());
}

// Each sample pixel becomes a block of 8 or 9 panel pixels, unsmoothed, and
// the panel paints the same after repainting for any other reason.
TEST_F(PickingTest, ThePanelShowsTheSampleEnlargedWithoutSmoothing) {
    constexpr TColor kDark = PackColor(0, 0, 80);
    TPixels checkerboard(20, std::vector<TColor>(40));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            checkerboard[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = (x + y) % 2 ? kRed : kDark;
    Open(WriteFile(MakePicture(checkerboard), "checks.bmp"));
    MoveTo(form->Image2, QPoint(16, 8));  // the sample is the picture's 32 x 16 corner

    for (int paint = 0; paint < 2; ++paint) {
        SCOPED_TRACE(paint == 0 ? "first paint" : "repainted");
        const QImage shown = form->Panel1->grab().toImage();
        ASSERT_EQ(shown.size(), QSize(257, 129));
        // Along a row clear of the marker: 32 runs of one colour each,
        // alternating, each 8 or 9 pixels long.
        std::vector<int> runs;
        QRgb previous = 0;
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, 100);
            EXPECT_TRUE(c == ToQColor(kRed).rgb() || c == ToQColor(kDark).rgb()) << "x " << x;
            if (x == 0 || c != previous)
                runs.push_back(0);
            ++runs.back();
            previous = c;
        }
        EXPECT_EQ(runs.size(), 32u);
        for (int length : runs)
            EXPECT_TRUE(length == 8 || length == 9) << length;
        form->Panel1->update();
        QApplication::processEvents();
    }
}

// With the left button held after a press, moves outside the view still
// reach it and the magnifier follows; other buttons do not hold the mouse.
TEST_F(PickingTest, TheMagnifierFollowsADragWithTheLeftButtonOutsideTheView) {
    Open(WriteFile(MakePicture(TPixels(10, std::vector<TColor>(10, kRed))), "drag.bmp"));
    const QRgb face = ToQColor(SysColor(TSysColor::BtnFace)).rgb();
    MoveTo(form->Image2, QPoint(5, 5));
    ASSERT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kRed).rgb());
    MoveTo(form->Image2, QPoint(-40, -40), Qt::RightButton);
    EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kRed).rgb());
    MoveTo(form->Image2, QPoint(-40, -40), Qt::LeftButton);
    EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), face);
    EXPECT_EQ(form->Panel1->Sample().pixel(31, 15), face);
}

// Qt gives the moves to the view a button was pressed on for as long as
// it is held. With the right or middle button, over the other view the
// magnifier follows that view's picture; with the left button the pressed
// view keeps them, beyond its picture.
TEST_F(PickingTest, TheMagnifierFollowsAHeldRightOrMiddleButtonIntoTheOtherView) {
    TPixels pixels(10, std::vector<TColor>(10, kOther));
    pixels[2][3] = kRed;
    Open(WriteFile(MakePicture(pixels), "across.bmp"));
    const QRgb face = ToQColor(SysColor(TSysColor::BtnFace)).rgb();
    struct Case {
        const char* name;
        TImageView* pressed;
        TImageView* over;
        Qt::MouseButton button;
        QRgb expected;
    };
    const Case cases[] = {
        {"right, working to source", form->Image2, form->Image1, Qt::RightButton, ToQColor(kRed).rgb()},
        {"middle, working to source", form->Image2, form->Image1, Qt::MiddleButton, ToQColor(kRed).rgb()},
        {"right, source to working", form->Image1, form->Image2, Qt::RightButton, ToQColor(kRed).rgb()},
        {"left stays with the pressed view", form->Image2, form->Image1, Qt::LeftButton, face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveTo(c.pressed, QPoint(5, 5));
        ASSERT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kOther).rgb());
        QTest::mousePress(c.pressed, c.button, Qt::NoModifier, QPoint(5, 5));
        // Over pixel (3, 2) of the other view, in the pressed view's
        // coordinates, as Qt delivers it.
        MoveTo(c.pressed, c.pressed->mapFromGlobal(c.over->mapToGlobal(QPoint(3, 2))), c.button);
        EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), c.expected);
        QTest::mouseRelease(c.pressed, c.button, Qt::NoModifier, QPoint(5, 5));
    }
}

// "Outside" is outside the part of the view the scroll box shows: over the
// hidden part of a big picture a held right or middle button does not move
// the magnifier either; the left button does.
TEST_F(PickingTest, OnlyTheLeftButtonFollowsOverTheHiddenPartOfABigPicture) {
    TPixels pixels(400, std::vector<TColor>(1000, kOther));
    pixels[100][900] = kRed;
    pixels[300][100] = kRed;
    Open(WriteFile(MakePicture(pixels), "big.bmp"));
    const QRect shown = form->Image2->ShownRect();
    ASSERT_FALSE(shown.contains(900, 100));
    ASSERT_FALSE(shown.contains(100, 300));
    ASSERT_TRUE(form->Image2->rect().contains(900, 100));

    for (QPoint hidden : {QPoint(900, 100), QPoint(100, 300)}) {
        SCOPED_TRACE(::testing::Message() << hidden.x() << "," << hidden.y());
        for (Qt::MouseButtons held : {Qt::MouseButtons(Qt::NoButton), Qt::MouseButtons(Qt::RightButton),
                                      Qt::MouseButtons(Qt::MiddleButton)}) {
            MoveTo(form->Image2, QPoint(5, 5));
            ASSERT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kOther).rgb());
            MoveTo(form->Image2, hidden, held);
            EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kOther).rgb()) << held;
        }
        MoveTo(form->Image2, hidden, Qt::LeftButton | Qt::RightButton);
        EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kRed).rgb());
    }

    // Scrolled into sight, the same place follows without a button.
    form->ScrollBox2->horizontalScrollBar()->setValue(form->ScrollBox2->horizontalScrollBar()->maximum());
    ASSERT_TRUE(form->Image2->ShownRect().contains(900, 100));
    MoveTo(form->Image2, QPoint(5, 5), Qt::LeftButton);
    MoveTo(form->Image2, QPoint(900, 100));
    EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), ToQColor(kRed).rgb());
}

}  // namespace
