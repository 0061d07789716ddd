// Tintwright: recolours BMP pictures by exact colour substitution.

#include "platform/application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Tintwright"));

    TForm1 Form1;
    Form1.FormCreate();
    Form1.show();
    return application.exec();
}
