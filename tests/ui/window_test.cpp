// The status log, one-window mode, the failure box and the dialogs'
// filters.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QScreen>

#include <stdexcept>
#include <sys/stat.h>

#include "core/errors.h"
#include "platform/bitmap.h"
#include "tests/platform/ini_test_support.h"
#include "tests/support/form_fixture.h"
#include "tests/support/uncopyable_attribute.h"
#include "ui/status_time.h"

namespace {

// ---- Time of day in the locale's notation ---------------------------------

struct TimeCase {
    // Locale name handed to QLocale, such as "de_DE" or "ko_KR"; the expected text is only right
    // for that locale's time notation.
    const char* locale;
    int hour, minute, second;
    const char* expected;
};

// Gives googletest a readable label for a failing case, such as "en_US 9:05:07 PM", in place of a
// byte dump of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.locale << " " << c.expected; }

class TimeOfDayTest : public ::testing::TestWithParam<TimeCase> {};

// Formats one fixed time with one explicit locale, so the expected text depends only on the
// locale's data and not on the machine's default.
TEST_P(TimeOfDayTest, BuiltFromTheLocale) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(TimeOfDayText(QTime(c.hour, c.minute, c.second), QLocale(QString::fromUtf8(c.locale))).toStdString(),
              c.expected);
}

// Covers the hour shapes TimeOfDayText must follow: a padded 24-hour clock, an unpadded 24-hour
// clock with dots, and 12-hour clocks with the designator placed after or before the time.
INSTANTIATE_TEST_SUITE_P(
    Locales, TimeOfDayTest,
    ::testing::Values(
        // 24-hour, leading zero on the hour.
        TimeCase{"de_DE", 9, 5, 7, "09:05:07"}, TimeCase{"de_DE", 23, 59, 59, "23:59:59"},
        TimeCase{"ru_RU", 0, 0, 0, "00:00:00"},
        // 24-hour without a leading zero, dot separator.
        TimeCase{"fi_FI", 9, 5, 7, "9.05.07"}, TimeCase{"fi_FI", 14, 3, 27, "14.03.27"},
        // 12-hour, designator after.
        TimeCase{"en_US", 9, 5, 7, "9:05:07 AM"}, TimeCase{"en_US", 21, 5, 7, "9:05:07 PM"},
        TimeCase{"en_US", 0, 0, 0, "12:00:00 AM"}, TimeCase{"en_US", 12, 30, 0, "12:30:00 PM"},
        // 12-hour, designator first.
        TimeCase{"ko_KR", 14, 3, 27, "오후 2:03:27"}, TimeCase{"ko_KR", 1, 2, 3, "오전 1:02:03"}),
    [](const auto& info) {
        // Case names must be unique, so the locale alone is not enough when it repeats; the time
        // is added as well.
        const TimeCase& c = info.param;
        // For example, en_US at 21:05:07 is named "en_US_210507" and at 9:05:07 "en_US_090507".
        // Both contain only letters, digits and underscores.
        return std::string(c.locale) + "_" +
               QTime(c.hour, c.minute, c.second).toString(QStringLiteral("HHmmss")).toStdString();
    });

// ---- The status log ------------------------------------------------------------

TEST_F(FormTest, StartUpLineReplacesTheStoredText) {
    // Right after the form is built, the log holds exactly one line: the start-up message.
    const QStringList lines = form->StatusLines();
    ASSERT_EQ(lines.size(), 1);
    // The memo's design-time text "Memo1" must be gone, not kept above or below the start-up line.
    EXPECT_FALSE(form->Memo1->toPlainText().contains(QStringLiteral("Memo1")));
    // A trailing newline would show up as an empty last line in the memo.
    EXPECT_FALSE(form->Memo1->toPlainText().endsWith(QLatin1Char('\n')));
    // Stamped with the time of the start-up, a moment ago.
    bool stamped = false;
    // The form was built before this line ran, so its stamp can be from an earlier second. The
    // loop tries every second up to ten back. For example, built at 12:00:09.9 and checked at
    // 12:00:10.1, back = 1 matches.
    const QTime now = QTime::currentTime();
    for (int back = 0; back <= 10 && !stamped; ++back)
        stamped = lines[0] == TimeOfDayText(now.addSecs(-back), QLocale()) + QStringLiteral(" Программа запущена!");
    EXPECT_TRUE(stamped) << lines[0].toStdString();
}

// Each case sets a process-wide default locale. Restoring it in TearDown keeps it from leaking
// into later tests, even when an assertion returns early.
class StatusLineLocaleTest : public FormTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The locale is restored before FormTest's own teardown, while the form still exists.
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        FormTest::TearDown();
    }
};

