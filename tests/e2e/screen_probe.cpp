// Prints the colour of screen pixels of the running X display, one
// "r g b" line per "x y" pair given: the e2e tests' eye on the real window.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: %s x y [x y ...]\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const QImage shot = screen->grabWindow(0).toImage();
    for (int i = 1; i + 1 < argc; i += 2) {
        const int x = std::atoi(argv[i]);
        const int y = std::atoi(argv[i + 1]);
        if (!shot.valid(x, y)) {
            std::fprintf(stderr, "(%d, %d) is off the screen\n", x, y);
            return 1;
        }
        const QColor c = shot.pixelColor(x, y);
        std::printf("%d %d %d\n", c.red(), c.green(), c.blue());
    }
    return 0;
}
