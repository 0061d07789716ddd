#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include <functional>

#include "core/colour.h"
#include "platform/bitmap.h"

// The window's own kinds of controls. Each keeps the state the window reads
// back (a field's colours, a view's picture) and repaints only when that
// state really changes. The magnifier's panel and marker are in
// ui/magnifier.h.

// A colour table field: a one-line text field whose background is its
// row's swatch and whose text colour is set by the timer.
class TColorEdit : public QLineEdit {
    Q_OBJECT
public:
    TColorEdit(QWidget* parent, TColor background, TColor text);

    TColor Color() const { return color_; }
    // Setting the colour the field already has does nothing (no repaint).
    void SetColor(TColor c);
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor c);

    // A red frame and a tool tip telling why the text is not a number.
    bool Marked() const { return marked_; }
    void SetMarked(bool marked, const QString& why = {});

    // Sees every typed character before the field does; setting it to 0
    // drops it. Keys that type nothing (Delete, arrows, Home, End) and text
    // set by the program or pasted do not come here.
    std::function<void(char16_t& key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyPalette();
    TColor color_;
    TColor fontColor_;
    bool marked_ = false;
};

// A row selector: a radio button that reports every mouse press (any
// button) before the button reacts to it.
class TSelectorButton : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
    std::function<void()> OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A picture view: shows its TBitmap unscaled from the top-left corner and
// is always exactly the picture's size. Mouse positions are reported in
// picture pixels (PixelAt), from the pointer's exact place in the window.
// A press or move over the last device pixels of the view's right or
// bottom edge, which Qt gives to the widget behind it, is handed to the
// view. A move with the right or middle button held that Qt gives this
// view while the pointer is over the other view is reported by that view.
class TImageView : public QWidget {
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent);

    const TBitmap& Picture() const { return picture_; }
    // Writable access for recolouring in place; call PictureChanged()
    // afterwards.
    TBitmap& Picture() { return picture_; }
    void SetPicture(TBitmap picture);
    // The view takes the picture's size and repaints later.
    void PictureChanged();
    // The part of the view its scroll box shows, in view coordinates.
    QRect ShownRect() const;
    // The picture pixel a pointer at `inWindow` (coordinates in the view's
    // window, in device-independent pixels, fractions kept) is over: at
    // any screen scale, every device pixel of a picture pixel's drawn
    // block gives that pixel. May lie outside the picture.
    QPoint PixelAt(QPointF inWindow) const;

signals:
    // Any button; with the left button held, moves keep coming from outside
    // the shown part of the view, with positions that may lie beyond the
    // picture.
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseMove(Qt::KeyboardModifiers shift, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where in the window a mouse event of this view happened, exactly.
    QPointF WindowPosition(const QMouseEvent& event) const;

    TBitmap picture_;
};
