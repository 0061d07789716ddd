#pragma once

#include <string>
#include <vector>

class TForm1;

// The window's command line: `tintwright [FILE]`, `--help`, `--version`.
struct TCommandLine {
    enum class TAction { Run, Help, Version, Error };
    TAction action = TAction::Run;
    std::string picture;  // Run: the picture to open at start, or "" for none
    std::string error;    // Error: what is wrong with the arguments
};

// `args` without the program name. Options come before "--"; anything
// after it, and any argument not starting with "-", is a file name. One
// file name at most.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string CommandLineHelp();

// Opens `name` once the event loop runs, exactly as if it had been chosen
// in the dialog of "Загрузить файл" (same checks, status line, buttons; a
// failure goes to the failure box). A relative name is taken from the
// current folder, as the dialog would give it.
void OpenPictureAtStart(TForm1& form, const std::string& name);
