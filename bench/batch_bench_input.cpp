// Writes the benchmark input of bench/batch_vs_peers.sh: a 24-bit picture in
// which about 30% of the pixels, in runs as in real pictures, have one of
// the ten source colours of the palette written beside it, and the rest
// shade smoothly; the palette maps each source colour to a target colour
// that occurs nowhere, without chains. Every source colour occurs, however
// small the picture.
//
// Usage: batch_bench_input WIDTH HEIGHT PICTURE.bmp PALETTE.palbmp

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/colour_table.h"
#include "palette/palette_file.h"
#include "platform/bitmap.h"

namespace {

TColor Source(int row) { return PackColor(17 * row, 255 - 9 * row, 3 * row + 1); }
TColor Target(int row) { return PackColor(255 - 5 * row, 11 * row, 64 + row); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT PICTURE.bmp PALETTE.palbmp\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    try {
        TBitmap picture(width, height, TPixelFormat::pf24bit);
        std::uint32_t state = 12345;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = picture.ScanLine(y);
            for (int x = 0; x < width;) {
                state = state * 1664525u + 1013904223u;
                const int run = 8 + static_cast<int>((state >> 8) % 120);
                const bool keyed = (state >> 20) % 10 < 3;
                const TColor c = Source(1 + static_cast<int>((state >> 4) % 10));
                for (int end = std::min(width, x + run); x < end; ++x, p += 3) {
                    if (keyed) {
                        p[0] = static_cast<std::uint8_t>(BlueOf(c));
                        p[1] = static_cast<std::uint8_t>(GreenOf(c));
                        p[2] = static_cast<std::uint8_t>(RedOf(c));
                    } else {  // a shade with blue >= 128 never equals a source colour
                        p[0] = static_cast<std::uint8_t>(128 + (x + y) % 128);
                        p[1] = static_cast<std::uint8_t>(x * 255 / width);
                        p[2] = static_cast<std::uint8_t>(y * 255 / height);
                    }
                }
            }
        }
        // The first pixels of the top row have the ten source colours, so
        // every row finds pixels even in a small picture.
        for (int row = 1; row <= TColorTable::kRows && row <= width; ++row) {
            std::uint8_t* p = picture.ScanLine(0) + (row - 1) * 3;
            p[0] = static_cast<std::uint8_t>(BlueOf(Source(row)));
            p[1] = static_cast<std::uint8_t>(GreenOf(Source(row)));
            p[2] = static_cast<std::uint8_t>(RedOf(Source(row)));
        }
        SaveBitmapFile(picture, argv[3], false);
        TColorTable table;
        for (int row = 1; row <= TColorTable::kRows; ++row) {
            table.SetSourceColor(row, Source(row));
            table.SetTargetColor(row, Target(row));
        }
        SavePalette(argv[4], table);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
