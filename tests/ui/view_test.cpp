// The picture views: what they paint, their size and the scroll range they
// give their scroll box.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <tuple>
#include <vector>

#include "tests/support/form_fixture.h"

namespace {

// A picture whose every pixel has its own colour, bytes written as a BMP
// row holds them (blue, green, red[, fourth byte]).
TBitmap PatternPicture(TPixelFormat format, int width, int height) {
    TBitmap picture(width, height, format);
    const int bytes = format == TPixelFormat::pf24bit ? 3 : 4;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x * bytes + 0] = static_cast<std::uint8_t>(10 + x);   // blue
            row[x * bytes + 1] = static_cast<std::uint8_t>(100 + y);  // green
            row[x * bytes + 2] = static_cast<std::uint8_t>(200 + x + y);  // red
            if (bytes == 4)
                row[x * bytes + 3] = 0x5A;  // the fourth byte is not a colour
        }
    }
    return picture;
}

class ViewPaintTest : public FormTest, public ::testing::WithParamInterface<TPixelFormat> {};

TEST_P(ViewPaintTest, PaintsThePictureUnscaledPixelForPixel) {
    // Odd width: 24-bit rows carry padding, so the stride is not width x 3.
    const int width = 7, height = 5;
    form->Image2->SetPicture(PatternPicture(GetParam(), width, height));
    EXPECT_EQ(form->Image2->size(), QSize(width, height));
    const QImage shown = form->Image2->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(FromQColor(shown.pixelColor(x, y)), PackColor(200 + x + y, 100 + y, 10 + x)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, ViewPaintTest, ::testing::Values(TPixelFormat::pf24bit, TPixelFormat::pf32bit),
                         [](const auto& info) { return info.param == TPixelFormat::pf24bit ? "Bits24" : "Bits32"; });

// A 3 x 2 picture with 8 bits per pixel and a four-colour table, as a
// BMP file holds it (rows bottom-up, each padded to 4 bytes).
TBitmap EightBitPicture() {
    std::vector<std::uint8_t> file = {'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 0,  // file header
                                      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                                      8,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t table[4][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};  // r g b
    for (const auto& c : table)
        file.insert(file.end(), {c[2], c[1], c[0], 0});
    file.insert(file.end(), {3, 2, 1, 0});  // bottom row, y = 1
    file.insert(file.end(), {0, 1, 2, 0});  // top row, y = 0
    TBitmap picture;
    picture.LoadFromMemory(file.data(), file.size(), "eight.bmp");
    return picture;
}

TEST_F(FormTest, ViewPaintsOtherFormatsThroughTheirDisplayColours) {
    form->Image1->SetPicture(EightBitPicture());
    ASSERT_EQ(form->Image1->Picture().PixelFormat(), TPixelFormat::pf8bit);
    const QImage shown = form->Image1->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(3, 2));
    const int index[2][3] = {{0, 1, 2}, {3, 2, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(FromQColor(shown.pixelColor(x, y)),
                      PackColor(10 + 30 * index[y][x], 20 + 30 * index[y][x], 30 + 30 * index[y][x]))
                << x << "," << y;
    // Only an exposed part is asked for.
    const QImage part = form->Image1->grab(QRect(1, 1, 2, 1)).toImage();
    ASSERT_EQ(part.size(), QSize(2, 1));
    EXPECT_EQ(FromQColor(part.pixelColor(0, 0)), PackColor(70, 80, 90));
    EXPECT_EQ(FromQColor(part.pixelColor(1, 0)), PackColor(40, 50, 60));
}

TEST_F(FormTest, ABigPictureGivesItsScrollBoxScrollBars) {
    form->Image2->SetPicture(TBitmap(1000, 500, TPixelFormat::pf24bit));
    EXPECT_EQ(form->Image2->geometry(), QRect(2, 3, 1000, 500));
    EXPECT_EQ(form->ScrollBox2->widget()->size(), QSize(1002, 503));
    EXPECT_GT(form->ScrollBox2->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(form->ScrollBox2->verticalScrollBar()->maximum(), 0);

    form->Image2->SetPicture(TBitmap(100, 50, TPixelFormat::pf24bit));
    EXPECT_EQ(form->ScrollBox2->widget()->size(), QSize(102, 53));
    EXPECT_EQ(form->ScrollBox2->horizontalScrollBar()->maximum(), 0);
}

TEST_F(FormTest, ViewReportsPressesInPictureCoordinatesWhateverTheScroll) {
    form->Image2->SetPicture(PatternPicture(TPixelFormat::pf24bit, 1000, 500));
    form->ScrollBox2->horizontalScrollBar()->setValue(300);
    form->ScrollBox2->verticalScrollBar()->setValue(200);
    std::vector<std::tuple<Qt::MouseButton, int, int>> presses;
    QObject::connect(form->Image2, &TImageView::MouseDown,
                     [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { presses.emplace_back(b, x, y); });
    QTest::mouseClick(form->Image2, Qt::RightButton, Qt::NoModifier, QPoint(400, 250));
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], std::make_tuple(Qt::RightButton, 400, 250));
}

}  // namespace