TEST_P(StatusLineLocaleTest, NewestLineOnTopWithTheTimeInFront) {
    // The form must stamp its lines with the default locale, because TimeOfDayText(…, QLocale())
    // below builds the expected text from that same default.
    QLocale::setDefault(QLocale(QString::fromUtf8(GetParam())));
    // before and after bracket both calls. If the two calls cross into a new second, each line
    // matches one of these two times.
    const QTime before = QTime::currentTime();
    form->AddStatusLine(QStringLiteral(" Файл сохранён."));
    form->AddStatusLine(QStringLiteral(" Палитра сохранена!"));
    const QTime after = QTime::currentTime();

    const QStringList lines = form->StatusLines();
    // Two added lines plus the start-up line.
    ASSERT_EQ(lines.size(), 3);
    // The oldest line ends up at the bottom, since each new line goes on top.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" Программа запущена!")));
    // The time text of either second the call may have fallen in.
    auto stamped = [&](const QString& line, const QString& message) {
        return line == TimeOfDayText(before, QLocale()) + message ||
               line == TimeOfDayText(after, QLocale()) + message;
    };
    EXPECT_TRUE(stamped(lines[0], QStringLiteral(" Палитра сохранена!"))) << lines[0].toStdString();
    EXPECT_TRUE(stamped(lines[1], QStringLiteral(" Файл сохранён."))) << lines[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(TwentyFourAndTwelveHour, StatusLineLocaleTest, ::testing::Values("de_DE", "en_US"),
                         [](const auto& info) { return std::string(info.param); });

// Uses the plain fixture, so the default locale is put back right after the call and before any
// check that could stop the test.
TEST_F(FormTest, TwelveHourLocaleLineShape) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    form->AddStatusLine(QStringLiteral(" Палитра обновлена."));
    QLocale::setDefault(QLocale::system());
    // The hour has no leading zero and runs 1 to 12; minutes and seconds have two digits. The
    // single space after AM/PM is the one the message itself starts with.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(1[0-2]|[1-9]):[0-5]\\d:[0-5]\\d (AM|PM) Палитра обновлена\\.$"))
                    .match(form->StatusLines()[0])
                    .hasMatch())
        << form->StatusLines()[0].toStdString();
}

// ---- One-window mode ------------------------------------------------------------

TEST_F(FormTest, OneWindowModeOnAndOffTwice) {
    // The source picture's width is read once, so each round can confirm that toggling the mode
    // leaves the picture alone.
    const TBitmap& source = form->Image1->Picture();
    const int sourceWidth = source.Width();
    // Two rounds show that turning the mode off fully restores the layout, so a second turn-on
    // starts from the same state.
    for (int round = 0; round < 2; ++round) {
        Click(form->CheckBox1);
        ASSERT_TRUE(form->CheckBox1->isChecked());
        EXPECT_FALSE(form->ScrollBox1->isVisible());
        EXPECT_FALSE(form->Image1->isVisible());
        // In one-window mode the result box moves up from y = 244 to y = 3 and grows by the same
        // 241 pixels, from 241 to 482.
        EXPECT_EQ(form->ScrollBox2->geometry(), QRect(4, 3, 681, 482));
        // The source view cannot be reached by the mouse.
        EXPECT_NE(form->childAt(100, 100), form->Image1);

        Click(form->CheckBox1);
        ASSERT_FALSE(form->CheckBox1->isChecked());
        EXPECT_TRUE(form->ScrollBox1->isVisible());
        EXPECT_TRUE(form->Image1->isVisible());
        EXPECT_EQ(form->ScrollBox2->geometry(), QRect(4, 244, 681, 241));
        EXPECT_EQ(form->Image1->Picture().Width(), sourceWidth);
    }
}

// The growth is relative, not a fixed size. Starting from height 100, the box grows by the
// 241-pixel climb to 341, and turning the mode off gives 100 back.
TEST_F(FormTest, OneWindowModeChangesTheHeightRelatively) {
    form->ScrollBox2->resize(681, 100);
    Click(form->CheckBox1);
    EXPECT_EQ(form->ScrollBox2->geometry(), QRect(4, 3, 681, 341));
    Click(form->CheckBox1);
    EXPECT_EQ(form->ScrollBox2->geometry(), QRect(4, 244, 681, 100));
}

// ---- The failure box -----------------------------------------------------------------

struct FullStopCase {
    const char* name;
    const char* message;
    const char* shown;
};

