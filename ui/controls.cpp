#include "ui/controls.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "platform/application.h"

// ---- TColorEdit ----------------------------------------------------------

TColorEdit::TColorEdit(QWidget* parent, TColor background, TColor text)
    : QLineEdit(parent), color_(background), fontColor_(text) {
    // Composed input would bypass the key filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setMaxLength(std::numeric_limits<int>::max());
    setTextMargins(0, 0, 0, 0);
    setFrame(false);
    ApplyPalette();
}

void TColorEdit::SetColor(TColor c) {
    if (c == color_)
        return;
    color_ = c;
    ApplyPalette();
}

void TColorEdit::SetFontColor(TColor c) {
    if (c == fontColor_)
        return;
    fontColor_ = c;
    ApplyPalette();
}

void TColorEdit::SetMarked(bool marked, const QString& why) {
    if (marked == marked_ && (!marked || toolTip() == why))
        return;
    marked_ = marked;
    setToolTip(marked ? why : QString());
    update();
}

void TColorEdit::ApplyPalette() {
    QPalette p = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, ToQColor(color_));
        p.setColor(group, QPalette::Text, ToQColor(fontColor_));
    }
    setPalette(p);
}

namespace {

// The character a key press types, as the keyboard would deliver it: keys
// that type nothing give none (Delete included), and a letter with Ctrl
// types its control code.
bool TypedCharacters(const QKeyEvent& event, QString& typed) {
    typed = event.text();
    if (typed.isEmpty() || event.key() == Qt::Key_Delete)
        return false;
    if ((event.modifiers() & Qt::ControlModifier) && typed.size() == 1) {
        const char16_t c = typed[0].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            typed = QString(QChar(static_cast<char16_t>(c & 0x1F)));
    }
    return true;
}

}  // namespace

