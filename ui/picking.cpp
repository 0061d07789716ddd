// Picking colours from the two views; their mouse moves go to the
// magnifier (ui/magnifier.*).

#include "platform/bitmap.h"
#include "ui/Unit1.h"
#include "ui/magnifier.h"

namespace {

// The pixel's colour into the checked row's source fields.
void Pick(TForm1& form, const TImageView& view, int x, int y) {
    const TBitmap& picture = view.Picture();
    // The view is its picture's size, so a press lies inside it; a press
    // on an empty picture has no pixel to read.
    if (x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height())
        return;
    const TColor c = picture.Pixel(x, y);
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        if (form.RadioButton[row]->isChecked())
            form.SetSourceColor(row, c);
    }
}

}  // namespace

void TForm1::Image1MouseMove(Qt::KeyboardModifiers, int x, int y) { MagnifyAround(*this, *Image1, x, y); }

void TForm1::Image2MouseMove(Qt::KeyboardModifiers, int x, int y) { MagnifyAround(*this, *Image2, x, y); }

// Every button picks; the shift state plays no part.
void TForm1::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { Pick(*this, *Image1, x, y); }

void TForm1::Image2MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    Pick(*this, *Image2, x, y);
    // A pick from the working view shows in the row's fields at once; one
    // from the source view waits for the next timer tick.
    Button10Click();
}
