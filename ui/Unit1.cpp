/*
 * Main-window start-up, the status log, the one-window toggle and the setters that keep the colour
 * table and its sixty fields in step. The constructor builds the controls, wires them, sets the
 * tab order and starts the timer; FormCreate must then run once before the window is shown. Each
 * write to table_ goes through SetCellText, SetRowColor or StoreFieldText. Each compares the old
 * text with the new and clears that row's result tip when they differ. settingCell_ stops the
 * field's textChanged from writing a shown cell back.
 */
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <utility>

#include "platform/ansi_text.h"
#include "platform/application.h"
#include "ui/layout.h"
#include "ui/status_time.h"

TForm1::TForm1() {
    CreateControls();
    ConnectHandlers();
    SetTabOrder();
    // The timer is started here, before FormCreate, but its ticks are only delivered once the
    // application's event loop runs.
    Timer1->start();
}

TForm1::~TForm1() {
    Timer1->stop();
}

void TForm1::FormCreate() {
    // The marker is put back at its stored place inside the magnifier panel before the magnifier
    // geometry is computed from the controls.
    const TControlPlace& marker = StoredPlace("Image3");
    Image3->setGeometry(marker.left, marker.top, marker.width, marker.height);

    const TColor face = SysColor(TSysColor::BtnFace);
    for (TImageView* view : {Image1, Image2}) {
        // Each view gets a blank 24-bit surface of its own current size, filled with the button
        // face colour, so it shows no picture until one is opened.
        TBitmap surface(view->width(), view->height(), TPixelFormat::pf24bit);
        surface.Fill(face);
        view->SetPicture(std::move(surface));
    }

    ComputeMagnifierGeometry();

    Memo1->setPlainText(TimeOfDayText(QTime::currentTime(), QLocale()) + QStringLiteral(" Программа запущена!"));

    // This paints every swatch from the table's starting texts; called directly it is not guarded,
    // so an EConvertError here escapes FormCreate.
    Button10Click();
}

void TForm1::AddStatusLine(const QString& message) {
    QTextCursor cursor(Memo1->document());
    // New lines go above the old ones, and scrolling to 0 keeps the newest one visible in a memo
    // that has no scroll bars.
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(TimeOfDayText(QTime::currentTime(), QLocale()) + message + QLatin1Char('\n'));
    Memo1->verticalScrollBar()->setValue(0);
}

// Inserted lines end with '\n' while the start-up line set by FormCreate does not, so the last
// element is that start-up line.
QStringList TForm1::StatusLines() const { return Memo1->toPlainText().split(QLatin1Char('\n')); }

// With one-window mode on, the working view's box takes the source view's
// place too: it moves up to ScrollBox1's top and grows by ScrollBox1's
// height, relative to its current height.
void TForm1::CheckBox1Click() {
    const TControlPlace& upper = StoredPlace("ScrollBox1");
    if (!CheckBox1->isChecked()) {
        ScrollBox1->show();
        Image1->show();
        ScrollBox2->move(ScrollBox2->x(), StoredPlace("ScrollBox2").top);
        // The height changes relative to the current one, so unchecking undoes exactly what
        // checking added, provided the two calls alternate.
        ScrollBox2->resize(ScrollBox2->width(), ScrollBox2->height() - upper.height);
    } else {
        ScrollBox1->hide();
        Image1->hide();
        ScrollBox2->move(ScrollBox2->x(), upper.top);
        ScrollBox2->resize(ScrollBox2->width(), ScrollBox2->height() + upper.height);
    }
}

namespace {

// The row whose colour cell n holds a channel of (see TColorTable).
int RowOfCell(int n) { return (n - 1) % TColorTable::kRows + 1; }

}  // namespace

void TForm1::ClearRowResult(int row) { RadioButton[row]->setToolTip(QString()); }

void TForm1::ClearRowResults() {
    for (int row = 1; row <= TColorTable::kRows; ++row) ClearRowResult(row);
}

void TForm1::SetCellText(int n, const std::string& text) {
    // RowOfCell maps a cell to its row; with ten rows, as RadioButton[1..10] has, cell 37 gives
    // (36 % 10) + 1 = 7.
    if (table_.Text(n) != text)
        ClearRowResult(RowOfCell(n));
    table_.SetText(n, text);
    // The cell keeps its bytes: showing them must not write them back.
    settingCell_ = true;
    // setText emits textChanged at once, which runs StoreFieldText; the flag makes that call
    // return without touching the cell.
    Edit[n]->setText(AnsiToText(text));
    settingCell_ = false;
}

void TForm1::SetSourceColor(int row, TColor c) { SetRowColor(row, TSide::Source, c); }

void TForm1::SetTargetColor(int row, TColor c) { SetRowColor(row, TSide::Target, c); }

void TForm1::SetRowColor(int row, TSide side, TColor c) {
    // A copy of the whole table is kept so that each of the row's three channel texts can be
    // compared before and after.
    const TColorTable before = table_;
    table_.SetRowColor(row, side, c);
    for (TChannel channel : {TChannel::Red, TChannel::Green, TChannel::Blue}) {
        const int n = TColorTable::CellNumber(row, side, channel);
        if (table_.Text(n) != before.Text(n))
            ClearRowResult(row);
        Edit[n]->setText(AnsiToText(table_.Text(n)));
    }
}

void TForm1::StoreFieldText(int n) {
    if (settingCell_)
        return;
    std::string text = TextToAnsi(Edit[n]->text(), table_.Text(n));
    // The row's result tip is cleared only when the converted text really differs from the stored
    // one, so retyping the same digits keeps it.
    if (text != table_.Text(n))
        ClearRowResult(RowOfCell(n));
    table_.SetText(n, std::move(text));
}
