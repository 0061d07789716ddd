/*
 * Accepts a single dragged local file on the form and opens it through Button1Click, with the open
 * dialog answered by the dropped name. DroppedFileName decides both whether a drag is accepted on
 * DragEnter and DragMove and what name a Drop yields. The filter, owned by the form, accepts the
 * drop and then queues the open on the event loop. OpenNamedPicture installs a one-shot dialog
 * answerer for the call and puts the previous one back afterwards.
 */
#include "ui/file_drop.h"

#include <QByteArray>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <utility>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "ui/Unit1.h"

std::string DroppedFileName(const QMimeData& data) {
    if (!data.hasUrls())
        return {};
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QUrl& url = urls.front();
    // A URL with a host is converted by toLocalFile as it is; only a host-less path is decoded
    // byte for byte.
    if (!url.host().isEmpty())
        return url.toLocalFile().toStdString();
    // The name's own bytes: a file manager percent-encodes each byte of a
    // name that is not UTF-8, which toLocalFile() would turn into U+FFFD,
    // the name of no file.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

void OpenNamedPicture(TForm1& form, const std::string& name) {
    struct Answer {
        TFileDialogAnswerer previous;
        explicit Answer(const std::string& name)
            : previous(SetFileDialogAnswerer(
                  [name](const TFileDialogRequest&) -> std::optional<std::string> { return name; })) {}
        ~Answer() { SetFileDialogAnswerer(std::move(previous)); }
    };
    // The destructor restores the answerer that SetFileDialogAnswerer returned, so the override
    // lasts only as long as Button1Click runs.
    const Answer answer(name);
    form.Button1Click();
}

namespace {

class TFileDropFilter : public QObject {
public:
    explicit TFileDropFilter(TForm1& form) : QObject(&form), form_(form) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events for the form's child widgets pass through untouched.
        if (watched != &form_)
            return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData() && !DroppedFileName(*drag->mimeData()).empty())
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Returning true keeps the form's own drag handling out; ignore() tells the source
            // this drag will not be taken.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::string name = drop->mimeData() ? DroppedFileName(*drop->mimeData()) : std::string();
            if (name.empty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // The drag source waits for the drop to finish; the picture is
            // read afterwards, from the event loop.
            QPointer<TForm1> form(&form_);
            // The form may be destroyed before the queued call runs: the QPointer then makes the
            // call do nothing.
            QTimer::singleShot(0, &form_, [form, name] {
                if (form)
                    RunGuarded([&] { OpenNamedPicture(*form, name); });
            });
            return true;
        }
        default:
            return false;
        }
    }

private:
    TForm1& form_;
};

}  // namespace

void AcceptFileDrops(TForm1& form) {
    form.setAcceptDrops(true);
    // The filter is parented to the form and is deleted with it.
    form.installEventFilter(new TFileDropFilter(form));
}
