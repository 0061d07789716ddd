#pragma once

#include <string>

class QMimeData;
class TForm1;

// A picture file dropped on the window opens exactly as if it had been
// chosen in the dialog of "Загрузить файл": Button1Click runs with its open
// dialog answered by the dropped name (so the dialog also offers that name
// next time), after the drop has completed. Only a drag of exactly one local
// file is accepted; what the file holds is for Button1Click to judge.
void AcceptFileDrops(TForm1& form);

// Button1Click with its open dialog answered by `name`; whatever answered
// dialogs before is back when it returns or throws.
void OpenNamedPicture(TForm1& form, const std::string& name);

// The local file a drag carries, its name byte for byte (one that is not
// UTF-8 too), or "" unless it carries exactly one local file.
std::string DroppedFileName(const QMimeData& data);
