#pragma once

#include <QImage>

#include "core/colour.h"

class TBitmap;
class TForm1;
class TImageView;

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
