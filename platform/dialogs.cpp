#include "platform/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <utility>

namespace {

TFileDialogAnswerer& FileAnswerer() {
    static TFileDialogAnswerer answerer;
    return answerer;
}

TColorDialogAnswerer& ColorAnswerer() {
    static TColorDialogAnswerer answerer;
    return answerer;
}

// Shows Qt's own file dialog (the same on every desktop, and drivable in a
// bare X server). The name it opens with is the last one chosen.
std::optional<std::string> RunFileDialog(QWidget* owner, const TFileDialogRequest& request) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (request.kind == TFileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
    }
    // The chosen name need not exist: the command reports what it cannot
    // read.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters.split(QStringLiteral(";;")));
    if (!request.fileName.empty()) {
        const QFileInfo last(QString::fromStdString(request.fileName));
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.front().toStdString();
}

bool ExecuteFileDialog(QWidget* owner, TFileDialogKind kind, const std::string& filter, std::string& fileName) {
    const TFileDialogRequest request{kind, QtNameFilters(filter), fileName};
    const std::optional<std::string> chosen =
        FileAnswerer() ? FileAnswerer()(request) : RunFileDialog(owner, request);
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

}  // namespace

TFileDialogAnswerer SetFileDialogAnswerer(TFileDialogAnswerer answerer) {
    return std::exchange(FileAnswerer(), std::move(answerer));
}

TColorDialogAnswerer SetColorDialogAnswerer(TColorDialogAnswerer answerer) {
    return std::exchange(ColorAnswerer(), std::move(answerer));
}

QString QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Pairs of description and patterns; a lone trailing piece (the text
    // after the closing separator) adds nothing.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        if (description.isEmpty() && patterns.isEmpty())
            continue;
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

bool TOpenDialog::Execute() { return ExecuteFileDialog(owner_, TFileDialogKind::Open, Filter, FileName); }

bool TSaveDialog::Execute() { return ExecuteFileDialog(owner_, TFileDialogKind::Save, Filter, FileName); }

bool TColorDialog::Execute() {
    std::optional<TColor> chosen;
    if (ColorAnswerer()) {
        chosen = ColorAnswerer()(Color);
    } else {
        QColorDialog dialog(QColor(RedOf(Color), GreenOf(Color), BlueOf(Color)), owner_);
        if (dialog.exec() == QDialog::Accepted)
            chosen = PackColor(dialog.selectedColor().red(), dialog.selectedColor().green(),
                               dialog.selectedColor().blue());
    }
    if (!chosen)
        return false;
    Color = *chosen & 0xFFFFFFu;
    return true;
}
