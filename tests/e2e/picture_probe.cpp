// Makes the picture the picture end-to-end test opens, and reads back the
// file it saves.
//
//   picture_probe make <file>      a 64 x 40 24-bit picture: the left half
//                                  (2, 0, 0), the right half black, the
//                                  bottom row white
//   picture_probe read <file>      "<bits> <width> <height>", then one line
//                                  per distinct colour "r g b count", sorted

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "platform/bitmap.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_probe make|read <file>\n");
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
        TBitmap picture;
        picture.LoadFromFile(argv[2]);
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
