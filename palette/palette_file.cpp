/*
 * Moves the cells of a colour table to and from an INI section keyed by cell number. SavePalette
 * fills a TIniFile opened on the name and leaves the disk write to UpdateFile, whose warnings it
 * returns. LoadPalette checks that the file can be read before it opens it.
 */
#include "palette/palette_file.h"

#include <vector>

#include "platform/file_names.h"
#include "platform/ini_file.h"

namespace {

const std::vector<std::string>& Keys() {
    // Built once, on first use. Index n-1 holds the text of n, so cell n maps to key "n".
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int n = 1; n <= TColorTable::kCells; ++n) k.push_back(std::to_string(n));
        return k;
    }();
    return keys;
}

}  // namespace

std::string PaletteSaveName(const std::string& chosen) {
    return WithExtension(chosen, kPaletteExtension);
}

void WritePalette(TIniFile& ini, const TColorTable& table) {
    for (int n = 1; n <= TColorTable::kCells; ++n)
        ini.WriteString(kPaletteSection, Keys()[n - 1], table.Text(n));
}

void ReadPalette(const TIniFile& ini, TColorTable& table) {
    // One pass over the file for all sixty keys: a huge file is read once.
    auto values = ini.ReadStrings(kPaletteSection, Keys(), "");
    for (int n = 1; n <= TColorTable::kCells; ++n) table.SetText(n, std::move(values[n - 1]));
}

std::vector<std::string> SavePalette(const std::string& fileName, const TColorTable& table) {
    TIniFile ini(fileName);
    WritePalette(ini, table);
    return ini.UpdateFile();
}

void LoadPalette(const std::string& fileName, TColorTable& table) {
    CheckReadable(fileName);
    TIniFile ini(fileName);
    ReadPalette(ini, table);
}
