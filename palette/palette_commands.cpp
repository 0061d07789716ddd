// The palette commands of the main window: save the colour table to a
// palette file, load it from one, reset it to white.

#include <QString>

#include "palette/palette_file.h"
#include "platform/application.h"
#include "ui/Unit1.h"

void TForm1::Button5Click() {
    for (int n = 1; n <= TColorTable::kCells; ++n) SetCellText(n, "255");
    Button10Click();
    AddStatusLine(QStringLiteral(" Палитры сброшены!"));
}

void TForm1::Button6Click() {
    OpenDialog1.Filter = kPaletteFilter;
    if (!OpenDialog1.Execute()) return;
    // Read into a copy first: a file that cannot be read fails here, before
    // any cell has changed. Keys the file lacks do empty their cells.
    TColorTable loaded = Table();
    LoadPalette(OpenDialog1.FileName, loaded);
    for (int n = 1; n <= TColorTable::kCells; ++n) SetCellText(n, loaded.Text(n));
    Button10Click();
    AddStatusLine(QStringLiteral(" Палитра успешно загружена!"));
}

void TForm1::Button7Click() {
    SaveDialog1.Filter = kPaletteFilter;
    if (!SaveDialog1.Execute()) return;
    // The file is written whole or not at all; a failure throws "Unable to
    // write to <name>" and adds no status line.
    const std::vector<std::string> warnings = SavePalette(PaletteSaveName(SaveDialog1.FileName), Table());
    AddStatusLine(QStringLiteral(" Палитра сохранена!"));
    TApplication::ShowWarnings(warnings);
}
