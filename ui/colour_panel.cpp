// The colour table panel: the fields' key filter, the row selectors, the
// "->" buttons, the swatch refresh and the timer.

#include <QPushButton>
#include <QTimer>

#include "core/errors.h"
#include "platform/ansi_text.h"
#include "platform/application.h"
#include "ui/Unit1.h"

namespace {

constexpr TChannel kChannels[] = {TChannel::Red, TChannel::Green, TChannel::Blue};

// The row colour of `side` read for one field: the failing read names the
// text, so the field where a refresh stopped is the first of the row's
// three cells whose text is not a number.
int FirstFailingCell(const TColorTable& table, int row, TSide side) {
    for (TChannel channel : kChannels) {
        const int n = TColorTable::CellNumber(row, side, channel);
        std::int32_t value = 0;
        if (!TryStrToInt(table.Text(n), value))
            return n;
    }
    return 0;
}

}  // namespace

void TForm1::EditKeyPress(int, char16_t& key) {
    if (key == 8 || (key >= u'0' && key <= u'9'))
        return;
    key = 0;
}

void TForm1::RadioButtonMouseDown(int n) {
    if (!RadioButton[n]->isChecked())
        return;
    for (int other = 1; other <= TColorTable::kRows; ++other)
        if (other != n)
            RadioButton[other]->setChecked(false);
}

void TForm1::BitBtnClick(int n) {
    const int red = TColorTable::CellNumber(n, TSide::Target, TChannel::Red);
    const int green = TColorTable::CellNumber(n, TSide::Target, TChannel::Green);
    const int blue = TColorTable::CellNumber(n, TSide::Target, TChannel::Blue);
    if (ColorDialog1.Execute()) {
        Edit[red]->SetColor(ColorDialog1.Color);
        Edit[green]->SetColor(ColorDialog1.Color);
        Edit[blue]->SetColor(ColorDialog1.Color);
    }
    // Confirmed or not, the texts are rewritten from the backgrounds.
    SetCellText(red, std::to_string(RedOf(Edit[red]->Color())));
    SetCellText(green, std::to_string(GreenOf(Edit[green]->Color())));
    SetCellText(blue, std::to_string(BlueOf(Edit[blue]->Color())));
}

void TForm1::RefreshSourceSwatches() {
    for (int row = 1; row <= TColorTable::kRows; ++row)
        for (TChannel channel : kChannels)
            Edit[TColorTable::CellNumber(row, TSide::Source, channel)]->SetColor(table_.SourceColor(row));
}

void TForm1::RefreshTargetSwatches() {
    for (int row = 1; row <= TColorTable::kRows; ++row)
        for (TChannel channel : kChannels)
            Edit[TColorTable::CellNumber(row, TSide::Target, channel)]->SetColor(table_.TargetColor(row));
}

void TForm1::Button10Click() {
    RefreshSourceSwatches();
    RefreshTargetSwatches();
}

void TForm1::Button9Click() {
    Button10Click();
    AddStatusLine(QStringLiteral(" Палитра обновлена."));
}

void TForm1::Timer1Timer() {
    Image3->SetFillColor(Image3->FillColor() == 0 ? 0xFFFFFF : 0);
    Image3->Fill();

    for (int n = 1; n <= TColorTable::kCells; ++n)
        Edit[n]->SetFontColor(ContrastColor(Edit[n]->Color()));

    // A text that is not a number (say, a field emptied to type a new
    // value) would fail every 300 ms: the tick marks that field instead of
    // opening a message box, and the mark goes once its text converts.
    try {
        Button10Click();
    } catch (const EConvertError& failure) {
        MarkFailingField(failure.what());
        return;
    }
    ClearFieldMarks();
}

void TForm1::MarkFailingField(const char* message) {
    int failing = 0;
    for (TSide side : {TSide::Source, TSide::Target}) {
        for (int row = 1; row <= TColorTable::kRows && failing == 0; ++row)
            failing = FirstFailingCell(table_, row, side);
        if (failing != 0)
            break;
    }
    for (int n = 1; n <= TColorTable::kCells; ++n) {
        std::int32_t value = 0;
        if (n == failing)
            Edit[n]->SetMarked(true, FailureBoxText(AnsiToText(message)));
        else if (Edit[n]->Marked() && TryStrToInt(table_.Text(n), value))
            Edit[n]->SetMarked(false);
    }
}

void TForm1::ClearFieldMarks() {
    for (int n = 1; n <= TColorTable::kCells; ++n)
        Edit[n]->SetMarked(false);
}
