// Writes the benchmark input of bench/batch_vs_peers.sh: a picture in which
// about 30% of the pixels, in runs as in real pictures, have one of the ten
// source colours of the palette written beside it, and the rest shade
// smoothly; the palette maps each source colour to a target colour that
// occurs nowhere, without chains. Every source colour occurs, however small
// the picture.
//
// KIND is 24 (the default: a 24-bit picture), 32 (the same in plain 32-bit
// pixels, the fourth byte 0), 16 (the same in 5-6-5 pixels, with a palette
// of colours those channels hold), 8 (an 8-bit picture whose
// colour table holds the ten source colours and 246 shades) or rle8 (the
// same, RLE8-compressed: the runs of source colours as encoded runs, the
// shades, which change from pixel to pixel, as absolute runs).
//
// Usage: batch_bench_input WIDTH HEIGHT PICTURE.bmp PALETTE.palbmp [KIND]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/colour_table.h"
#include "palette/palette_file.h"
#include "platform/atomic_file.h"
#include "platform/bitmap.h"
#include "platform/bmp_format.h"

namespace {

TColor Source(int row) { return PackColor(17 * row, 255 - 9 * row, 3 * row + 1); }
TColor Target(int row) { return PackColor(255 - 5 * row, 11 * row, 64 + row); }

constexpr int kEntries = 256;
constexpr int kShades = kEntries - TColorTable::kRows;  // entries 10..255
constexpr int kMaxRun = 255;
constexpr int kMinAbsoluteRun = 3;  // shorter absolute runs would be escape codes

// The headers of a bottom-up picture of `format`, whose colour table is
// `palette` (8 bits) or whose masks are `masks` (16 bits).
std::vector<std::uint8_t> Headers(int width, int height, int bits, TPixelFormat format, std::size_t stride,
                                  const std::vector<TColor>* palette, const std::uint32_t* masks) {
    TBmpLayout l;
    l.width = width;
    l.height = height;
    l.bitsPerPixel = bits;
    l.format = format;
    l.palette = palette;
    l.stride = stride;
    l.xPelsPerMeter = l.yPelsPerMeter = 2835;
    if (masks) std::copy(masks, masks + 3, l.masks);
    return EncodeBmpHeaders(l);
}

// Sets the little-endian 32-bit field at `offset`.
void SetField(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One row of indices, top row first, as the 24-bit picture would have it:
// runs of source colours (entries 0..9) among shades (entries 10..255).
void IndexRow(int width, int y, std::uint32_t& state, std::uint8_t* row) {
    for (int x = 0; x < width;) {
        state = state * 1664525u + 1013904223u;
        const int run = 8 + static_cast<int>((state >> 8) % 120);
        const bool keyed = (state >> 20) % 10 < 3;
        const int source = static_cast<int>((state >> 4) % 10);
        for (int end = std::min(width, x + run); x < end; ++x)
            row[x] = static_cast<std::uint8_t>(keyed ? source : TColorTable::kRows + (x + y) % kShades);
    }
    if (y == 0)
        for (int i = 0; i < TColorTable::kRows && i < width; ++i) row[i] = static_cast<std::uint8_t>(i);
}

// RLE8 codes for one row: repeated indices as encoded runs, the rest as
// absolute runs.
void EncodeRow(const std::uint8_t* p, int width, std::vector<std::uint8_t>& out) {
    for (int x = 0; x < width;) {
        int same = 1;
        while (x + same < width && same < kMaxRun && p[x + same] == p[x]) ++same;
        if (same > 1 || width - x < kMinAbsoluteRun) {
            out.push_back(static_cast<std::uint8_t>(same));
            out.push_back(p[x]);
            x += same;
            continue;
        }
        int n = 1;  // an absolute run until the next repeat
        while (x + n < width && n < kMaxRun && !(x + n + 1 < width && p[x + n + 1] == p[x + n])) ++n;
        if (n < kMinAbsoluteRun) {
            for (int k = 0; k < n; ++k) out.insert(out.end(), {1, p[x + k]});
        } else {
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), p + x, p + x + n);
            if (n % 2) out.push_back(0);
        }
        x += n;
    }
}

// The 8-bit picture, uncompressed or RLE8, with its 40-byte header.
void WriteIndexed(int width, int height, bool rle, const std::string& path) {
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(rle ? stride * static_cast<std::size_t>(height) / 2 : stride * static_cast<std::size_t>(height));
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height), std::vector<std::uint8_t>(stride, 0));
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) IndexRow(width, y, state, rows[static_cast<std::size_t>(y)].data());
    for (int y = height - 1; y >= 0; --y) {  // bottom row first
        const std::uint8_t* row = rows[static_cast<std::size_t>(y)].data();
        if (rle) {
            EncodeRow(row, width, pixels);
            pixels.insert(pixels.end(), {0, static_cast<std::uint8_t>(y == 0 ? 1 : 0)});
        } else {
            pixels.insert(pixels.end(), row, row + stride);
        }
    }
    std::vector<TColor> palette(kEntries);
    for (int i = 0; i < kEntries; ++i)
        // A shade has blue >= 128, so it never equals a source colour.
        palette[static_cast<std::size_t>(i)] = i < TColorTable::kRows
                                                   ? Source(i + 1)
                                                   : PackColor((i * 37) % 256, (i * 11) % 256, 128 + i % 128);
    std::vector<std::uint8_t> file = Headers(width, height, 8, TPixelFormat::pf8bit, stride, &palette, nullptr);
    if (rle) {  // the compression, the size of the pixel data and of the file
        SetField(file, 30, kBiRle8);
        SetField(file, 34, static_cast<std::uint32_t>(pixels.size()));
        SetField(file, 2, static_cast<std::uint32_t>(file.size() + pixels.size()));
    }
    file.insert(file.end(), pixels.begin(), pixels.end());
    WriteFileAtomically(path, file.data(), file.size());
}

