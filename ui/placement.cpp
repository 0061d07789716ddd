// The window's place on screens too small for its stored place.

#include "ui/placement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QPoint FittedFramePosition(const QRect& frame, const QRect& available) {
    // Stops the end at the area's end, then puts the start one length before it, but never before
    // the area's start. Frame 1800+400 in area 0+1920 gives min(2200, 1920) - 400 = 1520. A frame
    // 2500 wide gives 1920 - 2500 = -580, which becomes 0.
    auto fit = [](int start, int length, int areaStart, int areaLength) {
        const int end = std::min(start + length, areaStart + areaLength);
        return std::max(end - length, areaStart);
    };
    return {fit(frame.left(), frame.width(), available.left(), available.width()),
            fit(frame.top(), frame.height(), available.top(), available.height())};
}

namespace {

class TFirstExposure : public QObject {
public:
    explicit TFirstExposure(QWidget& window) : QObject(&window), window_(window) {}

    bool eventFilter(QObject*, QEvent* event) override {
        // Expose also arrives when the window stops being visible, so the exposed state is checked
        // as well.
        if (event->type() == QEvent::Expose && window_.windowHandle()->isExposed()) {
            if (const QScreen* screen = window_.screen()) {
                const QRect frame = window_.frameGeometry();
                const QPoint place = FittedFramePosition(frame, screen->availableGeometry());
                if (place != frame.topLeft())
                    window_.move(place);
            }
            // Removes the filter after the first real exposure, so the window is checked once.
            // Being a child of the window, it also goes with the window if it is never exposed.
            deleteLater();
        }
        // Returns false so the expose event still reaches the window.
        return false;
    }

private:
    QWidget& window_;
};

}  // namespace

void KeepOnScreen(QWidget& window) {
    window.winId();  // creates the native window, so its exposure can be watched
    window.windowHandle()->installEventFilter(new TFirstExposure(window));
}