class FailureBoxTextTest : public ::testing::TestWithParam<FullStopCase> {};

// A full stop is added only when the last character has a higher code than '.'. For example, '/'
// (0x2F), digits, letters and Cyrillic get one. ')' (0x29), '-' (0x2D), '!' (0x21) and a space do
// not, and an empty message stays empty.
TEST_P(FailureBoxTextTest, FullStopAfterACharacterThatSortsAfterIt) {
    EXPECT_EQ(FailureBoxText(QString::fromUtf8(GetParam().message)).toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FailureBoxTextTest,
    ::testing::Values(
        FullStopCase{"ConversionError", "'' is not a valid integer value", "'' is not a valid integer value."},
        FullStopCase{"FormatError", "Bitmap must be 24-bit or 32-bit format!", "Bitmap must be 24-bit or 32-bit format!"},
        FullStopCase{"FullStop", "Done.", "Done."}, FullStopCase{"Parenthesis", "(x)", "(x)"},
        FullStopCase{"Space", "ends in space ", "ends in space "}, FullStopCase{"Hyphen", "a-", "a-"},
        FullStopCase{"Slash", "a/", "a/."}, FullStopCase{"Digit", "code 7", "code 7."},
        FullStopCase{"Cyrillic", "Файл не найден", "Файл не найден."}, FullStopCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Cell 25 gets text that does not parse as an integer. Clicking the button raises a conversion
// error, which must be shown once and must not stop the event loop.
TEST_F(FormTest, FailureInAClickedHandlerShowsOneBoxAndTheLoopGoesOn) {
    form->SetCellText(25, "12a");
    Click("Button9");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].caption, QStringLiteral("Tintwright"));
    EXPECT_EQ(failures[0].text, QStringLiteral("'12a' is not a valid integer value."));
    // Events keep being handled.
    form->SetCellText(25, "12");
    Click("Button9");
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(form->StatusLines().size(), 2);
}

// An object whose event handler fails, like any control's.
class FailingReceiver : public QObject {
public:
    // Only QEvent::User throws. Every other event goes to the base class, so the object still
    // behaves normally while it is built and destroyed.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw Exception("Cannot do that");
        return QObject::event(e);
    }
};

// Checks both ways an event can be delivered. The direct sendEvent and the queued postEvent each
// reach the failure box once, giving two recorded failures.
TEST_F(FormTest, FailureEscapingAnyEventHandlerReachesTheBox) {
    FailingReceiver receiver;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &event);
    // Qt takes ownership of a posted event and deletes it after delivery, hence the heap
    // allocation.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    // Delivers the queued event now, inside the test, instead of waiting for a loop to run.
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].text, QStringLiteral("Cannot do that."));
    EXPECT_EQ(failures[1].caption, QStringLiteral("Tintwright"));
}

// A save over a file whose attribute cannot be kept replaces it all the
// same, logs its usual line and names the attribute in the warning box;
// both of the window's saves.
TEST_F(FormTest, SaveOverAFileWithAnAttributeItCannotKeepWarnsNamingIt) {
    struct Save {
        const char* name;
        const char* file;
        const char* button;
        QString line;
    };
    const Save saves[] = {
        {"picture", "a.bmp", "Button4", QStringLiteral(" Файл сохранён.")},
        {"palette", "p.palbmp", "Button7", QStringLiteral(" Палитра сохранена!")},
    };
    // Both target files are created beforehand, so each save overwrites an existing file that
    // already carries the attribute.
    tw_test::TempDir dir;
    const std::string picture = dir / "a.bmp";
    TBitmap(2, 2, TPixelFormat::pf24bit).SaveToFile(picture);
    tw_test::WriteBytes(dir / "p.palbmp", "[Color]\r\n; mine\r\n1=7\r\n");
    fileAnswers.push_back(picture);
    Click("Button1");  // the picture to save
    for (const Save& save : saves) {
        SCOPED_TRACE(save.name);
        const std::string target = dir / save.file;
        // The inode recorded here is compared after the save to show that the file was replaced,
        // not rewritten in place.
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        // Skips the test when the attribute cannot be set on this file system. The returned text
        // gives the reason.
        if (const std::string why = tw_test::GiveUncopyableAttribute(target); !why.empty()) GTEST_SKIP() << why;
        // Clears failures from the previous save, so the count below belongs to this save alone.
        failures.clear();
        fileAnswers.push_back(target);
        {
            // The click runs inside this scope, so the saver object exists only during the save
            // and is gone before the checks.
            const tw_test::TAsSaver saver;
            ASSERT_TRUE(saver.Ok());
            Click(save.button);
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].caption, QStringLiteral("Tintwright"));
        EXPECT_EQ(failures[0].text.toStdString(), tw_test::UncopyableAttributeWarning(target));
        EXPECT_TRUE(form->StatusLines().front().endsWith(save.line)) << form->StatusLines().front().toStdString();
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        // A new inode means a fresh file took the old one's name.
        EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
    }
}

