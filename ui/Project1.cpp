// Tintwright: recolours BMP pictures by exact colour substitution.

#include <QIcon>

#include "platform/application.h"
#include "ui/Unit1.h"
#include "ui/file_drop.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Tintwright"));
    QIcon icon(QStringLiteral(":/icons/tintwright-32.png"));
    icon.addFile(QStringLiteral(":/icons/tintwright-256.png"));
    application.setWindowIcon(icon);

    TForm1 Form1;
    Form1.setWindowIcon(icon);
    AcceptFileDrops(Form1);
    Form1.FormCreate();
    Form1.show();
    return application.exec();
}
