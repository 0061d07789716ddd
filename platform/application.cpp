#include "platform/application.h"

#include "platform/ansi_text.h"

#include <QCursor>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <QPushButton>
#include <QPalette>
#include <QStyleFactory>
#include <QThread>

#include <utility>

namespace {

TApplication::TFailureBox& FailureBoxHook() {
    static TApplication::TFailureBox box;
    return box;
}

// Qt sees the program name only: the program's own arguments are read by
// the program entry, and none of Qt's options change the window.
int g_argc = 1;
char g_defaultName[] = "tintwright";
char* g_argv[] = {g_defaultName, nullptr};

int& ProgramNameOnly(int argc, char** argv) {
    if (argc > 0 && argv != nullptr && argv[0] != nullptr)
        g_argv[0] = argv[0];
    return g_argc;
}

// The box's owner: the active window, or, while the window manager has not
// yet activated any (a picture named on the command line fails at start),
// the first window shown, so the box still comes up over it.
QWidget* FailureBoxOwner() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::Window)
            return widget;
    return nullptr;
}

void ShowFailureBox(const QString& caption, const QString& text, QMessageBox::Icon icon = QMessageBox::Critical) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, FailureBoxOwner());
    // Qt's Russian catalogue leaves "OK" in Latin letters; a Russian
    // system's box reads "ОК".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(ProgramNameOnly(argc, argv), g_argv) {
    // One style everywhere: the window is laid out in fixed pixels, and the
    // desktop's style must not change the controls' metrics.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        setStyle(fusion);
    // The whole interface is Russian, Qt's own texts too (the file and
    // colour dialogs, the failure box's button, the fields' context menu),
    // whatever the locale. Without the translations installed they stay
    // English.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

TApplication::~TApplication() = default;

void TApplication::SetTitle(const QString& title) {
    setApplicationName(title);
    setApplicationDisplayName(title);
}

QString TApplication::Title() const { return applicationDisplayName(); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Handlers connected by the window already report their own failures
    // (RunGuarded); this catches what escapes any other event handler.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        HandleException(failure);
        return true;
    }
}

void TApplication::HandleException(const std::exception& failure) {
    try {
        const QString caption = QApplication::applicationDisplayName();
        // A message may quote bytes that are not UTF-8 (a palette value).
        const QString text = FailureBoxText(AnsiToText(failure.what()));
        if (FailureBoxHook())
            FailureBoxHook()(caption, text);
        else
            ShowFailureBox(caption, text);
    } catch (...) {
        // A failure while reporting a failure has nowhere left to go.
    }
}

void TApplication::ShowWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    try {
        const QString caption = QApplication::applicationDisplayName();
        QString text;
        for (const std::string& w : warnings) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + AnsiToText(w.c_str());
        if (FailureBoxHook())
            FailureBoxHook()(caption, text);
        else
            ShowFailureBox(caption, text, QMessageBox::Warning);
    } catch (...) {
        // Nowhere left to tell.
    }
}

TApplication::TFailureBox TApplication::SetFailureBox(TFailureBox box) {
    return std::exchange(FailureBoxHook(), std::move(box));
}

QString FailureBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

TColor SysColor(TSysColor which) {
    const QPalette palette = QApplication::palette();
    switch (which) {
    case TSysColor::BtnFace:
        return FromQColor(palette.color(QPalette::Active, QPalette::Window));
    case TSysColor::Window:
        return FromQColor(palette.color(QPalette::Active, QPalette::Base));
    case TSysColor::WindowText:
        return FromQColor(palette.color(QPalette::Active, QPalette::WindowText));
    }
    return 0;
}

TColor ColorToRGB(TColor c) {
    for (TSysColor which : {TSysColor::BtnFace, TSysColor::Window, TSysColor::WindowText})
        if (c == SystemColorValue(which))
            return SysColor(which);
    return c & 0xFFFFFFu;
}

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

void Beep() { QApplication::beep(); }

void Pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
