// What the end-to-end scripts cannot do with xdotool alone: read the
// screen of the X server in DISPLAY, and work out the bytes a recoloured
// picture must have.
//
//   ship_probe pixels X,Y [X,Y ...]     one RRGGBB line per point (screen
//                                         coordinates)
//   ship_probe watch                     one request a line on standard
//                                         input, "SECONDS X,Y,RRGGBB ...";
//                                         answers each with one line: "ok"
//                                         as soon as every point shows its
//                                         colour, else after SECONDS what
//                                         they show, "X,Y:RRGGBB ...". One
//                                         probe serves a whole script.
//   ship_probe count X Y W H RRGGBB TOL  how many pixels of the rectangle
//                                         lie within TOL of the colour on
//                                         every channel
//   ship_probe grab FILE.png [X Y W H]   the screen or a part of it as PNG
//   ship_probe png IN.bmp OUT.png        a picture file converted to PNG
//   ship_probe recolour IN.bmp PALETTE OUT.bmp
//                                         IN (a plain 24-bit BMP) with the
//                                         palette's ten rows applied in
//                                         order, each turning every pixel of
//                                         its source colour into its target
//                                         colour
//
// The recolouring is written out here on its own, byte by byte, so the
// program's engine is checked against something it does not share.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "ship_probe: %s\n", message.c_str());
    std::exit(1);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

int ParseInt(const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') Fail("not a number: " + text);
    return static_cast<int>(v);
}

QImage GrabScreen(int x, int y, int w, int h) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) Fail("no screen");
    const QImage image = screen->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) Fail("the screen could not be read");
    return image;
}

// Keys 1..60 of section [Color], values as decimal channel numbers.
std::array<int, 61> ReadPalette(const std::string& path) {
    std::array<int, 61> cells{};
    std::array<bool, 61> seen{};
    std::istringstream in(std::string(reinterpret_cast<const char*>(ReadAll(path).data()), ReadAll(path).size()));
    std::string line;
    bool inColor = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inColor = line == "[Color]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inColor || eq == std::string::npos) continue;
        const int key = ParseInt(line.substr(0, eq));
        if (key < 1 || key > 60) continue;
        cells[key] = ParseInt(line.substr(eq + 1));
        seen[key] = true;
    }
    for (int k = 1; k <= 60; ++k)
        if (!seen[k]) Fail(path + ": key " + std::to_string(k) + " missing");
    return cells;
}

