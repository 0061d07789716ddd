// The window's real open and save dialogs (Qt's own file dialog), driven
// through their name field as a person types: which names the accept button
// takes, and the name Execute() hands back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <string>

#include "tests/support/form_fixture.h"

namespace {

// The folder shown lists a.bmp, b.bmp and sub (notes.txt is filtered out).
constexpr int kListed = 3;

// What happened in the dialog while it was up.
struct Typed {
    bool shown = false;
    bool acceptEnabled = false;
    bool closedByEnter = false;
};

class FileDialogTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"a.bmp", "b.bmp", "notes.txt", "sub/c.bmp"}) {
            QDir().mkpath(QFileInfo(Path(name)).path());
            QFile file(Path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
        }
        savedAnswerer = SetFileDialogAnswerer({});
    }

    void TearDown() override {
        SetFileDialogAnswerer(std::move(savedAnswerer));
        FormTest::TearDown();
    }

    // Runs `execute` with the real dialog up: once it shows, replaces the
    // text of its focused name field by typing `text` key by key, notes
    // whether the accept button takes it and presses Enter; a dialog Enter
    // did not close is cancelled.
    template <class Execute>
    Typed TypeAndEnter(const QString& text, Execute execute) {
        Typed typed;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || typed.shown)
                return;
            typed.shown = true;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (name == nullptr || buttons == nullptr) {
                ADD_FAILURE() << "the dialog has no name field or no buttons";
                dialog->reject();
                return;
            }
            // Typed into the focused field of the active dialog, as a
            // person types: Qt's completion follows the focused field only.
            if (!QTest::qWaitForWindowExposed(dialog))
                ADD_FAILURE() << "the dialog was not shown";
            dialog->activateWindow();
            if (!QTest::qWaitForWindowActive(dialog))
                ADD_FAILURE() << "the dialog did not become active";
            // A person reads the folder's list before typing: its files
            // are read in the background.
            const auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            if (list == nullptr || !QTest::qWaitFor([list] {
                    return list->model()->rowCount(list->rootIndex()) == kListed;
                }))
                ADD_FAILURE() << "the dialog did not list the folder";
            name->setFocus();
            name->selectAll();
            QTest::keyClick(name, Qt::Key_Backspace);
            for (const QChar c : text)
                QTest::keyClicks(name, QString(c));
            const QPushButton* accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptOpen
                                                            ? QDialogButtonBox::Open
                                                            : QDialogButtonBox::Save);
            typed.acceptEnabled = accept != nullptr && accept->isEnabled();
            QTest::keyClick(name, Qt::Key_Return);
            typed.closedByEnter = !dialog->isVisible();
            if (!typed.closedByEnter)
                dialog->reject();
        });
        driver.start(10);
        execute();
        driver.stop();
        EXPECT_TRUE(typed.shown) << "no file dialog came up";
        return typed;
    }

    // The folder the dialogs show lies a few levels down, as a person's
    // folders do: Qt's dialog failed on names typed whole only there.
    QString Shown() const { return folder.filePath(QStringLiteral("home/me/pictures")); }
    QString Path(const char* name) const { return Shown() + QLatin1Char('/') + QString::fromUtf8(name); }

    QTemporaryDir folder;
    TFileDialogAnswerer savedAnswerer;
};

struct TypedCase {
    const char* what;
    QString typed;       // relative names are in the folder shown
    const char* chosen;  // in the folder shown
};

// The dialog shows the folder of the last name chosen (b.bmp, selected);
// a full name of its own files used to be refused.
TEST_F(FileDialogTest, EveryNameTypedWholeIsTakenByBothDialogs) {
    const QString shown = Shown() + QLatin1Char('/');
    const TypedCase cases[] = {
        {"full name of a file of the folder shown", shown + "a.bmp", "a.bmp"},
        {"full name of a new file there", shown + "new.bmp", "new.bmp"},
        {"full name of a file the filter hides", shown + "notes.txt", "notes.txt"},
        {"full name of a file in a folder below", shown + "sub/c.bmp", "sub/c.bmp"},
        {"full name with the folder named twice over", shown + "sub/../a.bmp", "a.bmp"},
        {"the bare name of a file there", QStringLiteral("a.bmp"), "a.bmp"},
    };
    for (const bool save : {false, true}) {
        for (const TypedCase& c : cases) {
            const QString expected = Path(c.chosen);
            std::string chosen = Path("b.bmp").toStdString();
            bool executed = false;
            const Typed typed = TypeAndEnter(c.typed, [&] {
                if (save) {
                    form->SaveDialog1.Filter = "Изображение bmp (.bmp)|*.bmp|";
                    form->SaveDialog1.FileName = chosen;
                    executed = form->SaveDialog1.Execute();
                    chosen = form->SaveDialog1.FileName;
                } else {
                    form->OpenDialog1.Filter = "Изображение bmp (.bmp)|*.bmp|";
                    form->OpenDialog1.FileName = chosen;
                    executed = form->OpenDialog1.Execute();
                    chosen = form->OpenDialog1.FileName;
                }
            });
            const std::string where = std::string(save ? "save: " : "open: ") + c.what;
            EXPECT_TRUE(typed.acceptEnabled) << where;
            EXPECT_TRUE(typed.closedByEnter) << where;
            EXPECT_TRUE(executed) << where;
            EXPECT_EQ(QDir::cleanPath(QString::fromStdString(chosen)).toStdString(), expected.toStdString()) << where;
        }
    }
}

// A folder typed whole is entered, not chosen.
TEST_F(FileDialogTest, FolderTypedWholeIsEnteredNotChosen) {
    form->OpenDialog1.Filter = "Изображение bmp (.bmp)|*.bmp|";
    form->OpenDialog1.FileName = Path("b.bmp").toStdString();
    bool executed = true;
    const Typed typed = TypeAndEnter(Path("sub"), [&] { executed = form->OpenDialog1.Execute(); });
    EXPECT_FALSE(typed.closedByEnter);
    EXPECT_FALSE(executed);
    EXPECT_EQ(form->OpenDialog1.FileName, Path("b.bmp").toStdString());
}

}  // namespace
