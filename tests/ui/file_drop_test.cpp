// A file dropped on the window opens as if chosen in the open dialog.

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <string>

#include "tests/support/form_fixture.h"
#include "ui/file_drop.h"

namespace {

// The tests below expect this picture to load as 320 by 224 pixels; the path is built from
// TW_SOURCE_DIR at compile time.
const std::string kExample = TW_SOURCE_DIR "/examples/house.bmp";

// One drag's payload: urls becomes the URL list only when non-empty, text becomes plain text only
// when non-null, and expected is what DroppedFileName must return, empty meaning the drag is
// refused.
struct DragCase {
    const char* what;
    QList<QUrl> urls;
    const char* text;
    std::string expected;
};

// A name comes back only for exactly one local-file URL; two files, a web address or plain text
// that names a file all give an empty string.
TEST(DroppedFileName, OnlyExactlyOneLocalFile) {
    const DragCase cases[] = {
        {"one local file", {QUrl::fromLocalFile("/tmp/a b.bmp")}, nullptr, "/tmp/a b.bmp"},
        {"a name with characters a URL escapes", {QUrl::fromLocalFile("/tmp/дом #1%?.bmp")}, nullptr,
         "/tmp/дом #1%?.bmp"},
        {"a name that is not UTF-8, as a file manager sends it", {QUrl::fromEncoded("file:///tmp/n%E9.bmp")},
         nullptr, "/tmp/n\xE9.bmp"},
        {"two local files", {QUrl::fromLocalFile("/tmp/a.bmp"), QUrl::fromLocalFile("/tmp/b.bmp")}, nullptr, ""},
        {"a web address", {QUrl("https://example.invalid/a.bmp")}, nullptr, ""},
        {"plain text naming a file", {}, "/tmp/a.bmp", ""},
    };
    for (const DragCase& c : cases) {
        QMimeData data;
        // Skipped when empty so that the plain-text case carries no URL list at all.
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (c.text) data.setText(QString::fromUtf8(c.text));
        EXPECT_EQ(DroppedFileName(data), c.expected) << c.what;
    }
}

class FileDropTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // Installed before every test in this fixture, ahead of any drag sent to the form.
        AcceptFileDrops(*form);
    }

    // Drags `data` over the middle of the working view and drops it;
    // returns whether the window accepted the drag.
    bool DragAndDrop(const QMimeData& data) {
        // The centre of Image2 is mapped into the form's coordinates because both events are sent
        // to the form, not to the view.
        const QPoint at = form->Image2->mapTo(form.get(), form->Image2->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        // The drop follows only an accepted enter, as in a real drag; a refused enter returns
        // false without sending a drop.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        return drop.isAccepted();
    }
};

TEST_F(FileDropTest, DroppedPictureOpensInBothViewsAndIsOfferedNextTime) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kExample))});
    ASSERT_TRUE(DragAndDrop(data));
    // Loading may finish after the drop returns, so this waits up to 5000 ms for Image2 to reach
    // the picture's width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Image2->Picture().Width() == 320; }, 5000));
    EXPECT_EQ(form->Image1->Picture().Width(), 320);
    EXPECT_EQ(form->Image1->Picture().Height(), 224);
    EXPECT_FALSE(form->Image1->Picture().SharesPixelsWith(form->Image2->Picture()));
    for (const char* name : {"Button2", "Button3", "Button4", "Button8"})
        EXPECT_TRUE(Find<QPushButton>(name)->isEnabled()) << name;
    // Each dialog the fixture answered is recorded in fileRequests, so an empty list shows the
    // file was opened directly.
    EXPECT_TRUE(fileRequests.empty()) << "a drop shows no dialog";
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(form->OpenDialog1.FileName, kExample);

    // The dialogs are answered by the test again, and the open dialog
    // offers the dropped name.
    fileAnswers.push_back(std::nullopt);
    Click("Button1");
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].fileName, kExample);
}

// Qt's file dialog cannot list such a name; a drop reaches the file.
TEST_F(FileDropTest, PictureWhoseNameIsNotUtf8Opens) {
    QTemporaryDir dir;
    // The file is copied under a plain name and then renamed with std::rename, which takes raw
    // bytes; the target name is not valid UTF-8.
    const std::string name = dir.path().toStdString() + "/house \xE9\xF2.bmp";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kExample), dir.filePath("copy.bmp")));
    ASSERT_EQ(std::rename(dir.filePath("copy.bmp").toStdString().c_str(), name.c_str()), 0);

    QMimeData data;
    // The URI list is written by hand, percent-encoding every byte except '/', so the raw bytes
    // reach the drop unchanged.
    data.setData(QStringLiteral("text/uri-list"), "file://" + QByteArray::fromStdString(name).toPercentEncoding("/") + "\r\n");
    ASSERT_TRUE(DragAndDrop(data));
    // Waits for either outcome, so a failure ends the wait early instead of timing out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Image2->Picture().Width() == 320 || !failures.empty(); }, 5000));
    // GoogleTest streams the message only when the expectation fails, so failures[0] is read only
    // when it exists.
    EXPECT_TRUE(failures.empty()) << failures[0].text.toStdString();
    EXPECT_EQ(form->OpenDialog1.FileName, name);
}

TEST_F(FileDropTest, UnreadableDropGoesToTheFailureBoxAndChangesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.bmp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name ends in .bmp, but the contents are not a picture.
    file.write("not a picture");
    file.close();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(DragAndDrop(data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, 5000));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].text.contains(QStringLiteral("notes.bmp"))) << failures[0].text.toStdString();
    // Button2 is still disabled, as it is at start, so no picture was taken in.
    EXPECT_FALSE(Find<QPushButton>("Button2")->isEnabled());
}

TEST_F(FileDropTest, DragOfTwoFilesIsRefused) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kExample)),
                  QUrl::fromLocalFile(QString::fromStdString(kExample))});
    // The enter event itself is refused, so no drop is sent.
    EXPECT_FALSE(DragAndDrop(data));
    // Gives any deferred work 50 ms to run before the state is checked.
    QTest::qWait(50);
    EXPECT_FALSE(Find<QPushButton>("Button2")->isEnabled());
    EXPECT_TRUE(failures.empty());
}

}  // namespace
