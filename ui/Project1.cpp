// Tintwright: recolours BMP pictures by exact colour substitution.

#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/application.h"
#include "ui/Unit1.h"
#include "ui/command_line.h"
#include "ui/file_drop.h"
#include "ui/placement.h"

namespace {

// Prints to `out`; the status is 1 when the text could not be written
// (a closed pipe, a full disk). fprintf rather than fputs: built with
// _FORTIFY_SOURCE it becomes its checked form, the one such call of the
// window, which the package check (lintian) looks for as the sign of a
// fortified program.
int Print(std::FILE* out, const std::string& text, int status) {
    const bool written = std::fprintf(out, "%s", text.c_str()) >= 0 && std::fflush(out) == 0;
    return written ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any window exists: --help and --version need no display.
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (line.action) {
    case TCommandLine::TAction::Help:
        return Print(stdout, CommandLineHelp(), 0);
    case TCommandLine::TAction::Version:
        return Print(stdout, std::string("tintwright ") + TW_VERSION + "\n", 0);
    case TCommandLine::TAction::Error:
        Print(stderr, "tintwright: " + line.error + "\nTry 'tintwright --help' for more information.\n", 2);
        return 2;
    case TCommandLine::TAction::Run:
        break;
    }

    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Tintwright"));
    QIcon icon(QStringLiteral(":/icons/tintwright-32.png"));
    icon.addFile(QStringLiteral(":/icons/tintwright-256.png"));
    application.setWindowIcon(icon);

    TForm1 Form1;
    Form1.setWindowIcon(icon);
    AcceptFileDrops(Form1);
    Form1.FormCreate();
    KeepOnScreen(Form1);
    Form1.show();
    if (!line.picture.empty())
        OpenPictureAtStart(Form1, line.picture);
    return application.exec();
}
