#pragma once

#include <string>
#include <vector>

#include "platform/bitmap.h"

// What the picture commands do that needs no window: which names open, the
// name a picture is saved under, and the pacing between recolouring passes
// (recolour_pacing.h).

// The file dialogs' filter for pictures: one file type, "*.bmp".
inline constexpr const char* kPictureFilter = "Изображение bmp (.bmp)|*.bmp|";

// Reads the picture file `name`. The kind of picture is chosen by the name's
// extension, letter case ignored ("a.BMP" opens as a bitmap). Only bitmaps
// open: icons (.ico), metafiles (.wmf, .emf) and names with any other or no
// extension are refused before the file is touched. Throws Exception naming
// the file and the cause.
TBitmap LoadPictureFile(const std::string& name);

// The name a picture chosen as `name` is saved under: `name` itself when it
// ends in exactly ".bmp" (letter case significant), otherwise `name` with
// ".bmp" appended ("a.BMP" -> "a.BMP.bmp", "a.png" -> "a.png.bmp").
std::string PictureSaveName(const std::string& name);

// Writes `picture` in its own format under PictureSaveName(name),
// atomically: on failure an existing file is left as it was. Returns the
// name written; `warnings`, when given, gets what of an existing file's
// attributes could not be kept.
std::string SavePictureFile(const TBitmap& picture, const std::string& name,
                            std::vector<std::string>* warnings = nullptr);
