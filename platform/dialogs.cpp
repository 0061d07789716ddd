#include "platform/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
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

// Qt's own file dialog, keeping its file list's selection to the folder
// shown. As a path is typed into the name field, Qt selects in the list
// each folder the text names on the way ("/home", "/home/me", ...) and
// lets go of it at the next key, but not always: a folder whose entry was
// not read yet when it was selected stays selected unseen and counts once
// read, and a typed ".." selects the folder shown itself. A selected
// folder comes first among the chosen names, so a full name typed for a
// file of the folder shown greyed out "Открыть"/"Сохранить", and Enter
// (or a click) went into the folder instead. Anything selected outside
// the folder shown is let go of as it is selected (the dialog then judges
// the typed name again) and once more at acceptance. The detail view
// shares the list's selection.
class TFileDialog : public QFileDialog {
public:
    explicit TFileDialog(QWidget* owner) : QFileDialog(owner) {
        // The widgets exist only once Qt's own dialog is chosen.
        setOption(QFileDialog::DontUseNativeDialog, true);
        list_ = findChild<QListView*>(QStringLiteral("listView"));
        if (list_ != nullptr && list_->selectionModel() != nullptr)
            connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this] { LetGoOfOtherFolders(); });
    }

protected:
    void accept() override {
        LetGoOfOtherFolders();
        QFileDialog::accept();
    }

private:
    void LetGoOfOtherFolders() {
        if (list_ == nullptr || list_->selectionModel() == nullptr)
            return;
        QItemSelectionModel* selection = list_->selectionModel();
        QItemSelection outside;
        // Whole ranges, read or not (selectedIndexes() skips entries not
        // read yet), and folders only: a file of another folder is selected
        // when its whole name is typed, and Qt may already have put its
        // bare name in the field; the selection then keeps its folder.
        for (const QItemSelectionRange& range : selection->selection()) {
            if (range.parent() == list_->rootIndex()) continue;
            for (int row = range.top(); row <= range.bottom(); ++row) {
                const QModelIndex entry = range.model()->index(row, 0, range.parent());
                if (QFileInfo(entry.data(QFileSystemModel::FilePathRole).toString()).isDir())
                    outside.select(entry, entry);
            }
        }
        if (!outside.isEmpty())
            selection->select(outside, QItemSelectionModel::Deselect);
    }

    QListView* list_ = nullptr;
};

// Shows Qt's own file dialog (the same on every desktop, and drivable in a
// bare X server). The name it opens with is the last one chosen.
std::optional<std::string> RunFileDialog(QWidget* owner, const TFileDialogRequest& request) {
    TFileDialog dialog(owner);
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
