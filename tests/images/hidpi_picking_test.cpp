// Picking and the magnifier on a scaled screen. CTest runs this program
// once per scale factor (QT_SCALE_FACTOR 1, 1.25, 1.5, 2: a factor is
// fixed when the application starts). Every device pixel the window draws
// for a picture pixel is pressed and hovered, through the window as the
// window system delivers it; the pick and the magnifier must give the
// colour that device pixel shows.

#include <QTest>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "picture_fixture.h"

namespace {

using HiDpiPickingTest = PictureTest;

// A mouse event as the window system delivers it: to the window, at `at`
// (view coordinates, with the fraction a device pixel has on a scaled
// screen); Qt's own way from the window to the view does the rest.
void Send(QWidget* view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF at) {
    QWindow* window = view->window()->windowHandle();
    const QPointF inWindow = view->mapTo(view->window(), at);
    // Far enough apart that no two presses make a double click.
    static int timestamp = 0;
    timestamp += 1000;
    qt_handleMouseEvent(window, inWindow, window->mapToGlobal(inWindow), held, button, type, Qt::NoModifier, timestamp);
}

TEST_F(HiDpiPickingTest, EveryDevicePixelOfAPicturePixelPicksAndMagnifiesThatPixel) {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    ASSERT_NE(factor, nullptr) << "run by CTest with QT_SCALE_FACTOR set";
    const qreal ratio = form->devicePixelRatioF();
    ASSERT_DOUBLE_EQ(ratio, std::stod(factor));

    // Neighbours differ in every channel, so a pick of a neighbour, or a
    // smoothed blend of two, shows.
    constexpr int kSize = 9;
    TPixels pixels(kSize, std::vector<TColor>(kSize));
    std::set<QRgb> colours;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const TColor c = PackColor(25 * x + 3, 25 * y + 7, (x + y) % 2 ? 220 : 40);
            pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = c;
            colours.insert(ToQColor(c).rgb());
        }
    Open(WriteFile(MakePicture(pixels), "grid.bmp"));
    ASSERT_TRUE(failures.empty());
    SelectRow(4);
    const QImage shown = form->grab().toImage();

    for (TImageView* view : {form->Image1, form->Image2}) {
        SCOPED_TRACE(view->objectName().toStdString());
        const QPointF origin = view->mapTo(form.get(), QPointF(0, 0));
        // The device pixels the view gets the mouse on: their corners
        // (where Qt puts the pointer) lie on the picture.
        const auto first = [ratio](qreal logical) { return static_cast<int>(std::ceil(logical * ratio - 1e-6)); };
        std::set<QRgb> seen;
        const int endX = first(origin.x() + kSize), endY = first(origin.y() + kSize);
        for (int dy = first(origin.y()); dy < endY; ++dy) {
            for (int dx = first(origin.x()); dx < endX; ++dx) {
                const QRgb drawn = shown.pixel(dx, dy);
                // Only a device pixel on the far edge, whose centre lies
                // past the picture, shows what is behind the view.
                if (!colours.count(drawn) && (dx == endX - 1 || dy == endY - 1))
                    continue;
                EXPECT_TRUE(colours.count(drawn)) << "device pixel " << dx << "," << dy << " is smoothed";
                seen.insert(drawn);
                const QPointF at = QPointF(dx, dy) / ratio - origin;
                Send(view, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at);
                EXPECT_EQ(form->Panel1->Sample().pixel(16, 8), drawn) << "magnifier at device pixel " << dx << "," << dy;
                Send(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
                Send(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
                EXPECT_EQ(ToQColor(form->Table().SourceColor(4)).rgb(), drawn)
                    << "pick at device pixel " << dx << "," << dy;
            }
        }
        EXPECT_EQ(seen, colours) << "every picture pixel is drawn";
        EXPECT_EQ(form->Image3->PictureColor(), SysColor(TSysColor::WindowText));
    }
}

}  // namespace
