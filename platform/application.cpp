#include "platform/application.h"

#include "platform/ansi_text.h"

#include <QCursor>
#include <QHelpEvent>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <QPushButton>
#include <QPalette>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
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

// The width of the screen `widget` is on (or of the primary screen).
int ScreenWidth(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().width() : 1024;
}

// How wide a line of the failure box's text may be: a message box grows up
// to the screen's width less 480 pixels (at most 1000), or on a screen
// 1024 pixels wide or less to the whole width, and cuts what is wider;
// its icon and margins take about 100 of that.
int FailureBoxLineWidth(const QWidget* owner) {
    const int screen = ScreenWidth(owner);
    const int box = screen <= 1024 ? screen : std::min(screen - 480, 1000);
    return std::max(box - 100, 200);
}

void ShowFailureBox(const QString& caption, const QString& text, QMessageBox::Icon icon = QMessageBox::Critical) {
    QWidget* owner = FailureBoxOwner();
    QMessageBox box(icon, caption, QString(), QMessageBox::Ok, owner);
    // The message as it is, never read as markup; broken into lines the
    // box can show whole, and selectable, so a long one can be copied.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setText(BreakToWidth(text, box.font(), FailureBoxLineWidth(owner)));
    // Qt's Russian catalogue leaves "OK" in Latin letters; a Russian
    // system's box reads "ОК".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
}

// A widget's own tool tip, in lines half a screen wide at most.
bool ShowToolTip(QWidget* widget, const QHelpEvent& help) {
    const QString tip = widget->toolTip();
    if (tip.isEmpty())
        return false;
    QToolTip::showText(help.globalPos(), BreakToWidth(tip, QToolTip::font(), ScreenWidth(widget) / 2), widget,
                       QRect(), widget->toolTipDuration());
    return true;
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
    // Qt's file dialog writes its history and last folder to the user's
    // settings (QtProject.conf) as it closes. Within a run it reads them
    // back from this folder; at exit the folder goes.
    settings_ = std::make_unique<QTemporaryDir>();
    if (settings_->isValid())
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settings_->path());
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
        if (event->type() == QEvent::ToolTip && receiver->isWidgetType() &&
            ShowToolTip(static_cast<QWidget*>(receiver), static_cast<const QHelpEvent&>(*event)))
            return true;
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

QString BreakToWidth(const QString& text, const QFont& font, int width) {
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine part = layout.createLine(); part.isValid(); part = layout.createLine()) {
            part.setLineWidth(std::max(width, 1));
            lines << line.mid(part.textStart(), part.textLength());
            any = true;
        }
        layout.endLayout();
        if (!any)
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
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
