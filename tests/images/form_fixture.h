#pragma once

// The real TForm1 on Qt's offscreen platform, with the file dialogs and the
// failure box answered by test doubles and the change and restore
// commands' 100 ms pause replaced by a recorder.

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/image_commands.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/dialogs.h"
#include "ui/Unit1.h"

// Rows of colours, top row first.
using TPixels = std::vector<std::vector<TColor>>;

// A picture of `format` (24-bit or plain 32-bit) holding `pixels`; the
// fourth byte of a 32-bit pixel is 0x7F.
inline TBitmap MakePicture(const TPixels& pixels, TPixelFormat format = TPixelFormat::pf24bit) {
    const int height = static_cast<int>(pixels.size());
    const int width = height > 0 ? static_cast<int>(pixels[0].size()) : 0;
    TBitmap picture(width, height, format);
    const int size = format == TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const TColor c = pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            row[x * size + 0] = static_cast<std::uint8_t>(BlueOf(c));
            row[x * size + 1] = static_cast<std::uint8_t>(GreenOf(c));
            row[x * size + 2] = static_cast<std::uint8_t>(RedOf(c));
            if (size == 4)
                row[x * size + 3] = 0x7F;
        }
    }
    return picture;
}

inline TPixels PixelsOf(const TBitmap& picture) {
    TPixels pixels(static_cast<std::size_t>(picture.Height()));
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            pixels[static_cast<std::size_t>(y)].push_back(picture.Pixel(x, y));
    return pixels;
}

// A move to `at` in `view`'s coordinates with `held` buttons down. (QTest
// would take the point (0, 0) for the widget's centre.)
inline void MoveTo(QWidget* view, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, held,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previousAnswerer_ = SetFileDialogAnswerer([this](const TFileDialogRequest& request) {
            requests.push_back(request);
            if (answers.empty())
                return std::optional<std::string>{};
            std::optional<std::string> answer = answers.front();
            answers.pop_front();
            return answer;
        });
        previousBox_ = TApplication::SetFailureBox(
            [this](const QString& caption, const QString& text) { failures.push_back({caption, text}); });
        TRecolourHooks hooks;
        hooks.pause = [this](int ms) {
            pauses.push_back(ms);
            if (onPause)
                onPause(static_cast<int>(pauses.size()));
        };
        hooks.passStarting = [this](int row) { passes.push_back(row); };
        previousHooks_ = SetRecolourHooks(std::move(hooks));

        form = std::make_unique<TForm1>();
        form->FormCreate();
        // Ticks are run by hand where a test needs one, so the colours of
        // the fields change only through the commands under test.
        form->Timer1->stop();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        form.reset();
        SetRecolourHooks(previousHooks_);
        TApplication::SetFailureBox(previousBox_);
        SetFileDialogAnswerer(previousAnswerer_);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    // Writes `picture` as `name` in the test's folder; returns the path.
    std::string WriteFile(const TBitmap& picture, const std::string& name) const {
        picture.SaveToFile(Path(name));
        return Path(name);
    }

    // Opens `path` through the open button, answering the dialog with it.
    void Open(const std::string& path) {
        answers.push_back(path);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Checks row n's selector as the user does, with a click.
    void SelectRow(int n) {
        QTest::mouseClick(form->RadioButton[n], Qt::LeftButton);
        ASSERT_TRUE(form->RadioButton[n]->isChecked());
    }

    QString TopStatusLine() const { return form->StatusLines().value(0); }

    std::unique_ptr<TForm1> form;
    std::deque<std::optional<std::string>> answers;  // nullopt: cancel
    std::vector<TFileDialogRequest> requests;
    struct Failure {
        QString caption, text;
    };
    std::vector<Failure> failures;
    std::vector<int> pauses;  // ms of each pause, in order
    std::vector<int> passes;  // row of each pass, in order
    // Runs inside the n-th pause (1-based), before the pending messages of
    // that pair step are handled.
    std::function<void(int n)> onPause;

private:
    QTemporaryDir dir_;
    TFileDialogAnswerer previousAnswerer_;
    TApplication::TFailureBox previousBox_;
    TRecolourHooks previousHooks_;
};
