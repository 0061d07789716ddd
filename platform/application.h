#pragma once

#include <QApplication>
#include <QColor>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/colour.h"

class QFont;
class QTemporaryDir;

// The program's application object. Any std::exception that escapes an
// event handler ends that handler; the failure is shown in one message box
// (error icon, the application title as caption, the message with a full
// stop added where FailureBoxText says) and the event loop goes on.
class TApplication : public QApplication {
public:
    // Only argv[0] is looked at: Qt's own options are not taken. Loads
    // Qt's Russian translations (qtbase_ru) for Qt's own texts.
    // Qt's own settings (the file dialog's history and last folder) live
    // in a folder of this run's own, removed when the object goes: the
    // program leaves no file behind between runs.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Names the program on the task bar and captions the failure box.
    void SetTitle(const QString& title);
    QString Title() const;

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `failure` in the failure box (or hands it to the box installed
    // by SetFailureBox). Never throws.
    static void HandleException(const std::exception& failure);
    // Shows what a command that succeeded could not do (an attribute of a
    // replaced file not kept), one line each, in a warning box through the
    // same seam as the failure box. Nothing for an empty list. Never throws.
    static void ShowWarnings(const std::vector<std::string>& warnings);

    // The one seam through which tests replace the message box: `box` gets
    // the caption and the final text. An empty function restores the real
    // box. Returns the previous one.
    using TFailureBox = std::function<void(const QString& caption, const QString& text)>;
    static TFailureBox SetFailureBox(TFailureBox box);

private:
    std::unique_ptr<QTemporaryDir> settings_;
};

// `text` with line breaks ('\n') added where a line would be wider than
// `width` pixels in `font`: at a space where the line has one, else
// anywhere. Nothing is taken away: without the added breaks it is `text`
// again. The failure box and every tool tip show their texts so, a
// screen's width at most, however long a line (a pasted value of
// thousands of digits).
QString BreakToWidth(const QString& text, const QFont& font, int width);

// The text the failure box shows for `message`: a full stop is appended when
// the last character sorts after '.', so not after '.', '!', ')' or a space.
QString FailureBoxText(const QString& message);

// Runs a handler; a failure escaping it goes to the failure box, so no
// exception ever unwinds through Qt's own frames.
template <class F>
void RunGuarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        TApplication::HandleException(failure);
    }
}

// Colours as the platform shows them. Conversions are explicit: a TColor is
// 0x00BBGGRR, a QColor knows its channels.
inline QColor ToQColor(TColor c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
inline TColor FromQColor(const QColor& c) { return PackColor(c.red(), c.green(), c.blue()); }

// The system colours the window uses, taken from the application palette.
enum class TSysColor {
    BtnFace,     // window and button background
    Window,      // background of text fields
    WindowText,  // text on the window background
};
TColor SysColor(TSysColor which);

// A system colour kept as a colour value of its own: the top byte is set,
// so it equals no RGB colour (not black either, even where the system's
// colour is black). ColorToRGB gives the colour it shows.
constexpr TColor SystemColorValue(TSysColor which) { return 0xFF000000u | (static_cast<TColor>(which) + 1u); }
constexpr TColor clWindowText = SystemColorValue(TSysColor::WindowText);
TColor ColorToRGB(TColor c);

// Shows the busy cursor for the guard's lifetime, whatever way the scope
// is left.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The system's default alert sound.
void Beep();

// Blocks the thread for `ms` milliseconds: no input, no repaint.
void Pause(int ms);

// Handles every window message pending at the moment of the call (timer
// ticks, repaints, input), running their handlers to the end.
void ProcessMessages();
