#pragma once

// The shared window fixture plus what the picture tests need: picture files
// in a folder of the test's own, and the change and restore commands' 100 ms
// pause replaced by a recorder.

#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "images/image_commands.h"
#include "platform/bitmap.h"
#include "tests/support/form_fixture.h"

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

class PictureTest : public FormTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        TRecolourHooks hooks;
        hooks.pause = [this](int ms) {
            pauses.push_back(ms);
            if (onPause)
                onPause(static_cast<int>(pauses.size()));
        };
        hooks.passStarting = [this](int row) { passes.push_back(row); };
        savedHooks_ = SetRecolourHooks(std::move(hooks));
        FormTest::SetUp();
    }

    void TearDown() override {
        FormTest::TearDown();
        SetRecolourHooks(std::move(savedHooks_));
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    // Writes `picture` as `name` in the test's folder; returns the path.
    std::string WriteFile(const TBitmap& picture, const std::string& name) const {
        picture.SaveToFile(Path(name));
        return Path(name);
    }

    // Opens `path` with the open button, the dialog answered with it.
    void Open(const std::string& path) {
        fileAnswers.push_back(path);
        Click(form->Button1);
    }

    // Checks row n's selector as the user does, with a click.
    void SelectRow(int n) {
        Click(form->RadioButton[n]);
        ASSERT_TRUE(form->RadioButton[n]->isChecked());
    }

    QString TopStatusLine() const { return form->StatusLines().value(0); }

    std::vector<int> pauses;  // ms of each pause, in order
    std::vector<int> passes;  // row of each pass, in order
    // Runs inside the n-th pause (1-based), before that pair step handles
    // the pending messages.
    std::function<void(int n)> onPause;

private:
    QTemporaryDir dir_;
    TRecolourHooks savedHooks_;
};