int Recolour(const std::string& inPath, const std::string& palettePath, const std::string& outPath) {
    std::vector<std::uint8_t> bmp = ReadAll(inPath);
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') Fail(inPath + ": not a BMP file");
    const std::uint32_t offset = Le32(bmp, 10);
    const auto width = static_cast<std::int32_t>(Le32(bmp, 18));
    const auto height = static_cast<std::int32_t>(Le32(bmp, 22));
    const int bits = bmp[28] | (bmp[29] << 8);
    const std::uint32_t compression = Le32(bmp, 30);
    if (bits != 24 || compression != 0 || width <= 0 || height == 0) Fail(inPath + ": not a plain 24-bit BMP");
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (offset + stride * rows > bmp.size()) Fail(inPath + ": pixel data cut short");

    const std::array<int, 61> cells = ReadPalette(palettePath);
    for (int row = 1; row <= 10; ++row) {
        // Bytes in file order: blue, green, red.
        const std::array<std::uint8_t, 3> find = {static_cast<std::uint8_t>(cells[row + 20]),
                                                   static_cast<std::uint8_t>(cells[row + 10]),
                                                   static_cast<std::uint8_t>(cells[row])};
        const std::array<std::uint8_t, 3> put = {static_cast<std::uint8_t>(cells[row + 50]),
                                                  static_cast<std::uint8_t>(cells[row + 40]),
                                                  static_cast<std::uint8_t>(cells[row + 30])};
        for (std::size_t y = 0; y < rows; ++y) {
            std::uint8_t* p = bmp.data() + offset + y * stride;
            for (std::int32_t x = 0; x < width; ++x, p += 3)
                if (p[0] == find[0] && p[1] == find[1] && p[2] == find[2]) {
                    p[0] = put[0];
                    p[1] = put[1];
                    p[2] = put[2];
                }
        }
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    if (!out) Fail("cannot write " + outPath);
    return 0;
}

QRgb ScreenPixel(int x, int y) { return GrabScreen(x, y, 1, 1).pixel(0, 0) & 0xFFFFFFu; }

int Watch() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        double seconds = 0;
        words >> seconds;
        struct Point {
            int x, y;
            QRgb want;
        };
        std::vector<Point> points;
        for (std::string word; words >> word;) {
            const auto first = word.find(','), second = word.rfind(',');
            if (first == second) Fail("expected X,Y,RRGGBB: " + word);
            points.push_back({ParseInt(word.substr(0, first)), ParseInt(word.substr(first + 1, second - first - 1)),
                              static_cast<QRgb>(std::strtoul(word.substr(second + 1).c_str(), nullptr, 16))});
        }
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            std::string seen;
            bool all = true;
            for (const Point& p : points) {
                const QRgb got = ScreenPixel(p.x, p.y);
                all = all && got == p.want;
                char text[40];
                std::snprintf(text, sizeof text, " %d,%d:%06X", p.x, p.y, got);
                seen += text;
            }
            if (all || clock.elapsed() > seconds * 1000) {
                std::printf("%s\n", all ? "ok" : seen.c_str() + 1);
                std::fflush(stdout);
                break;
            }
            QThread::msleep(30);
        }
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ship_probe pixels X,Y...\n"
                 "       ship_probe watch\n"
                 "       ship_probe count X Y W H RRGGBB TOLERANCE\n"
                 "       ship_probe grab FILE.png [X Y W H]\n"
                 "       ship_probe png IN.bmp OUT.png\n"
                 "       ship_probe recolour IN.bmp PALETTE OUT.bmp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);

    if (command == "recolour") {
        if (args.size() != 3) return Usage();
        return Recolour(args[0], args[1], args[2]);
    }
    if (command == "png") {
        if (args.size() != 2) return Usage();
        QImage image(QString::fromStdString(args[0]));
        if (image.isNull()) Fail("cannot read " + args[0]);
        return image.save(QString::fromStdString(args[1]), "PNG") ? 0 : 1;
    }

    QGuiApplication app(argc, argv);
    if (command == "pixels") {
        if (args.empty()) return Usage();
        for (const std::string& point : args) {
            const auto comma = point.find(',');
            if (comma == std::string::npos) Fail("expected X,Y: " + point);
            const QImage one = GrabScreen(ParseInt(point.substr(0, comma)), ParseInt(point.substr(comma + 1)), 1, 1);
            std::printf("%06X\n", one.pixel(0, 0) & 0xFFFFFFu);
        }
        return 0;
    }
    if (command == "watch") {
        if (!args.empty()) return Usage();
        return Watch();
    }
    if (command == "count") {
        if (args.size() != 6) return Usage();
        const QImage area = GrabScreen(ParseInt(args[0]), ParseInt(args[1]), ParseInt(args[2]), ParseInt(args[3]));
        const unsigned long rgb = std::strtoul(args[4].c_str(), nullptr, 16);
        const int tolerance = ParseInt(args[5]);
        long count = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                const QRgb p = area.pixel(x, y);
                if (std::abs(qRed(p) - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
                    std::abs(qGreen(p) - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
                    std::abs(qBlue(p) - static_cast<int>(rgb & 0xFF)) <= tolerance)
                    ++count;
            }
        std::printf("%ld\n", count);
        return 0;
    }
    if (command == "grab") {
        if (args.size() != 1 && args.size() != 5) return Usage();
        const QImage shot = args.size() == 5 ? GrabScreen(ParseInt(args[1]), ParseInt(args[2]), ParseInt(args[3]),
                                                          ParseInt(args[4]))
                                             : GrabScreen(0, 0, -1, -1);
        return shot.save(QString::fromStdString(args[0]), "PNG") ? 0 : 1;
    }
    return Usage();
}
