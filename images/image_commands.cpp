// The picture commands of the main window: open, save, reload, and the
// change and restore commands that recolour the working view.

#include "images/image_commands.h"

#include <QPointer>
#include <QPushButton>

#include <utility>

#include "core/recolour.h"
#include "images/image_files.h"
#include "images/recolour_pacing.h"
#include "images/row_results.h"
#include "platform/application.h"
#include "ui/Unit1.h"
#include "ui/magnifier.h"

namespace {

TRecolourHooks& Hooks() {
    static TRecolourHooks hooks;
    return hooks;
}

// Thrown out of a pair step when the window was closed (or destroyed)
// while pending messages were handled; ends the command at once, quietly.
struct TWindowClosed {};

// Tells each row selector, in its tool tip, what the command did to its row,
// on whatever way the command ends: the rows a failure stopped it before
// are told so too.
class TRowResultTips {
public:
    TRowResultTips(TForm1& form, TRecolourKind kind) : window_(&form), kind_(kind) {}
    TRowResultTips(const TRowResultTips&) = delete;
    TRowResultTips& operator=(const TRowResultTips&) = delete;
    ~TRowResultTips() {
        if (!window_)
            return;
        try {
            const TRowResultTexts texts = RowResultTexts(kind_, counts);
            for (int row = 1; row <= TColorTable::kRows; ++row)
                window_->RadioButton[row]->setToolTip(QString::fromStdString(texts[row - 1]));
        } catch (...) {
            // Out of memory for a few lines of text: the tips keep what they had.
        }
    }

    TPassCounts counts;

private:
    QPointer<TForm1> window_;
    TRecolourKind kind_;
};

void RunRecolourCommand(TForm1& form, TRecolourKind kind) {
    // Restores the cursor on every way out, failures included, before the
    // failure box shows.
    const TBusyCursor busy;
    TRowResultTips tips(form, kind);

    // Converts every target text before any pixel changes.
    form.RefreshTargetSwatches();

    const QPointer<TForm1> window(&form);
    const bool wasShown = form.isVisible();
    TPairPacing pacing;
    pacing.pause = [](int ms) {
        if (Hooks().pause)
            Hooks().pause(ms);
        else
            Pause(ms);
    };
    pacing.processMessages = [&window, wasShown] {
        // Any handler may run here, this command included; the table and
        // the working picture are read anew by the next pass.
        ProcessMessages();
        if (!window || (wasShown && !window->isVisible()))
            throw TWindowClosed{};
    };
    pacing.repaint = [&form] {
        if (Hooks().repaint)
            Hooks().repaint(*form.Image2);
        else
            form.Image2->repaint();
    };
    // The sequence asks for the picture once per pass, just before it.
    int nextRow = 1;
    const TCurrentBitmap workingPicture = [&form, &nextRow]() -> TPixelRows& {
        if (Hooks().passStarting)
            Hooks().passStarting(nextRow);
        ++nextRow;
        return form.Image2->Picture();
    };

    try {
        if (kind == TRecolourKind::Change)
            ChangePalette(form.Table(), workingPicture, MakePairStep(kind, std::move(pacing)), &tips.counts);
        else
            RestorePalette(form.Table(), workingPicture, MakePairStep(kind, std::move(pacing)), &tips.counts);
    } catch (const TWindowClosed&) {
        return;
    }

    form.AddStatusLine(kind == TRecolourKind::Change ? QStringLiteral(" Палитра изображения изменена.")
                                                     : QStringLiteral(" Возвращена начальная палитра."));
    Beep();
    // The picture's own top-left corner, whatever part the scroll box
    // shows; the marker stays as it is.
    ShowMagnifierSample(form, *form.Image2, 0, 0);
}

}  // namespace

TRecolourHooks SetRecolourHooks(TRecolourHooks hooks) { return std::exchange(Hooks(), std::move(hooks)); }

void TForm1::Button1Click() {
    OpenDialog1.Filter = kPictureFilter;
    if (!OpenDialog1.Execute())
        return;
    const std::string name = OpenDialog1.FileName;
    // Two separate reads: the views never share pixels after an open. A
    // view takes its picture only when its read succeeded.
    Image1->SetPicture(LoadPictureFile(name));
    ClearRowResults();
    Image2->SetPicture(LoadPictureFile(name));
    AddStatusLine(QStringLiteral(" Изображение загружено."));
    for (QPushButton* button : {Button2, Button3, Button4, Button8})
        button->setEnabled(true);
}

void TForm1::Button2Click() { RunRecolourCommand(*this, TRecolourKind::Change); }

void TForm1::Button3Click() { RunRecolourCommand(*this, TRecolourKind::Restore); }

void TForm1::Button4Click() {
    SaveDialog1.Filter = kPictureFilter;
    if (!SaveDialog1.Execute())
        return;
    std::vector<std::string> warnings;
    SavePictureFile(Image2->Picture(), SaveDialog1.FileName, &warnings);
    AddStatusLine(QStringLiteral(" Файл сохранён."));
    // Saved all the same; the log keeps its one fixed line, the box tells
    // what of the old file was not kept.
    TApplication::ShowWarnings(warnings);
}

void TForm1::Button8Click() {
    // The copy shares the source picture's pixels until the first pass
    // writes into it.
    Image2->SetPicture(Image1->Picture());
    ClearRowResults();
    AddStatusLine(QStringLiteral(" Изображение перезагружено."));
}
