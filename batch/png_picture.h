#pragma once

#include <string>

#include "batch/recolour_picture.h"
#include "platform/png_file.h"

// Recolours a PNG file. The result has the picture's colour type, bit
// depth and interlace method, and every chunk in its place.
//
// Indexed pictures (1, 2, 4, 8 bits): the PLTE entries a pixel can name
// are passed through the map, and only the PLTE chunk's changed entries
// and its CRC differ from the file read; every other byte is copied as it
// stands, by the kernel where it can. The pixels are counted per entry
// (the IDAT data inflated once) only when counts are wanted, or, with
// options.changeWanted, to learn whether a changed entry is named at all;
// otherwise the pixel data is never read by this process. Pixels whose
// index names no entry are left as they are and counted in
// outcome.pastTable.
//
// Throws Exception naming the file when it cannot be read, recoloured or
// written; the output is then left as it was.
void RecolourPng(const TPngFile& input, const std::string& output, const TColourMap& map,
                 const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit);
