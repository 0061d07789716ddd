// Picking colours from the two views and the magnifier that follows the
// mouse over them.

#include "ui/picking.h"

#include <cstdint>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "ui/Unit1.h"

QImage MagnifierSample(const TBitmap& picture, int left, int top, int width, int height, TColor outside) {
    QImage sample(width, height, QImage::Format_RGB32);
    const QRgb background = ToQColor(outside).rgb();
    for (int row = 0; row < height; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(sample.scanLine(row));
        const long long y = static_cast<long long>(top) + row;
        for (int column = 0; column < width; ++column) {
            const long long x = static_cast<long long>(left) + column;
            if (x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height()) {
                line[column] = background;
                continue;
            }
            const TColor c = picture.Pixel(static_cast<int>(x), static_cast<int>(y));
            line[column] = qRgb(RedOf(c), GreenOf(c), BlueOf(c));
        }
    }
    return sample;
}

void ShowMagnifierSample(TForm1& form, const TImageView& view, int left, int top) {
    const TMagnifierGeometry& g = form.MagnifierGeometry;
    form.Panel1->SetSample(
        MagnifierSample(view.Picture(), left, top, g.SampleWidth, g.SampleHeight, SysColor(TSysColor::BtnFace)));
}

namespace {

// Shifted as an unsigned 32-bit value: the remainder is dropped.
int Half(int value) { return static_cast<int>(static_cast<std::uint32_t>(value) >> 1); }

void MagnifyAround(TForm1& form, const TImageView& view, int x, int y) {
    const TMagnifierGeometry& g = form.MagnifierGeometry;
    // Not clamped: near an edge the sample reaches past the picture.
    ShowMagnifierSample(form, view, x - g.HalfSampleWidth, y - g.HalfSampleHeight);
    form.Image3->SetFillColor(clWindowText);
    form.Image3->Fill();
}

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

void TForm1::ComputeMagnifierGeometry() {
    // The panel has no border frame: its client rectangle is its whole area.
    const QRect client = Panel1->rect();
    MagnifierGeometry.PanelWidth = client.width();
    MagnifierGeometry.PanelHeight = client.height();
    MagnifierGeometry.SampleWidth = MagnifierGeometry.PanelWidth / 8;
    MagnifierGeometry.SampleHeight = MagnifierGeometry.PanelHeight / 8;
    MagnifierGeometry.HalfSampleWidth = Half(MagnifierGeometry.SampleWidth);
    MagnifierGeometry.HalfSampleHeight = Half(MagnifierGeometry.SampleHeight);
}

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
