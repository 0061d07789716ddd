/*
 * Turns the arguments after the program name into one action: help, version, an error message, or
 * a run with at most one picture name. It also opens that picture once the window's event loop is
 * running. Options are read left to right until "--". The first help, version or unknown option
 * ends the scan at once, so "--bogus --help" is an error while "--help --bogus" shows help.
 */
#include "ui/command_line.h"

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <system_error>

#include "platform/application.h"
#include "ui/Unit1.h"
#include "ui/file_drop.h"

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    using TAction = TCommandLine::TAction;
    TCommandLine line;
    std::vector<std::string> names;
    // After "--" every argument counts as a name, even one that starts with '-'.
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            return {TAction::Help, {}, {}};
        } else if (options && (arg == "-V" || arg == "--version")) {
            return {TAction::Version, {}, {}};
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return {TAction::Error, {}, "unknown option '" + arg + "'"};
        } else {
            names.push_back(arg);
        }
    }
    // Names are counted only after the whole scan, so the error reports how many were given.
    if (names.size() > 1)
        return {TAction::Error, {}, "one picture at a time: " + std::to_string(names.size()) + " names given"};
    if (!names.empty() && names.front().empty())
        return {TAction::Error, {}, "the picture's name is empty"};
    if (!names.empty())
        line.picture = names.front();
    return line;
}

std::string CommandLineHelp() {
    return "Usage: tintwright [FILE]\n"
           "Recolours BMP pictures by exact colour substitution.\n"
           "\n"
           "FILE, a .bmp picture, is opened at start as if chosen with \"Загрузить файл\".\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "\n"
           "Many pictures from the command line: tintwright-batch(1).\n";
}

void OpenPictureAtStart(TForm1& form, const std::string& name) {
    // The open dialog gives full names: the folder it remembers for the next
    // time comes from this one.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(name, error);
    // If the absolute name cannot be formed, the name is used as given.
    const std::string chosen = error ? name : full.string();
    // The guarded pointer turns null if the window is destroyed before the deferred call runs.
    QPointer<TForm1> window(&form);
    // A zero-delay single shot runs only after application.exec starts, so the picture opens into
    // a window that is already shown.
    QTimer::singleShot(0, &form, [window, chosen] {
        if (window)
            RunGuarded([&] { OpenNamedPicture(*window, chosen); });
    });
}
