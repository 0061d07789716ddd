#include "ui/Unit1.h"

void TForm1::Button5Click() {}

void TForm1::Button6Click() {}

void TForm1::Button7Click() {}
