#pragma once

#include <QFrame>
#include <QImage>
#include <QWidget>

#include <optional>

#include "core/colour.h"

class TBitmap;
class TForm1;
class TImageView;

// The magnifier: the panel Panel1 shows the pixels around the mouse
// enlarged, with the marker Image3 over the pixel under it.

// How many times the panel enlarges its sample: the sample is the panel's
// size divided by this, and the panel stretches it back over its whole
// client area.
constexpr int kMagnification = 8;

// Six integers computed once at start-up from Panel1's client rectangle
// (TForm1::ComputeMagnifierGeometry).
struct TMagnifierGeometry {
    int PanelWidth = 0;
    int PanelHeight = 0;
    int SampleWidth = 0;   // PanelWidth / kMagnification
    int SampleHeight = 0;  // PanelHeight / kMagnification
    int HalfSampleWidth = 0;
    int HalfSampleHeight = 0;
};

// The magnifier panel (raised bevel). Keeps the last sample it was given
// and paints it stretched over its whole client area with pixel
// replication, also when it repaints for other reasons.
class TMagnifierPanel : public QFrame {
    Q_OBJECT
public:
    explicit TMagnifierPanel(QWidget* parent);
    // `sample` is the sample rectangle's pixels at their own size.
    void SetSample(QImage sample);
    const QImage& Sample() const { return sample_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage sample_;
};

// The magnifier's 8 x 8 marker. Its picture exists from the first fill;
// until then nothing is drawn.
class TMarker : public QWidget {
    Q_OBJECT
public:
    explicit TMarker(QWidget* parent);
    // The colour the next Fill() uses; white at first. It may be a system
    // colour value (clWindowText), kept as such.
    TColor FillColor() const { return fillColor_; }
    void SetFillColor(TColor c) { fillColor_ = c; }
    // Fills the whole picture with the fill colour as it shows (ColorToRGB).
    void Fill();
    // What the picture shows, nothing before the first fill.
    std::optional<TColor> PictureColor() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor fillColor_ = 0xFFFFFF;
    std::optional<TColor> picture_;
};

// The magnifier's sample: the width x height pixels of `picture` whose
// top-left corner is (left, top), at their own size. The rectangle may
// reach past the picture; pixels there get `outside`. Reads only the
// pixels of the rectangle, whatever the picture's size.
QImage MagnifierSample(const TBitmap& picture, int left, int top, int width, int height, TColor outside);

// Puts the sample of `view`'s picture with its top-left corner at
// (left, top) on form.Panel1, the sample's size from the form's magnifier
// geometry, the area outside the picture in the window's background
// colour. The marker is not touched.
void ShowMagnifierSample(TForm1& form, const TImageView& view, int left, int top);

// What a mouse move over `view` at picture pixel (x, y) shows: the sample
// centred on that pixel (not clamped: near an edge it reaches past the
// picture), and the marker painted in the window-text colour.
void MagnifyAround(TForm1& form, const TImageView& view, int x, int y);
