#pragma once

// A test fixture around the real main window: a new TForm1 per test, with
// FormCreate run and the window shown on the offscreen platform, its timer
// stopped (tests call Timer1Timer() themselves), and every dialog and the
// failure box answered by test doubles.
//
//   TEST_F(FormTest, Something) {
//       fileAnswers.push_back("/tmp/x.bmp");         // next file dialog: choose
//       fileAnswers.push_back(std::nullopt);         // the one after: cancel
//       colorAnswers.push_back(PackColor(1, 2, 3));  // colour dialog: confirm
//       Click("Button1");
//       EXPECT_TRUE(failures.empty());
//   }
//
// A dialog shown with no answer queued fails the test and is cancelled.

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/colour.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "ui/Unit1.h"

class FormTest : public ::testing::Test {
protected:
    struct Failure {
        QString caption;
        QString text;
    };

    void SetUp() override;
    void TearDown() override;

    // The control whose object name is `name` ("Edit37", "Button4").
    template <class T = QWidget>
    T* Find(const char* name) const {
        T* control = form->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(control, nullptr) << "no control " << name;
        return control;
    }

    // A left-button click in the middle of the control, as a user makes it.
    void Click(const char* name) const;
    void Click(QWidget* control) const;

    std::unique_ptr<TForm1> form;

    // What the failure box was asked to show, in order.
    std::vector<Failure> failures;

    // Answers for the next file dialogs (a name, or std::nullopt for a
    // cancel) and what each dialog was asked to show.
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<TFileDialogRequest> fileRequests;

    // Answers for the next colour dialogs and the colour each was preset to.
    std::deque<std::optional<TColor>> colorAnswers;
    std::vector<TColor> colorPresets;

private:
    TApplication::TFailureBox savedFailureBox_;
    TFileDialogAnswerer savedFileAnswerer_;
    TColorDialogAnswerer savedColorAnswerer_;
};
