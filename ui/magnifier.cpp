// The magnifier panel, its marker, and what a mouse move over a view
// shows in them.

#include "ui/magnifier.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstdint>
#include <utility>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "ui/Unit1.h"

// ---- TMagnifierPanel -----------------------------------------------------

TMagnifierPanel::TMagnifierPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
}

void TMagnifierPanel::SetSample(QImage sample) {
    sample_ = std::move(sample);
    update();
}

void TMagnifierPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (sample_.isNull())
        return;
    QPainter painter(this);
    // The sample is the panel's size divided by kMagnification, so
    // stretching it over the panel enlarges it that many times. No
    // smoothing: each sample pixel becomes a block of 8 or 9 pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), sample_);
}

// ---- TMarker -------------------------------------------------------------

TMarker::TMarker(QWidget* parent) : QWidget(parent) {}

void TMarker::Fill() {
    const TColor shown = ColorToRGB(fillColor_);
    if (picture_ == shown)
        return;
    picture_ = shown;
    update();
}

void TMarker::paintEvent(QPaintEvent*) {
    if (!picture_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(*picture_));
}

// ---- Geometry and samples -------------------------------------------------

namespace {

// Shifted as an unsigned 32-bit value: the remainder is dropped.
int Half(int value) { return static_cast<int>(static_cast<std::uint32_t>(value) >> 1); }

}  // namespace

void TForm1::ComputeMagnifierGeometry() {
    // The panel has no border frame: its client rectangle is its whole area.
    const QRect client = Panel1->rect();
    MagnifierGeometry.PanelWidth = client.width();
    MagnifierGeometry.PanelHeight = client.height();
    MagnifierGeometry.SampleWidth = MagnifierGeometry.PanelWidth / kMagnification;
    MagnifierGeometry.SampleHeight = MagnifierGeometry.PanelHeight / kMagnification;
    MagnifierGeometry.HalfSampleWidth = Half(MagnifierGeometry.SampleWidth);
    MagnifierGeometry.HalfSampleHeight = Half(MagnifierGeometry.SampleHeight);
}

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

void MagnifyAround(TForm1& form, const TImageView& view, int x, int y) {
    const TMagnifierGeometry& g = form.MagnifierGeometry;
    ShowMagnifierSample(form, view, x - g.HalfSampleWidth, y - g.HalfSampleHeight);
    form.Image3->SetFillColor(clWindowText);
    form.Image3->Fill();
}
