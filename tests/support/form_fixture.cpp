/*
 * Sets up and tears down FormTest. SetUp installs doubles for the failure box and the file and
 * colour dialogs, keeping the ones they replace, then builds and shows the window. TearDown
 * destroys the window before putting the kept ones back, then checks that every queued answer was
 * used.
 */
#include "tests/support/form_fixture.h"

#include <QTest>
#include <QTimer>

void FormTest::SetUp() {
    // SetFailureBox returns the box it replaces, which is kept for TearDown.
    savedFailureBox_ = TApplication::SetFailureBox(
        [this](const QString& caption, const QString& text) { failures.push_back({caption, text}); });
    savedFileAnswerer_ = SetFileDialogAnswerer([this](const TFileDialogRequest& request) -> std::optional<std::string> {
        fileRequests.push_back(request);
        // With no answer queued, the dialog counts as cancelled and the test fails, so an
        // unexpected dialog never blocks.
        if (fileAnswers.empty()) {
            ADD_FAILURE() << "a file dialog was shown with no answer queued";
            return std::nullopt;
        }
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    });
    savedColorAnswerer_ = SetColorDialogAnswerer([this](TColor preset) -> std::optional<TColor> {
        colorPresets.push_back(preset);
        if (colorAnswers.empty()) {
            ADD_FAILURE() << "a colour dialog was shown with no answer queued";
            return std::nullopt;
        }
        std::optional<TColor> answer = colorAnswers.front();
        colorAnswers.pop_front();
        return answer;
    });

    form = std::make_unique<TForm1>();
    // Stopped before FormCreate so that only the test drives Timer1Timer.
    form->Timer1->stop();
    form->FormCreate();
    form->show();
    // Waits until the offscreen window is exposed so that clicks reach it. A failure here ends
    // SetUp.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::TearDown() {
    // The window goes first, so anything it shows while being destroyed still reaches the doubles.
    form.reset();
    TApplication::SetFailureBox(std::move(savedFailureBox_));
    SetFileDialogAnswerer(std::move(savedFileAnswerer_));
    SetColorDialogAnswerer(std::move(savedColorAnswerer_));
    EXPECT_TRUE(fileAnswers.empty()) << "file dialog answers left unused";
    EXPECT_TRUE(colorAnswers.empty()) << "colour dialog answers left unused";
}

void FormTest::Click(const char* name) const { Click(Find(name)); }

void FormTest::Click(QWidget* control) const {
    // ASSERT returns from Click on null; Find has already reported the missing name.
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}
