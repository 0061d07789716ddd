#pragma once

#include <string>
#include <vector>

#include "core/colour_table.h"

class TIniFile;

// A palette file keeps the sixty texts of a colour table as keys "1".."60"
// of section "Color" of an INI file, each text exactly as the cell holds it.
inline constexpr const char* kPaletteExtension = ".palbmp";
inline constexpr const char* kPaletteSection = "Color";
// The file dialogs' filter for palette files.
inline constexpr const char* kPaletteFilter = "Файл палитры (.palbmp)|*.palbmp|";

// The name a palette is saved under: the chosen name, with ".palbmp"
// appended unless its extension is exactly ".palbmp".
std::string PaletteSaveName(const std::string& chosen);

// Sets keys 1..60 of section "Color" to the texts of cells 1..60, in that
// order; they reach the disk at ini.UpdateFile().
void WritePalette(TIniFile& ini, const TColorTable& table);

// Sets cells 1..60 to the values of keys 1..60; a missing key (or section,
// or file) empties its cell.
void ReadPalette(const TIniFile& ini, TColorTable& table);

// Writes the table into the file fileName, keeping everything else the file
// holds. Throws Exception "Unable to write to <fileName>" and leaves the
// file as it was when it cannot be written. Returns what of an existing
// file's attributes could not be kept.
std::vector<std::string> SavePalette(const std::string& fileName, const TColorTable& table);

// Reads the table from the file fileName. A file that is missing or cannot
// be read (no permission, a folder) throws Exception "Cannot read
// <fileName>: <cause>" and leaves the table untouched.
void LoadPalette(const std::string& fileName, TColorTable& table);