// The texts of the push buttons inside `dialog`, without "&" marks.
QStringList ButtonTexts(const QWidget* dialog) {
    // Only visible buttons count, since a dialog may hold hidden ones.
    QStringList texts;
    for (const QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible())
            texts << button->text().remove(QLatin1Char('&'));
    // Sorting makes the list independent of the order in which the platform lays the buttons out.
    texts.sort();
    return texts;
}

TEST_F(FormTest, RealFailureBoxShowsErrorIconTitleAndText) {
    // Setting an empty box makes HandleException use the real message box, as this test shows. The
    // fixture's recorder is returned so it can be put back once the box has closed.
    TApplication::TFailureBox recorder = TApplication::SetFailureBox({});
    QString title, text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // HandleException blocks inside the modal box's own loop. This timer fires from that loop
    // every 10 ms, reads the box and accepts it so the call can return.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = ButtonTexts(box);
            box->accept();
        }
    });
    closer.start(10);
    // The message has no full stop; the box text is expected to gain one.
    TApplication::HandleException(EConvertError("'x' is not a valid integer value"));
    closer.stop();
    TApplication::SetFailureBox(std::move(recorder));
    EXPECT_EQ(title, QStringLiteral("Tintwright"));
    EXPECT_EQ(text, QStringLiteral("'x' is not a valid integer value."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    // Russian, like the rest of the window, in Cyrillic letters.
    EXPECT_EQ(buttons, QStringList{QStringLiteral("ОК")}) << buttons.join(QLatin1Char('|')).toStdString();
}

// A value of 3000 digits: its message is one line far wider than any
// screen. The failure box and the field's tool tip show it broken into
// lines that fit the screen, every character of it.
TEST_F(FormTest, LongTextsWrapWithinTheScreenInTheBoxAndTheToolTip) {
    // 3000 nines cannot fit an int, so the conversion fails and the message is one very long word
    // with no spaces to break at.
    const std::string digits(3000, '9');
    const QString message = QStringLiteral("'%1' is not a valid integer value.").arg(QString::fromStdString(digits));
    const QRect screen = form->screen()->availableGeometry();
    // Removing the inserted newlines must give back the exact message, so nothing is dropped or
    // added. Each resulting line must also fit the given width.
    auto shownWhole = [&](const QString& shown, const QFontMetrics& metrics, int width) {
        QString joined = shown;
        EXPECT_EQ(joined.remove(QLatin1Char('\n')), message);
        for (const QString& line : shown.split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.size() << " characters";
    };

    // The box.
    TApplication::TFailureBox recorder = TApplication::SetFailureBox({});
    QRect boxPlace;
    QString boxText;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // "qt_msgbox_label" is the object name Qt gives the message box's text label.
            const QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            boxPlace = box->frameGeometry();
            boxText = label->text();
            shownWhole(boxText, label->fontMetrics(), label->contentsRect().width());
            box->accept();
        }
    });
    closer.start(10);
    TApplication::HandleException(EConvertError("'" + digits + "' is not a valid integer value"));
    closer.stop();
    TApplication::SetFailureBox(std::move(recorder));
    ASSERT_FALSE(boxText.isEmpty());
    // Needs more than two breaks, so a box that is only slightly too wide cannot pass.
    EXPECT_GT(boxText.count(QLatin1Char('\n')), 2);
    EXPECT_LE(boxPlace.width(), screen.width());
    EXPECT_LE(boxPlace.height(), screen.height());

    // The field's tool tip, which carries the same text.
    form->SetCellText(7, digits);
    // Running the timer handler once makes the form check the cells and put the failure message
    // into field 7's tool tip.
    form->Timer1Timer();
    TColorEdit* field = form->Edit[7];
    ASSERT_EQ(field->toolTip(), message);
    const QPoint at = field->rect().center();
    // A tool-tip help event at the field's centre, in both local and global coordinates, asks the
    // field to show its tip.
    QHelpEvent hover(QEvent::ToolTip, at, field->mapToGlobal(at));
    QApplication::sendEvent(field, &hover);
    // The tip may appear only after events are processed, so the check retries until it does or
    // times out.
    QTRY_VERIFY(QToolTip::isVisible());
    const QWidget* tip = nullptr;
    // QTipLabel is Qt's class for the tool tip's top-level window.
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    ASSERT_NE(tip, nullptr);
    // The tool tip's lines must fit within half the screen width, a tighter limit than the box's.
    shownWhole(QToolTip::text(), QFontMetrics(QToolTip::font()), screen.width() / 2);
    EXPECT_LE(tip->width(), screen.width());
    // Hiding the tip keeps it from staying on screen into later tests.
    QToolTip::hideText();
}

