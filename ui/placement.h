#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// Where a window frame goes so that all of it lies inside `available` (a
// screen's area without panels): its own place when it fits there;
// otherwise moved by the least that makes it fit, each direction on its
// own, never centred. A frame larger than the area keeps its left or top
// edge on the area's.
QPoint FittedFramePosition(const QRect& frame, const QRect& available);

// Keeps `window` at its place when its whole frame fits its screen's
// available area, else moves it by the least that makes it fit. Call before
// showing the window: the frame is known once the window manager has framed
// it, so the check runs when the window is first exposed, once.
void KeepOnScreen(QWidget& window);
