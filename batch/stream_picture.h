#pragma once

#include <string>

#include "batch/picture_input.h"
#include "batch/recolour_picture.h"

// Recolours the pixels of a WholeBytes or Masked picture into `output`
// without holding the picture in memory: the pixel rows pass through one
// small buffer, so the picture is copied once on its way, as `cp` would.
// Every byte that is not a colour bit of a changed pixel (headers, masks,
// gaps, row padding, fourth bytes, alpha bits, data after the rows) is
// copied as it stands, so the result keeps the file's own header and row
// order.
//
// A Masked picture matches a row's colour when its pixel, read as the
// window reads it (each channel scaled to 0..255), has that colour. A row
// that would give pixels a colour the picture's channels cannot hold
// exactly fails the picture, naming the row and the nearest colour they
// can hold; nothing is written then.
void StreamPixels(const TPictureFile& input, const std::string& output, const TColourMap& map,
                  const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit);
