// Writes the example picture and its palette into a folder:
//
//   house.bmp       320 x 224, 24 bits: a house, hills, sun and clouds, each
//                   area in one source colour of the starting colour table
//                   (so it looks black until "Изменить палитру"), outlined
//                   in grey, which no row of the table touches
//   evening.palbmp  the same ten source colours with evening targets
//
// The output is deterministic, so the committed files can be checked
// against this program.

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/colour_table.h"
#include "palette/palette_file.h"
#include "platform/bitmap.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 224;

// Areas of the picture; each is painted in the source colour of one row of
// the starting colour table.
enum Area : int { Sky = 9, Cloud = 10, SunRing = 4, Sun = 7, Hill = 5, Wall = 6, Roof = 1, Door = 8, Window = 2, Flower = 3 };

constexpr TColor kOutline = PackColor(96, 96, 96);

struct Canvas {
    std::vector<int> area = std::vector<int>(kWidth * kHeight, Sky);

    void Set(int x, int y, int a) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) area[y * kWidth + x] = a;
    }
    int At(int x, int y) const { return area[y * kWidth + x]; }

    void Rect(int x0, int y0, int x1, int y1, int a) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, a);
    }
    void Disc(int cx, int cy, int r, int a) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, a);
    }
    // Triangle with its apex at (ax, ay) over the base from (x0, by) to (x1, by).
    void Gable(int ax, int ay, int x0, int x1, int by, int a) {
        for (int y = ay; y <= by; ++y) {
            const double t = static_cast<double>(y - ay) / (by - ay);
            const int left = static_cast<int>(std::lround(ax + (x0 - ax) * t));
            const int right = static_cast<int>(std::lround(ax + (x1 - ax) * t));
            for (int x = left; x <= right; ++x) Set(x, y, a);
        }
    }
};

Canvas DrawScene() {
    Canvas c;
    // Sun with a ring, clouds.
    c.Disc(262, 46, 32, SunRing);
    c.Disc(262, 46, 24, Sun);
    for (const auto& [x, y, r] : {std::array{62, 44, 14}, std::array{84, 36, 19}, std::array{106, 46, 13},
                                  std::array{186, 30, 10}, std::array{202, 26, 13}, std::array{218, 32, 9}})
        c.Disc(x, y, r, Cloud);
    // Rolling hills below the horizon.
    for (int x = 0; x < kWidth; ++x) {
        const int top = static_cast<int>(std::lround(158 + 12 * std::sin(x / 37.0) + 6 * std::sin(x / 11.0 + 1)));
        for (int y = top; y < kHeight; ++y) c.Set(x, y, Hill);
    }
    // The house.
    c.Rect(60, 112, 172, 196, Wall);
    c.Gable(116, 58, 46, 186, 112, Roof);
    c.Rect(102, 144, 130, 196, Door);
    c.Rect(72, 126, 94, 148, Window);
    c.Rect(140, 126, 162, 148, Window);
    // Flowers in the grass.
    for (int i = 0; i < 9; ++i) c.Disc(196 + 14 * i - (i % 2) * 5, 200 + (i % 3) * 7, 5, Flower);
    for (int i = 0; i < 3; ++i) c.Disc(16 + 16 * i, 204 - (i % 2) * 8, 5, Flower);
    return c;
}

void WritePicture(const Canvas& c, const std::string& path) {
    const TColorTable table;
    TBitmap bitmap(kWidth, kHeight, TPixelFormat::pf24bit);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const int a = c.At(x, y);
            // A pixel next to another area is part of the outline.
            const bool edge = (x > 0 && c.At(x - 1, y) != a) || (y > 0 && c.At(x, y - 1) != a);
            const TColor colour = edge ? kOutline : table.SourceColor(a);
            row[3 * x + 0] = static_cast<std::uint8_t>(BlueOf(colour));
            row[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(colour));
            row[3 * x + 2] = static_cast<std::uint8_t>(RedOf(colour));
        }
    }
    bitmap.SaveToFile(path);
}

void WriteEveningPalette(const std::string& path) {
    TColorTable table;  // the starting source colours
    const TColor evening[TColorTable::kRows] = {
        PackColor(128, 40, 64),    // roof
        PackColor(255, 220, 110),  // lit windows
        PackColor(210, 120, 210),  // flowers
        PackColor(255, 90, 40),    // sun ring
        PackColor(40, 84, 64),     // hills
        PackColor(150, 110, 90),   // walls
        PackColor(255, 160, 60),   // sun
        PackColor(90, 50, 40),     // door
        PackColor(236, 126, 96),   // sky
        PackColor(200, 160, 190),  // clouds
    };
    for (int row = 1; row <= TColorTable::kRows; ++row) table.SetTargetColor(row, evening[row - 1]);
    SavePalette(path, table);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        WritePicture(DrawScene(), folder + "/house.bmp");
        WriteEveningPalette(folder + "/evening.palbmp");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