void TColorEdit::keyPressEvent(QKeyEvent* event) {
    QString typed;
    if (!OnKeyPress || !TypedCharacters(*event, typed)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QString passed;
    for (QChar ch : typed) {
        char16_t key = ch.unicode();
        OnKeyPress(key);
        if (key != 0)
            passed += QChar(key);
    }
    if (passed.isEmpty()) {
        event->accept();
        return;
    }
    // Code 8 is Backspace however it was typed (Backspace, Ctrl+H, a
    // keyboard that sends the code alone): the field deletes a character.
    const bool backspace = passed.size() == 1 && passed[0] == QChar(8);
    if (passed == event->text() && (!backspace || event->key() == Qt::Key_Backspace)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // A character the filter replaced or a control code it let through:
    // the field sees that character alone.
    QKeyEvent replaced(event->type(), backspace ? int(Qt::Key_Backspace) : 0, Qt::NoModifier, passed,
                       event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QLineEdit::keyPressEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

void TColorEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    // The style's frame leaves too little room for three digits in a
    // 25-pixel field; a one-pixel sunken edge is drawn instead.
    QPainter painter(this);
    const QRect r = rect();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    if (!marked_)
        return;
    painter.setPen(QPen(Qt::red, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// ---- TSelectorButton -----------------------------------------------------

void TSelectorButton::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown();
    QRadioButton::mousePressEvent(event);
}

// ---- TImageView ----------------------------------------------------------

namespace {

// Where in its window a mouse event given to `widget` happened, exactly.
// Qt hands a widget the pointer's position rounded to whole pixels (on a
// screen scaled by 2, half a picture pixel) and keeps the exact one only as
// the position in the window. An event sent to the widget itself, not
// through its window (by another widget, or a test), carries its own
// position as both: nothing then.
std::optional<QPointF> ExactWindowPosition(const QWidget& widget, const QMouseEvent& event) {
    const QPointF rounded = widget.mapTo(widget.window(), event.position());
    const QPointF scene = event.scenePosition();
    constexpr qreal kRounding = 0.5 + 1e-6;
    if (std::abs(scene.x() - rounded.x()) <= kRounding && std::abs(scene.y() - rounded.y()) <= kRounding)
        return scene;
    return std::nullopt;
}

// Qt gives a mouse event to the widget under the pointer's position rounded
// to whole pixels. On a scaled screen the last device pixels along a view's
// right and bottom edges round to just past the view, so their events go
// to whatever lies behind it. This filter, one for the application, hands
// such a press or move to the view whose picture pixel is drawn under the
// pointer, and, while a button pressed there is held, the moves that follow
// (Qt sends those to the widget that got the press).
class TViewEdgeFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonRelease) {
            if (static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton)
                held_ = nullptr;
            return false;
        }
        // A handed-on event the view leaves unaccepted comes back here on
        // its way to the view's parents: it goes there.
        if ((type != QEvent::MouseButtonPress && type != QEvent::MouseMove) || handing_ || !receiver->isWidgetType() ||
            qobject_cast<TImageView*>(receiver) != nullptr)
            return false;
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        const QWidget& widget = *static_cast<QWidget*>(receiver);
        const std::optional<QPointF> inWindow = ExactWindowPosition(widget, *mouse);
        if (!inWindow)
            return false;
        QWidget* window = widget.window();
        TImageView* view = held_;
        if (view == nullptr)
            view = ViewUnder(window, *inWindow);
        if (view == nullptr || view->window() != window)
            return false;
        if (type == QEvent::MouseButtonPress)
            held_ = view;
        QMouseEvent handed(type, view->mapFrom(window, *inWindow), *inWindow,
                           mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                           mouse->pointingDevice());
        handing_ = true;
        QCoreApplication::sendEvent(view, &handed);
        handing_ = false;
        return true;
    }

private:
    // The view of `window` that draws one of its picture's shown pixels at
    // `inWindow`, if any.
    static TImageView* ViewUnder(QWidget* window, QPointF inWindow) {
        for (TImageView* view : window->findChildren<TImageView*>()) {
            const QPoint at = view->PixelAt(inWindow);
            if (view->isVisible() && at.x() < view->Picture().Width() && at.y() < view->Picture().Height() &&
                view->ShownRect().contains(at))
                return view;
        }
        return nullptr;
    }

    QPointer<TImageView> held_;
    bool handing_ = false;
};

}  // namespace

TImageView::TImageView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    static QPointer<TViewEdgeFilter> filter;
    if (filter == nullptr && QCoreApplication::instance() != nullptr) {
        filter = new TViewEdgeFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
}

void TImageView::SetPicture(TBitmap picture) {
    picture_ = std::move(picture);
    PictureChanged();
}

void TImageView::PictureChanged() {
    const QSize size(picture_.Width(), picture_.Height());
    if (size != this->size())
        resize(size);
    update();
}

void TImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // On a screen scaled by a fraction each picture pixel still shows in
    // its own colour: no smoothing between neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect exposed = event->rect() & QRect(0, 0, picture_.Width(), picture_.Height());
    if (exposed.isEmpty())
        return;
    const TPixelFormat format = picture_.PixelFormat();
    // Only the exposed rows and columns are wrapped, so painting costs the
    // area shown, whatever the picture's size.
    if (format == TPixelFormat::pf24bit || format == TPixelFormat::pf32bit) {
        const int bytesPerPixel = format == TPixelFormat::pf24bit ? 3 : 4;
        const uchar* first = picture_.ConstScanLine(exposed.top()) +
                             static_cast<std::size_t>(exposed.left()) * static_cast<std::size_t>(bytesPerPixel);
        const QImage rows(first, exposed.width(), exposed.height(), static_cast<qsizetype>(picture_.Stride()),
                          format == TPixelFormat::pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32);
        painter.drawImage(exposed.topLeft(), rows);
    } else {
        const std::uint32_t* pixels = picture_.DisplayPixels();
        const std::size_t stride = static_cast<std::size_t>(picture_.Width()) * 4;
        const uchar* first = reinterpret_cast<const uchar*>(pixels) + static_cast<std::size_t>(exposed.top()) * stride +
                             static_cast<std::size_t>(exposed.left()) * 4;
        const QImage rows(first, exposed.width(), exposed.height(), static_cast<qsizetype>(stride),
                          QImage::Format_RGB32);
        painter.drawImage(exposed.topLeft(), rows);
    }
}

QPoint TImageView::PixelAt(QPointF inWindow) const {
    // On a scaled screen a picture pixel is drawn as a block of device
    // pixels, each showing the picture pixel its centre falls in (nearest
    // neighbour). The pointer is on one device pixel, counted from the
    // window's origin, where the device pixel grid starts; the picture pixel
    // under it is the one that device pixel shows. Rounding the position
    // instead would pick a neighbour for most of the block.
    const qreal ratio = devicePixelRatioF();
    const QPointF origin = mapTo(window(), QPointF(0, 0));
    // Positions are exact multiples of 1 / ratio, up to rounding error. A
    // device pixel whose centre lies exactly on the edge between two
    // picture pixels shows the first (Qt's painting rounds that way).
    constexpr qreal kSlack = 1e-6;
    auto pixel = [ratio](qreal windowPos, qreal viewOrigin) {
        const qreal device = std::floor(windowPos * ratio + kSlack);
        return static_cast<int>(std::ceil((device + 0.5) / ratio - viewOrigin - kSlack) - 1);
    };
    return QPoint(pixel(inWindow.x(), origin.x()), pixel(inWindow.y(), origin.y()));
}

QPointF TImageView::WindowPosition(const QMouseEvent& event) const {
    return ExactWindowPosition(*this, event).value_or(mapTo(window(), event.position()));
}

void TImageView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = PixelAt(WindowPosition(*event));
    emit MouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

QRect TImageView::ShownRect() const {
    QRect shown = rect();
    for (const QWidget* outer = parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        shown &= QRect(mapFrom(outer, QPoint(0, 0)), outer->size());
        if (outer->isWindow())
            break;
    }
    return shown;
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF inWindow = WindowPosition(*event);
    const QPoint at = PixelAt(inWindow);
    if (ShownRect().contains(at) || (event->buttons() & Qt::LeftButton)) {
        emit MouseMove(event->modifiers(), at.x(), at.y());
        return;
    }
    // Qt keeps sending moves to the view a button was pressed on while it
    // is held, also over the part of a big picture its scroll box hides and
    // over the other view; only the left button holds the mouse for the
    // view. Over the shown part of another view, the move is that view's.
    if (event->buttons() == Qt::NoButton)
        return;
    for (TImageView* other : window()->findChildren<TImageView*>()) {
        if (other == this || !other->isVisible())
            continue;
        const QPoint there = other->PixelAt(inWindow);
        if (other->ShownRect().contains(there)) {
            emit other->MouseMove(event->modifiers(), there.x(), there.y());
            return;
        }
    }
}

void TImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view sits in a scroll box's content widget, whose size sets the
    // scroll range: it reaches to the view's right and bottom edges.
    if (QWidget* content = parentWidget(); content && !content->isWindow())
        content->resize(geometry().right() + 1, geometry().bottom() + 1);
}
