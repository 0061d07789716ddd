// The window's command line, and a picture named on it opening as if chosen
// in the open dialog.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/form_fixture.h"
#include "ui/command_line.h"

namespace {

using TAction = TCommandLine::TAction;

// One command line (the arguments after the program name), with the action and picture name it
// must give.
struct ArgsCase {
    std::vector<std::string> args;
    TAction action;
    std::string picture;
};

TEST(ParseCommandLine, OptionsAndOneName) {
    // A later --version wins over a name before it. After "--" every argument is a name, even if
    // it looks like an option, and "-" alone is a name. Unknown options, "-platform", two names
    // and an empty name are errors.
    const ArgsCase cases[] = {
        {{}, TAction::Run, ""},
        {{"a.bmp"}, TAction::Run, "a.bmp"},
        {{"--help"}, TAction::Help, ""},
        {{"-h"}, TAction::Help, ""},
        {{"a.bmp", "--version"}, TAction::Version, ""},
        {{"-V"}, TAction::Version, ""},
        {{"--", "-a.bmp"}, TAction::Run, "-a.bmp"},
        {{"--", "--help"}, TAction::Run, "--help"},
        {{"-"}, TAction::Run, "-"},
        {{"--bogus"}, TAction::Error, ""},
        {{"-platform", "xcb"}, TAction::Error, ""},
        {{"a.bmp", "b.bmp"}, TAction::Error, ""},
        {{""}, TAction::Error, ""},
    };
    for (const ArgsCase& c : cases) {
        const TCommandLine line = ParseCommandLine(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.picture, c.picture) << shown;
        // An error message is given exactly when the action is Error.
        EXPECT_EQ(line.error.empty(), c.action != TAction::Error) << shown;
    }
    // The message names the option it refused.
    EXPECT_NE(ParseCommandLine({"--bogus"}).error.find("--bogus"), std::string::npos);
}

// True if any of the four buttons that an opened picture enables is enabled.
bool AnyCommandEnabled(const TForm1& form) {
    return form.Button2->isEnabled() || form.Button3->isEnabled() || form.Button4->isEnabled() ||
           form.Button8->isEnabled();
}

// One name given at start, with the name the open dialog must remember and the text a failure must
// contain.
struct StartCase {
    const char* what;
    std::string name;      // as given on the command line, bytes
    std::string fullName;  // what the open dialog remembers afterwards
    const char* cause;   // part of the failure's text, or nullptr when it opens
};

// Each name is opened at start in turn on the same window. A bad name must leave the window as it
// was, with one failure naming the file. A good name must load the example picture and be
// remembered by the open dialog.
TEST_F(FormTest, PictureNamedAtStartOpensAsIfChosen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString example = QStringLiteral(TW_SOURCE_DIR "/examples/house.bmp");
    ASSERT_TRUE(QFile::copy(example, dir.filePath("house copy.bmp")));
    ASSERT_TRUE(QFile::copy(example, dir.filePath("house.png")));
    // A name that is not UTF-8 (Windows-1251 "дом"), which Qt's dialog
    // cannot show.
    const std::string cp1251 = dir.path().toStdString() + "/\xE4\xEE\xEC.bmp";
    ASSERT_TRUE(QFile::copy(example, dir.filePath("cp1251.bmp")));
    // std::rename takes the raw bytes, so the file gets a name that could not be handed to
    // QFile::copy as a QString.
    ASSERT_EQ(std::rename(dir.filePath("cp1251.bmp").toStdString().c_str(), cp1251.c_str()), 0);
    // Full path of a file in the temporary folder.
    const auto in = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)).toStdString(); };
    const QString savedFolder = QDir::currentPath();
    // So that "house copy.bmp" resolves against the temporary folder; the old folder is set back
    // at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    const StartCase cases[] = {
        {"missing file", in("gone.bmp"), "", "gone.bmp"},
        {"a picture that is no bitmap by its name", in("house.png"), "", "house.png"},
        {"a picture by its full name", example.toStdString(), example.toStdString(), nullptr},
        {"a relative name, from the current folder", "house copy.bmp", in("house copy.bmp"), nullptr},
        {"a name that is not UTF-8", cp1251, cp1251, nullptr},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // State taken before each case, to compare with the state after it.
        const bool opensBefore = AnyCommandEnabled(*form);
        const QStringList linesBefore = form->StatusLines();
        const std::size_t failuresBefore = failures.size();

        OpenPictureAtStart(*form, c.name);
        // Nothing happens before the event loop runs.
        EXPECT_EQ(form->StatusLines(), linesBefore);
        QTest::qWait(0);
        // qWait(0) lets the queued open run, and QTRY_VERIFY then polls until a status line or a
        // failure appears.
        QTRY_VERIFY(form->StatusLines() != linesBefore || failures.size() != failuresBefore);

        if (c.cause) {
            ASSERT_EQ(failures.size(), failuresBefore + 1);
            EXPECT_EQ(failures.back().caption, QStringLiteral("Tintwright"));
            EXPECT_TRUE(failures.back().text.contains(QString::fromUtf8(c.cause))) << failures.back().text.toStdString();
            // A failed open adds no status line and leaves the buttons as they were.
            EXPECT_EQ(form->StatusLines(), linesBefore);
            EXPECT_EQ(AnyCommandEnabled(*form), opensBefore);
        } else {
            EXPECT_EQ(failures.size(), failuresBefore);
            // A successful open adds exactly one status line, at the front, ending in the
            // loaded-picture text.
            EXPECT_TRUE(form->StatusLines().front().endsWith(QStringLiteral(" Изображение загружено.")));
            EXPECT_EQ(form->StatusLines().size(), linesBefore.size() + 1);
            EXPECT_TRUE(form->Button2->isEnabled() && form->Button3->isEnabled() && form->Button4->isEnabled() &&
                        form->Button8->isEnabled());
            // The example picture is 320 by 224.
            EXPECT_EQ(form->Image1->Picture().Width(), 320);
            EXPECT_EQ(form->Image2->Picture().Height(), 224);
            // The remembered name is the full one: a relative name is resolved against the current
            // folder, and a name that is not UTF-8 keeps its bytes.
            EXPECT_EQ(form->OpenDialog1.FileName, c.fullName);
            EXPECT_EQ(QString::fromStdString(form->OpenDialog1.Filter), QStringLiteral("Изображение bmp (.bmp)|*.bmp|"));
        }
    }
    // No dialog was shown for any of them.
    EXPECT_TRUE(fileRequests.empty());
    // Sets back the current folder changed for the relative name.
    QDir::setCurrent(savedFolder);
}

}  // namespace
