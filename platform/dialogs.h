#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "core/colour.h"

class QWidget;

// The standard file and colour dialogs. Each object lives as long as its
// window and remembers the last chosen name or colour between uses.
//
// Filter is in the "Description|*.ext|Description|*.a;*.b|" form; the
// trailing separator adds nothing. FileName is a UTF-8 path.

enum class TFileDialogKind { Open, Save };

// What a file dialog was asked to show; handed to a test's answerer.
struct TFileDialogRequest {
    TFileDialogKind kind;
    QString nameFilters;   // the filter as Qt's dialog takes it (";;"-separated)
    std::string fileName;  // the name the dialog opens with
};

// A test double for the file dialogs: returns the chosen name, or nothing
// for a cancel. Installed for all file dialogs at once; empty = real dialogs.
using TFileDialogAnswerer = std::function<std::optional<std::string>(const TFileDialogRequest&)>;
TFileDialogAnswerer SetFileDialogAnswerer(TFileDialogAnswerer answerer);

// A test double for the colour dialog: gets the preset colour, returns the
// chosen one or nothing for a cancel.
using TColorDialogAnswerer = std::function<std::optional<TColor>(TColor preset)>;
TColorDialogAnswerer SetColorDialogAnswerer(TColorDialogAnswerer answerer);

// "Desc|*.a|Other|*.b;*.c|" -> "Desc (*.a);;Other (*.b *.c)".
QString QtNameFilters(const std::string& filter);

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner = nullptr) : owner_(owner) {}
    std::string Filter;
    std::string FileName;
    // True when the user chose a name (now in FileName). A typed name of a
    // file that does not exist is returned too.
    bool Execute();

private:
    QWidget* owner_;
};

class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner = nullptr) : owner_(owner) {}
    std::string Filter;
    std::string FileName;
    // True when the user chose a name (now in FileName). Never asks before
    // an existing file would be replaced.
    bool Execute();

private:
    QWidget* owner_;
};

class TColorDialog {
public:
    explicit TColorDialog(QWidget* owner = nullptr) : owner_(owner) {}
    // Preset when shown; the chosen colour after a confirmation. Black at
    // first.
    TColor Color = 0;
    bool Execute();

private:
    QWidget* owner_;
};
