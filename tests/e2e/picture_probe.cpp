// Makes the pictures the end-to-end tests open, and reads back what they
// save.
//
//   picture_probe make <file>      a 64 x 40 24-bit picture: the left half
//                                  (2, 0, 0), the right half black, the
//                                  bottom row white
//   picture_probe grid <file>      a 12 x 10 24-bit picture, every pixel a
//                                  colour of its own, apart from its
//                                  neighbours' by 20 on a channel or more
//   picture_probe read <file>      "<bits> <width> <height>", then one line
//                                  per distinct colour "r g b count", sorted
//   picture_probe pixel <file> <x> <y>
//                                  the colour of pixel (x, y) as RRGGBB

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "platform/bitmap.h"

int main(int argc, char** argv) {
    const bool pixel = argc == 5 && std::strcmp(argv[1], "pixel") == 0;
    if (argc != 3 && !pixel) {
        std::fprintf(stderr, "usage: picture_probe make|grid|read <file>\n       picture_probe pixel <file> <x> <y>\n");
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "make") == 0) {
            TBitmap picture(64, 40, TPixelFormat::pf24bit);
            for (int y = 0; y < 40; ++y) {
                std::uint8_t* row = picture.ScanLine(y);
                for (int x = 0; x < 64; ++x) {
                    const bool white = y == 39;
                    row[3 * x + 0] = white ? 255 : 0;
                    row[3 * x + 1] = white ? 255 : 0;
                    row[3 * x + 2] = white ? 255 : (x < 32 ? 2 : 0);
                }
            }
            picture.SaveToFile(argv[2]);
            return 0;
        }
        if (std::strcmp(argv[1], "grid") == 0) {
            TBitmap picture(12, 10, TPixelFormat::pf24bit);
            for (int y = 0; y < 10; ++y) {
                std::uint8_t* row = picture.ScanLine(y);
                for (int x = 0; x < 12; ++x) {
                    row[3 * x + 0] = static_cast<std::uint8_t>(220 - 10 * (x + y));
                    row[3 * x + 1] = static_cast<std::uint8_t>(20 + 20 * y);
                    row[3 * x + 2] = static_cast<std::uint8_t>(20 + 20 * x);
                }
            }
            picture.SaveToFile(argv[2]);
            return 0;
        }
        TBitmap picture;
        picture.LoadFromFile(argv[2]);
        if (pixel) {
            const TColor c = picture.Pixel(std::atoi(argv[3]), std::atoi(argv[4]));
            std::printf("%02X%02X%02X\n", RedOf(c), GreenOf(c), BlueOf(c));
            return 0;
        }
        std::printf("%d %d %d\n", picture.BitsPerPixel(), picture.Width(), picture.Height());
        std::map<TColor, long> counts;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                ++counts[picture.Pixel(x, y)];
        for (const auto& [colour, count] : counts)
            std::printf("%d %d %d %ld\n", RedOf(colour), GreenOf(colour), BlueOf(colour), count);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