// 5-6-5 pixels: row r's source colour has the stored channels (2r, 60 - 5r,
// r), its target (31 - r, 3r, 11 + r % 5); the shades have blue 16..31, so
// they never equal either.
constexpr std::uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};
std::uint32_t Stored565(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 11 | static_cast<std::uint32_t>(g) << 5 | static_cast<std::uint32_t>(b);
}
TColor Colour565(std::uint32_t v) {
    return PackColor(static_cast<int>(TBmpChannel(kMask565[0]).Scale(v)), static_cast<int>(TBmpChannel(kMask565[1]).Scale(v)),
                     static_cast<int>(TBmpChannel(kMask565[2]).Scale(v)));
}
std::uint32_t Source565(int row) { return Stored565(2 * row, 60 - 5 * row, row); }
std::uint32_t Target565(int row) { return Stored565(31 - row, 3 * row, 11 + row % 5); }

void WritePalette(const std::string& path, bool holdableBy565) {
    TColorTable table;
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        table.SetSourceColor(row, holdableBy565 ? Colour565(Source565(row)) : Source(row));
        table.SetTargetColor(row, holdableBy565 ? Colour565(Target565(row)) : Target(row));
    }
    SavePalette(path, table);
}

// The 16-bit picture with its 40-byte header and three masks; the pixels as
// in the 24-bit picture, bottom row first.
void Write565(int width, int height, const std::string& path) {
    const std::size_t stride = (static_cast<std::size_t>(width) * 2 + 3) / 4 * 4;
    const std::size_t pixelBytes = stride * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> file = Headers(width, height, 16, TPixelFormat::pf16bit, stride, nullptr, kMask565);
    const std::size_t offset = file.size();
    file.resize(offset + pixelBytes, 0);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = file.data() + offset + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width;) {
            state = state * 1664525u + 1013904223u;
            const int run = 8 + static_cast<int>((state >> 8) % 120);
            const bool keyed = (state >> 20) % 10 < 3;
            const std::uint32_t source = Source565(1 + static_cast<int>((state >> 4) % 10));
            for (int end = std::min(width, x + run); x < end; ++x, p += 2) {
                const std::uint32_t v =
                    keyed ? source : Stored565(y * 31 / height, x * 63 / width, 16 + (x + y) % 16);
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        if (y == 0)
            for (int row = 1; row <= TColorTable::kRows && row <= width; ++row) {
                std::uint8_t* q = file.data() + offset + static_cast<std::size_t>(height - 1) * stride + 2 * (row - 1);
                q[0] = static_cast<std::uint8_t>(Source565(row));
                q[1] = static_cast<std::uint8_t>(Source565(row) >> 8);
            }
    }
    WriteFileAtomically(path, file.data(), file.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT PICTURE.bmp PALETTE.palbmp [24|32|16|8|rle8]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const std::string kind = argc == 6 ? argv[5] : "24";
    if (kind != "24" && kind != "32" && kind != "16" && kind != "8" && kind != "rle8") {
        std::fprintf(stderr, "%s: KIND is 24, 32, 16, 8 or rle8, not '%s'\n", argv[0], kind.c_str());
        return 2;
    }
    try {
        if (kind == "8" || kind == "rle8") {
            WriteIndexed(width, height, kind == "rle8", argv[3]);
            WritePalette(argv[4], false);
            return 0;
        }
        if (kind == "16") {
            Write565(width, height, argv[3]);
            WritePalette(argv[4], true);
            return 0;
        }
        const int pixelBytes = kind == "32" ? 4 : 3;
        TBitmap picture(width, height, pixelBytes == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        std::uint32_t state = 12345;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = picture.ScanLine(y);
            for (int x = 0; x < width;) {
                state = state * 1664525u + 1013904223u;
                const int run = 8 + static_cast<int>((state >> 8) % 120);
                const bool keyed = (state >> 20) % 10 < 3;
                const TColor c = Source(1 + static_cast<int>((state >> 4) % 10));
                for (int end = std::min(width, x + run); x < end; ++x, p += pixelBytes) {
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
            std::uint8_t* p = picture.ScanLine(0) + (row - 1) * pixelBytes;
            p[0] = static_cast<std::uint8_t>(BlueOf(Source(row)));
            p[1] = static_cast<std::uint8_t>(GreenOf(Source(row)));
            p[2] = static_cast<std::uint8_t>(RedOf(Source(row)));
        }
        SaveBitmapFile(picture, argv[3], false);
        WritePalette(argv[4], false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