TEST_F(FormTest, RealFileDialogsSpeakRussian) {
    // An empty answerer makes Execute open real dialogs. The fixture's answerer is put back after
    // both have closed.
    TFileDialogAnswerer answerer = SetFileDialogAnswerer({});
    struct Seen {
        QString title;
        QStringList buttons;
    };
    std::vector<Seen> seen;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen.push_back({dialog->windowTitle(), ButtonTexts(dialog)});
            // Rejecting each dialog makes its Execute return false.
            dialog->reject();
        }
    });
    closer.start(10);
    const bool opened = form->OpenDialog1.Execute();
    const bool saved = form->SaveDialog1.Execute();
    closer.stop();
    SetFileDialogAnswerer(std::move(answerer));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(saved);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Открыть"));
    // The button lists are in sorted order, not on-screen order.
    EXPECT_EQ(seen[0].buttons, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Отмена")}))
        << seen[0].buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen[1].title, QStringLiteral("Сохранить как"));
    EXPECT_EQ(seen[1].buttons, (QStringList{QStringLiteral("Отмена"), QStringLiteral("Сохранить")}))
        << seen[1].buttons.join(QLatin1Char('|')).toStdString();
}

// ---- Dialog filters ----------------------------------------------------------------------

TEST(DialogFilter, VclFilterBecomesQtNameFilters) {
    // Each description and pattern pair becomes "description (patterns)". A trailing '|' adds
    // nothing, pairs are joined by ";;", ';' between patterns becomes a space, and an empty filter
    // gives a null string.
    EXPECT_EQ(QtNameFilters("Изображение bmp (.bmp)|*.bmp|"), QStringLiteral("Изображение bmp (.bmp) (*.bmp)"));
    EXPECT_EQ(QtNameFilters("Файл палитры (.palbmp)|*.palbmp|"), QStringLiteral("Файл палитры (.palbmp) (*.palbmp)"));
    EXPECT_EQ(QtNameFilters("Pictures|*.bmp;*.dib|All|*.*"), QStringLiteral("Pictures (*.bmp *.dib);;All (*.*)"));
    EXPECT_EQ(QtNameFilters(""), QString());
}

// Each recorded request holds the name and filters the dialog was opened with, so the three
// requests below show what carried over.
TEST_F(FormTest, FileDialogsKeepTheLastChosenName) {
    form->OpenDialog1.Filter = "Изображение bmp (.bmp)|*.bmp|";
    fileAnswers.push_back("/tmp/first.bmp");
    ASSERT_TRUE(form->OpenDialog1.Execute());
    EXPECT_EQ(form->OpenDialog1.FileName, "/tmp/first.bmp");
    // A nullopt answer acts as a cancel: Execute returns false and FileName keeps the previous
    // choice.
    fileAnswers.push_back(std::nullopt);
    EXPECT_FALSE(form->OpenDialog1.Execute());
    EXPECT_EQ(form->OpenDialog1.FileName, "/tmp/first.bmp");
    form->SaveDialog1.Filter = "Файл палитры (.palbmp)|*.palbmp|";
    fileAnswers.push_back("/tmp/p");
    ASSERT_TRUE(form->SaveDialog1.Execute());

    ASSERT_EQ(fileRequests.size(), 3u);
    EXPECT_EQ(fileRequests[0].kind, TFileDialogKind::Open);
    // The first open starts with no name.
    EXPECT_EQ(fileRequests[0].fileName, "");
    EXPECT_EQ(fileRequests[0].nameFilters, QStringLiteral("Изображение bmp (.bmp) (*.bmp)"));
    // The second open starts with the name chosen the first time, even though that dialog was then
    // cancelled.
    EXPECT_EQ(fileRequests[1].fileName, "/tmp/first.bmp");
    // The save dialog gets its own filter, converted the same way.
    EXPECT_EQ(fileRequests[2].kind, TFileDialogKind::Save);
    EXPECT_EQ(fileRequests[2].nameFilters, QStringLiteral("Файл палитры (.palbmp) (*.palbmp)"));
}

}  // namespace
