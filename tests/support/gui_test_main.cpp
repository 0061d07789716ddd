// main() of every test binary that drives the real window: one application
// object for the whole run, on Qt's offscreen platform unless a display is
// asked for explicitly.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Tintwright"));
    return RUN_ALL_TESTS();
}
