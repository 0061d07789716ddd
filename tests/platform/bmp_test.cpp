#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "platform/bitmap.h"
#include "tests/platform/bmp_builder.h"
#include "tests/support/special_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr TColor kWhite = PackColor(255, 255, 255);
constexpr TColor kBlack = PackColor(0, 0, 0);

std::vector<TColor> Palette(int n) {
    std::vector<TColor> p;
    for (int i = 0; i < n; ++i) p.push_back(PackColor(10 + i, 100 + i, 200 - i));
    return p;
}

// A picture fixture: the file bytes and what a reader must make of them.
struct FormatCase {
    const char* name;
    Bytes file;
    TPixelFormat format;
    int width, height;
    TBmpHeaderKind kind;
    std::vector<TColor> pixels;  // top row first, left to right
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    const auto p16 = Palette(16);
    const TColor blue = PackColor(0, 0, 255), red = PackColor(255, 0, 0), green = PackColor(0, 255, 0);

    {  // Rows are stored bottom-up; 1 bit per pixel, most significant bit first.
        TBmpBuilder b;
        b.width = 5; b.height = 2; b.bits = 1;
        b.palette = {kWhite, blue};
        b.pixels = {0xA8, 0, 0, 0, 0x50, 0, 0, 0};
        cases.push_back({"pal1", b.Build(), TPixelFormat::pf1bit, 5, 2, TBmpHeaderKind::Info40,
                         {kWhite, blue, kWhite, blue, kWhite, blue, kWhite, blue, kWhite, blue}});
    }
    {  // A one-entry table; index 1 lies past it and reads as black.
        TBmpBuilder b;
        b.width = 2; b.height = 1; b.bits = 1; b.colorsUsed = 1;
        b.palette = {red};
        b.pixels = {0x40, 0, 0, 0};
        cases.push_back({"pal1_index_past_table", b.Build(), TPixelFormat::pf1bit, 2, 1, TBmpHeaderKind::Info40,
                         {red, kBlack}});
    }
    {  // Five-entry table by biClrUsed; index 5 is past it.
        TBmpBuilder b;
        b.width = 3; b.height = 2; b.bits = 4; b.colorsUsed = 5;
        b.palette = Palette(5);
        b.pixels = {0x12, 0x30, 0, 0, 0x45, 0x10, 0, 0};
        auto p = Palette(5);
        cases.push_back({"pal4_short_table", b.Build(), TPixelFormat::pf4bit, 3, 2, TBmpHeaderKind::Info40,
                         {p[4], kBlack, p[1], p[1], p[2], p[3]}});
    }
    {  // biClrUsed 0 with only four entries: the pixel offset tells the size.
        TBmpBuilder b;
        b.width = 3; b.height = 2; b.bits = 8;
        b.palette = Palette(4);
        b.pixels = {1, 2, 3, 0, 0, 3, 2, 0};
        auto p = Palette(4);
        cases.push_back({"pal8_table_sized_by_offset", b.Build(), TPixelFormat::pf8bit, 3, 2, TBmpHeaderKind::Info40,
                         {p[0], p[3], p[2], p[1], p[2], p[3]}});
    }
    {  // Unused bytes between the table and the pixels.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 8; b.colorsUsed = 2;
        b.palette = {red, green};
        b.gap = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        b.pixels = {1, 0xEE, 0xEE, 0xEE};
        cases.push_back({"pal8_gap_before_pixels", b.Build(), TPixelFormat::pf8bit, 1, 1, TBmpHeaderKind::Info40,
                         {green}});
    }
    {  // Top-down rows.
        TBmpBuilder b;
        b.width = 2; b.height = -2; b.bits = 8;
        b.palette = p16;
        b.pixels = {1, 2, 0, 0, 3, 4, 0, 0};
        cases.push_back({"pal8_topdown", b.Build(), TPixelFormat::pf8bit, 2, 2, TBmpHeaderKind::Info40,
                         {p16[1], p16[2], p16[3], p16[4]}});
    }
    {  // 5-5-5 without masks; the unused top bit plays no part.
        TBmpBuilder b;
        b.width = 2; b.height = 2; b.bits = 16;
        b.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0x10, 0x42};
        cases.push_back({"rgb16_555", b.Build(), TPixelFormat::pf15bit, 2, 2, TBmpHeaderKind::Info40,
                         {blue, PackColor(132, 132, 132), red, green}});
    }
    {  // 5-6-5 masks; 6-bit green 1 scales to 4.
        TBmpBuilder b;
        b.width = 3; b.height = 1; b.bits = 16; b.compression = 3;
        b.masks = {0xF800, 0x07E0, 0x001F};
        b.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x20, 0x00, 0, 0};
        cases.push_back({"rgb16_565", b.Build(), TPixelFormat::pf16bit, 3, 1, TBmpHeaderKind::Info40,
                         {red, green, PackColor(0, 4, 0)}});
    }
    {  // Masks equal to the default 5-5-5 ones.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 16; b.compression = 3;
        b.masks = {0x7C00, 0x03E0, 0x001F};
        b.pixels = {0x1F, 0x00, 0, 0};
        cases.push_back({"rgb16_555_masks", b.Build(), TPixelFormat::pf15bit, 1, 1, TBmpHeaderKind::Info40, {blue}});
    }
    {  // Bytes blue, green, red; two bytes of padding per row.
        TBmpBuilder b;
        b.width = 2; b.height = 2; b.bits = 24;
        b.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        cases.push_back({"rgb24", b.Build(), TPixelFormat::pf24bit, 2, 2, TBmpHeaderKind::Info40,
                         {PackColor(9, 8, 7), PackColor(12, 11, 10), PackColor(3, 2, 1), PackColor(6, 5, 4)}});
    }
    {  // The fourth byte is kept but is no part of the colour.
        TBmpBuilder b;
        b.width = 2; b.height = 1; b.bits = 32;
        b.pixels = {1, 2, 3, 0x7F, 4, 5, 6, 0xFF};
        cases.push_back({"rgb32", b.Build(), TPixelFormat::pf32bit, 2, 1, TBmpHeaderKind::Info40,
                         {PackColor(3, 2, 1), PackColor(6, 5, 4)}});
    }
    {  // Masks equal to the plain layout: stored with masks, so the masked
       // (custom) format all the same.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 32; b.compression = 3;
        b.masks = {0xFF0000, 0xFF00, 0xFF};
        b.pixels = {1, 2, 3, 0};
        cases.push_back({"rgb32_default_masks", b.Build(), TPixelFormat::pfCustom, 1, 1, TBmpHeaderKind::Info40,
                         {PackColor(3, 2, 1)}});
    }
    {  // Red in the low byte: a masked (custom) 32-bit picture.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 32; b.compression = 3;
        b.masks = {0xFF, 0xFF00, 0xFF0000};
        b.pixels = {1, 2, 3, 0};
        cases.push_back({"rgb32_xbgr", b.Build(), TPixelFormat::pfCustom, 1, 1, TBmpHeaderKind::Info40,
                         {PackColor(1, 2, 3)}});
    }
    {  // 10-bit channels scale down: 1023 -> 255, 512 -> 128.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 32; b.compression = 3;
        b.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
        b.pixels = {0x00, 0x00, 0xF8, 0x3F};
        cases.push_back({"rgb32_10bit", b.Build(), TPixelFormat::pfCustom, 1, 1, TBmpHeaderKind::Info40,
                         {PackColor(255, 128, 0)}});
    }
    {  // Run, absolute run, end of line, delta, end of picture. The middle row
       // and the pixels the delta skips are never given: index 0.
        TBmpBuilder b;
        b.width = 6; b.height = 3; b.bits = 8; b.compression = 1;
        b.palette = Palette(8);
        b.pixels = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1};
        auto p = Palette(8);
        cases.push_back({"rle8", b.Build(), TPixelFormat::pf8bit, 6, 3, TBmpHeaderKind::Info40,
                         {p[0], p[5], p[5], p[0], p[0], p[0],
                          p[0], p[0], p[0], p[0], p[0], p[0],
                          p[1], p[1], p[1], p[2], p[3], p[4]}});
    }
    {  // Nibble runs alternate their two colours; odd absolute run.
        TBmpBuilder b;
        b.width = 7; b.height = 2; b.bits = 4; b.compression = 2;
        b.palette = p16;
        b.pixels = {5, 0x12, 2, 0x34, 0, 0, 0, 2, 2, 0, 0, 3, 0x78, 0x90, 0, 1};
        cases.push_back({"rle4", b.Build(), TPixelFormat::pf4bit, 7, 2, TBmpHeaderKind::Info40,
                         {p16[0], p16[0], p16[7], p16[8], p16[9], p16[0], p16[0],
                          p16[1], p16[2], p16[1], p16[2], p16[1], p16[3], p16[4]}});
    }
    {  // 12-byte core header, three-byte table entries, table sized by offset.
        TBmpBuilder b;
        b.headerSize = 12;
        b.width = 3; b.height = 2; b.bits = 8;
        b.palette = Palette(3);
        b.pixels = {0, 1, 2, 0, 2, 1, 0, 0};
        auto p = Palette(3);
        cases.push_back({"core8", b.Build(), TPixelFormat::pf8bit, 3, 2, TBmpHeaderKind::Core12,
                         {p[2], p[1], p[0], p[0], p[1], p[2]}});
    }
    {
        TBmpBuilder b;
        b.headerSize = 12;
        b.width = 1; b.height = 1; b.bits = 24;
        b.pixels = {10, 20, 30, 0};
        cases.push_back({"core24", b.Build(), TPixelFormat::pf24bit, 1, 1, TBmpHeaderKind::Core12,
                         {PackColor(30, 20, 10)}});
    }
    {  // V4 header with its masks inside.
        TBmpBuilder b;
        b.headerSize = 108;
        b.width = 2; b.height = 1; b.bits = 16; b.compression = 3;
        b.masks = {0xF800, 0x07E0, 0x001F, 0};
        b.pixels = {0x00, 0xF8, 0x1F, 0x00};
        cases.push_back({"v4_565", b.Build(), TPixelFormat::pf16bit, 2, 1, TBmpHeaderKind::Info40, {red, blue}});
    }
    {  // V5 header, plain 32-bit, top-down.
        TBmpBuilder b;
        b.headerSize = 124;
        b.width = 1; b.height = -2; b.bits = 32;
        b.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
        cases.push_back({"v5_topdown32", b.Build(), TPixelFormat::pf32bit, 1, 2, TBmpHeaderKind::Info40,
                         {PackColor(3, 2, 1), PackColor(6, 5, 4)}});
    }
    {  // 52-byte header: three masks inside.
        TBmpBuilder b;
        b.headerSize = 52;
        b.width = 1; b.height = 1; b.bits = 32; b.compression = 3;
        b.masks = {0xFF, 0xFF00, 0xFF0000};
        b.pixels = {7, 8, 9, 0};
        cases.push_back({"v2_52", b.Build(), TPixelFormat::pfCustom, 1, 1, TBmpHeaderKind::Info40,
                         {PackColor(7, 8, 9)}});
    }
    {  // 56-byte header: four masks inside; 4-4-4-4 with alpha, alpha ignored.
        TBmpBuilder b;
        b.headerSize = 56;
        b.width = 1; b.height = 1; b.bits = 16; b.compression = 3;
        b.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        b.pixels = {0x00, 0x0F, 0, 0};
        cases.push_back({"v3_56_4444", b.Build(), TPixelFormat::pf16bit, 1, 1, TBmpHeaderKind::Info40, {red}});
    }
    {  // BI_ALPHABITFIELDS: four masks after a 40-byte header.
        TBmpBuilder b;
        b.width = 1; b.height = 1; b.bits = 32; b.compression = 6;
        b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        b.pixels = {1, 2, 3, 0x80};
        cases.push_back({"alphabitfields", b.Build(), TPixelFormat::pfCustom, 1, 1, TBmpHeaderKind::Info40,
                         {PackColor(3, 2, 1)}});
    }
    {  // V5 header with the usual masks and an alpha mask, as common tools
       // write 32-bit pictures: the masked format.
        TBmpBuilder b;
        b.headerSize = 124;
        b.width = 2; b.height = 1; b.bits = 32; b.compression = 3;
        b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        b.pixels = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
        cases.push_back({"v5_masked32_alpha", b.Build(), TPixelFormat::pfCustom, 2, 1, TBmpHeaderKind::Info40,
                         {PackColor(3, 2, 1), PackColor(6, 5, 4)}});
    }
    return cases;
}

class BmpFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(BmpFormatTest, DecodesExpectedColours) {
    const FormatCase& c = GetParam();
    TBitmap b;
    b.LoadFromMemory(c.file.data(), c.file.size(), c.name);
    ASSERT_EQ(b.PixelFormat(), c.format);
    ASSERT_EQ(b.Width(), c.width);
    ASSERT_EQ(b.Height(), c.height);
    EXPECT_EQ(b.HeaderKind(), c.kind);
    EXPECT_EQ(b.Stride() % 4, 0u);
    const std::uint32_t* display = b.DisplayPixels();
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const TColor want = c.pixels[static_cast<std::size_t>(y * c.width + x)];
            EXPECT_EQ(b.Pixel(x, y), want) << "pixel " << x << "," << y;
            const std::uint32_t rgb = 0xFF000000u | (static_cast<std::uint32_t>(RedOf(want)) << 16) |
                                      (static_cast<std::uint32_t>(GreenOf(want)) << 8) |
                                      static_cast<std::uint32_t>(BlueOf(want));
            EXPECT_EQ(display[y * c.width + x], rgb) << "display pixel " << x << "," << y;
        }
    // Seeds for the fuzzer: TW_BMP_SEED_DIR=fuzz/seeds/bmp_reader_fuzz.
    if (const char* dir = std::getenv("TW_BMP_SEED_DIR")) {
        std::ofstream(std::string(dir) + "/" + c.name + ".bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    }
}

TEST_P(BmpFormatTest, SaveAndReloadKeepsThePicture) {
    const FormatCase& c = GetParam();
    TBitmap b;
    b.LoadFromMemory(c.file.data(), c.file.size(), c.name);
    Bytes saved = b.SaveToMemory();
    // RLE pictures are written uncompressed at their depth; masks only with
    // BI_BITFIELDS; the header kind is kept.
    ASSERT_GE(saved.size(), 30u);
    EXPECT_EQ(saved[14], c.kind == TBmpHeaderKind::Core12 ? 12 : 40);
    if (c.kind == TBmpHeaderKind::Info40) {
        const bool masked = c.format == TPixelFormat::pf16bit || c.format == TPixelFormat::pfCustom;
        EXPECT_EQ(saved[30], masked ? 3 : 0);
    }
    TBitmap again;
    again.LoadFromMemory(saved.data(), saved.size(), "saved.bmp");
    ASSERT_EQ(again.PixelFormat(), b.PixelFormat());
    ASSERT_EQ(again.Width(), b.Width());
    ASSERT_EQ(again.Height(), b.Height());
    EXPECT_EQ(again.BitsPerPixel(), b.BitsPerPixel());
    EXPECT_EQ(again.HeaderKind(), b.HeaderKind());
    EXPECT_EQ(again.ColorTable(), b.ColorTable());
    EXPECT_EQ(again.RedMask(), b.RedMask());
    EXPECT_EQ(again.GreenMask(), b.GreenMask());
    EXPECT_EQ(again.BlueMask(), b.BlueMask());
    ASSERT_EQ(again.Stride(), b.Stride());
    for (int y = 0; y < b.Height(); ++y)
        EXPECT_EQ(Bytes(again.ConstScanLine(y), again.ConstScanLine(y) + again.Stride()),
                  Bytes(b.ConstScanLine(y), b.ConstScanLine(y) + b.Stride()))
            << "row " << y;
    EXPECT_EQ(again.SaveToMemory(), saved);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BmpFormatTest, testing::ValuesIn(FormatCases()),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(BmpWriter, UnchangedBottomUp24And32BitFilesAreWrittenByteForByte) {
    for (const FormatCase& c : FormatCases()) {
        if (std::string(c.name) != "rgb24" && std::string(c.name) != "rgb32") continue;
        TBitmap b;
        b.LoadFromMemory(c.file.data(), c.file.size(), c.name);
        EXPECT_EQ(b.SaveToMemory(), c.file) << c.name;
    }
}

// ---- Refused files: one case per reason ------------------------------------

struct BadCase {
    const char* name;
    Bytes file;
    TBmpError reason;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

TBmpBuilder Plain24(int w, int h) {
    TBmpBuilder b;
    b.width = w; b.height = h; b.bits = 24;
    b.pixels.assign(static_cast<std::size_t>((std::abs(w) * 3 + 3) / 4 * 4 * std::abs(h)), 0);
    return b;
}

std::vector<BadCase> BadCases() {
    std::vector<BadCase> v;
    auto add = [&](const char* n, TBmpBuilder b, TBmpError e) { v.push_back({n, b.Build(), e}); };
    auto with = [](TBmpBuilder b, auto f) { f(b); return b; };

    v.push_back({"empty", {}, TBmpError::TooShort});
    v.push_back({"file_header_only", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, TBmpError::TooShort});
    {
        Bytes f = Plain24(1, 1).Build();
        f.resize(30);
        v.push_back({"cut_inside_info_header", f, TBmpError::TooShort});
    }
    {
        Bytes f = Plain24(1, 1).Build();
        f[1] = 'A';
        v.push_back({"bitmap_array_signature", f, TBmpError::NotBmp});
    }
    v.push_back({"png_file", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1},
                 TBmpError::NotBmp});
    add("header_size_66", with(Plain24(1, 1), [](TBmpBuilder& b) { b.headerSize = 66; }), TBmpError::HeaderSize);
    add("os2_v2_header_64", with(Plain24(1, 1), [](TBmpBuilder& b) { b.headerSize = 64; }), TBmpError::HeaderSize);
    add("jpeg_inside", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 0; b.compression = 4; }), TBmpError::JpegPng);
    add("png_inside", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 0; b.compression = 5; }), TBmpError::JpegPng);
    add("compression_7", with(Plain24(1, 1), [](TBmpBuilder& b) { b.compression = 7; }), TBmpError::Compression);
    add("bits_2", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 2; b.palette = {0, 0, 0, 0}; }), TBmpError::BitDepth);
    add("bits_64", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 64; b.pixels.resize(8); }), TBmpError::BitDepth);
    add("bits_0_uncompressed", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 0; }), TBmpError::BitDepth);
    add("core_header_16_bits",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.headerSize = 12; b.bits = 16; }), TBmpError::BitDepth);
    add("rle8_at_4_bits", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 4; b.compression = 1; b.palette = {0}; }),
        TBmpError::CompressionDepth);
    add("masks_at_24_bits", with(Plain24(1, 1), [](TBmpBuilder& b) { b.compression = 3; b.masks = {1, 2, 4}; }),
        TBmpError::CompressionDepth);
    add("negative_width", Plain24(-5, 1), TBmpError::NegativeWidth);
    add("width_0", Plain24(0, 5), TBmpError::NoPixels);
    add("height_0_topdown", with(Plain24(1, 1), [](TBmpBuilder& b) { b.height = 0; }), TBmpError::NoPixels);
    add("height_int_min", with(Plain24(1, 1), [](TBmpBuilder& b) { b.height = INT32_MIN; }), TBmpError::BadHeight);
    add("3000000_x_2000000", with(Plain24(1, 1), [](TBmpBuilder& b) { b.width = 3000000; b.height = 2000000; }),
        TBmpError::TooLarge);
    add("just_over_2_pow_30_pixels",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 8; b.width = 32768; b.height = 32769; b.palette = {0}; }),
        TBmpError::TooLarge);
    add("32_bit_4_gib", with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 32; b.width = 32768; b.height = -32768; }),
        TBmpError::TooLarge);
    // A row of 64 MiB and 4 bytes, 16 rows: within the pixel limits.
    add("row_longer_than_64_mib",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 32; b.width = (1 << 24) + 1; b.height = 16; }),
        TBmpError::RowTooLong);
    add("rle_picture_far_larger_than_its_data",
        with(Plain24(1, 1), [](TBmpBuilder& b) {
            b.bits = 8; b.compression = 1; b.width = 20000; b.height = 20000; b.palette = {0};
            b.pixels = {0, 1};
        }),
        TBmpError::RleTooLarge);
    add("rle_topdown",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 8; b.compression = 1; b.height = -1; b.palette = {0}; b.pixels = {0, 1}; }),
        TBmpError::RleTopDown);
    add("mask_not_contiguous",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 16; b.compression = 3; b.masks = {0xF0F0, 0x0F00, 0x000F}; }),
        TBmpError::Masks);
    add("masks_overlap",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 16; b.compression = 3; b.masks = {0xF800, 0x0FE0, 0x001F}; }),
        TBmpError::Masks);
    add("mask_wider_than_pixel",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 16; b.compression = 3; b.masks = {0x1F0000, 0x07E0, 0x001F}; }),
        TBmpError::Masks);
    add("masks_cut_off",
        with(TBmpBuilder{}, [](TBmpBuilder& b) { b.width = 1; b.height = 1; b.bits = 16; b.compression = 3; b.masks = {0xF800}; }),
        TBmpError::MasksPastEnd);
    add("offset_inside_header", with(Plain24(1, 1), [](TBmpBuilder& b) { b.offset = 20; }), TBmpError::PixelOffset);
    add("offset_past_end", with(Plain24(1, 1), [](TBmpBuilder& b) { b.offset = 100000; }), TBmpError::PixelsPastEnd);
    add("colour_table_past_end",
        with(Plain24(1, 1), [](TBmpBuilder& b) { b.bits = 8; b.colorsUsed = 305402420; b.palette = {0}; }),
        TBmpError::PalettePastEnd);
    add("no_colour_table", with(Plain24(4, 1), [](TBmpBuilder& b) { b.bits = 8; }), TBmpError::NoPalette);
    add("pixels_cut_off", with(Plain24(4, 4), [](TBmpBuilder& b) { b.pixels.resize(b.pixels.size() - 1); }),
        TBmpError::PixelsPastEnd);
    return v;
}

class BmpBadInputTest : public testing::TestWithParam<BadCase> {};

TEST_P(BmpBadInputTest, RefusedWithItsReasonAndTheFileName) {
    const BadCase& c = GetParam();
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    b.Fill(PackColor(1, 2, 3));
    const std::string name = std::string("/pictures/") + c.name + ".bmp";
    try {
        b.LoadFromMemory(c.file.data(), c.file.size(), name);
        FAIL() << "loaded";
    } catch (const EBmpError& e) {
        EXPECT_EQ(e.Reason(), c.reason) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + name + ": ", 0), 0u) << e.what();
    }
    // A failed load leaves the picture as it was.
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixel(2, 1), PackColor(1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P(Reasons, BmpBadInputTest, testing::ValuesIn(BadCases()),
                         [](const testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(BmpReader, EveryReasonHasItsOwnText) {
    std::set<std::string> texts;
    for (int r = static_cast<int>(TBmpError::None); r <= static_cast<int>(TBmpError::PixelsPastEnd); ++r)
        EXPECT_TRUE(texts.insert(BmpErrorText(static_cast<TBmpError>(r), 7)).second) << r;
}

// RLE codes that would place pixels outside the picture are dropped, the
// rest of the picture is kept.
TEST(BmpReader, RleRunsPastTheEdgesAreClipped) {
    TBmpBuilder b;
    b.width = 3; b.height = 2; b.bits = 8; b.compression = 1;
    b.palette = Palette(4);
    b.pixels = {
        5, 1,              // run of 5 on a row of 3
        0, 4, 2, 2, 2, 2,  // absolute run past the row's end
        0, 2, 200, 200,    // delta far outside
        3, 3,              // dropped: above the top row
        0, 0, 0, 0, 0, 0,  // end of line past the top
        0, 1};
    Bytes f = b.Build();
    TBitmap bmp;
    bmp.LoadFromMemory(f.data(), f.size(), "clip.bmp");
    auto p = Palette(4);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(bmp.Pixel(x, 1), p[1]);
        EXPECT_EQ(bmp.Pixel(x, 0), p[0]);
    }
}

// RLE data that ends before its end-of-picture code, wherever it is cut:
// the picture holds what the data reached, the rest index 0, as pixels
// that an early end-of-picture code skips.
TEST(BmpReader, RleDataCutShortShowsWhatItHolds) {
    struct Cut {
        const char* name;
        int bits;
        std::vector<std::uint8_t> data;
        std::vector<int> bottomRow;  // indices of the 4 pixels, left to right
    };
    const Cut cuts[] = {
        {"after_a_run", 8, {2, 3}, {3, 3, 0, 0}},
        {"inside_a_code", 8, {1, 2, 0}, {2, 0, 0, 0}},
        {"inside_an_absolute_run", 8, {1, 1, 0, 4, 1, 2}, {1, 0, 0, 0}},
        {"inside_a_delta", 4, {3, 0x12, 0, 2, 1}, {1, 2, 1, 0}},
    };
    const auto p = Palette(4);
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        TBmpBuilder b;
        b.width = 4; b.height = 2; b.bits = static_cast<std::uint16_t>(c.bits);
        b.compression = c.bits == 8 ? 1 : 2;
        b.palette = p;
        b.pixels = c.data;
        const Bytes f = b.Build();
        TBitmap bmp;
        ASSERT_NO_THROW(bmp.LoadFromMemory(f.data(), f.size(), "cut.bmp"));
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(bmp.Pixel(x, 1), p[static_cast<std::size_t>(c.bottomRow[static_cast<std::size_t>(x)])]) << x;
            EXPECT_EQ(bmp.Pixel(x, 0), p[0]) << x;
        }
    }
}

// ---- Files on disk -----------------------------------------------------------

class BmpFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tw_bmp_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SetBottomUpRead(TBottomUpRead::Scatter);
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static Bytes Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    fs::path dir_;
};

// A tall picture: more rows than one scattered read takes (IOV_MAX).
Bytes TallPicture(bool topDown) {
    TBmpBuilder b;
    b.width = 3; b.height = topDown ? -2500 : 2500; b.bits = 8;
    b.palette = Palette(256);
    for (int y = 0; y < 2500; ++y) {
        const std::uint8_t v = static_cast<std::uint8_t>(y * 7);
        b.pixels.insert(b.pixels.end(), {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(y >> 8), 0xCC});
    }
    return b.Build();
}

TEST_F(BmpFileTest, FileReadEqualsMemoryReadInBothRowOrdersAndReadModes) {
    for (bool topDown : {false, true}) {
        for (TBottomUpRead mode : {TBottomUpRead::Scatter, TBottomUpRead::ReadThenFlip}) {
            SetBottomUpRead(mode);
            Bytes f = TallPicture(topDown);
            std::string path = Write("tall.bmp", f);
            TBitmap fromFile, fromMemory;
            fromFile.LoadFromFile(path);
            fromMemory.LoadFromMemory(f.data(), f.size(), path);
            ASSERT_EQ(fromFile.Height(), 2500);
            for (int y = 0; y < 2500; ++y)
                ASSERT_EQ(Bytes(fromFile.ConstScanLine(y), fromFile.ConstScanLine(y) + 4),
                          Bytes(fromMemory.ConstScanLine(y), fromMemory.ConstScanLine(y) + 4))
                    << "row " << y << (topDown ? " top-down" : " bottom-up");
            // Row 0 is the top row: the last one stored in a bottom-up file.
            const int top = topDown ? 0 : 2499;
            EXPECT_EQ(fromFile.ConstScanLine(0)[0], static_cast<std::uint8_t>(top * 7));
            // The file written (rows gathered IOV_MAX at a time) holds what
            // SaveToMemory gives.
            const std::string out = (dir_ / "tall-saved.bmp").string();
            fromFile.SaveToFile(out);
            EXPECT_EQ(Read(out), fromFile.SaveToMemory());
        }
    }
    for (const FormatCase& c : FormatCases()) {
        TBitmap b;
        b.LoadFromFile(Write(std::string(c.name) + ".bmp", c.file));
        EXPECT_EQ(b.Pixel(0, 0), c.pixels[0]) << c.name;
    }
}

// A name that leads to a pipe, a socket, a folder or a device is refused at
// once with its cause; a pipe that nobody writes must not block the read.
TEST_F(BmpFileTest, SpecialFilesAreRefusedAtOnceNamingTheCause) {
    for (const tw_test::TSpecialFile& f : tw_test::MakeSpecialFiles(dir_.string(), ".bmp")) {
        TBitmap b(2, 2, TPixelFormat::pf32bit);
        const tw_test::TDeadline deadline(10, "TBitmap::LoadFromFile of a " + f.what);
        try {
            b.LoadFromFile(f.path);
            ADD_FAILURE() << f.what << " loaded";
        } catch (const EBmpError& e) {
            EXPECT_EQ(e.Reason(), TBmpError::NotRegularFile) << f.what;
            EXPECT_EQ(std::string(e.what()), "Cannot read " + f.path + ": " + f.cause);
        }
        EXPECT_EQ(b.Width(), 2) << f.what;
    }
}

TEST_F(BmpFileTest, ReadFailuresNameTheFileAndLeaveThePictureAsItWas) {
    TBitmap b(2, 2, TPixelFormat::pf32bit);
    const std::string missing = (dir_ / "missing.bmp").string();
    try {
        b.LoadFromFile(missing);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()), "Cannot read " + missing + ": the file does not exist");
    }
    try {
        b.LoadFromFile(dir_.string());
        FAIL();
    } catch (const EBmpError& e) {
        EXPECT_EQ(e.Reason(), TBmpError::NotRegularFile);
    }
    Bytes cut = Plain24(10, 10).Build();
    cut.resize(cut.size() - 10);
    try {
        b.LoadFromFile(Write("cut.bmp", cut));
        FAIL();
    } catch (const EBmpError& e) {
        EXPECT_EQ(e.Reason(), TBmpError::PixelsPastEnd);
    }
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(b.Width(), 2);
}

TEST_F(BmpFileTest, SaveWritesTheFileAndReplacesAnExistingOne) {
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    b.Fill(PackColor(230, 52, 52));
    const std::string path = Write("out.bmp", Bytes(5, 'x'));
    ::chmod(path.c_str(), 0640);
    b.SaveToFile(path);
    EXPECT_EQ(Read(path), b.SaveToMemory());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bmp"});
    TBitmap again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.Pixel(2, 1), PackColor(230, 52, 52));
}

TEST_F(BmpFileTest, FailedSaveLeavesTheExistingFileIntactAndNoTemporaryFile) {
    const Bytes old = {'o', 'l', 'd'};
    const std::string path = Write("keep.bmp", old);
    TBitmap big(200, 200, TPixelFormat::pf24bit);

    // Writing stops with EFBIG after 4 KiB, as on a full disk.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        big.SaveToFile(path);
    } catch (const Exception& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(message.find("Cannot write " + path), std::string::npos) << message;
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(BmpFileTest, SaveIntoAMissingFolderOrOverAFolderFails) {
    TBitmap b(1, 1, TPixelFormat::pf24bit);
    const std::string inMissing = (dir_ / "no" / "such.bmp").string();
    EXPECT_THROW(b.SaveToFile(inMissing), Exception);
    fs::create_directory(dir_ / "sub.bmp");
    try {
        b.SaveToFile((dir_ / "sub.bmp").string());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("sub.bmp"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "sub.bmp"));
}

// ---- Copies share pixels until one side writes ---------------------------------

TEST(BmpCopyOnWrite, CopiesShareUntilAWritableRowIsAskedFor) {
    TBitmap source(4, 3, TPixelFormat::pf24bit);
    source.Fill(PackColor(2, 0, 0));
    TBitmap working = source;
    EXPECT_TRUE(working.SharesPixelsWith(source));
    const std::uint8_t* shared = source.ConstScanLine(0);
    EXPECT_EQ(working.ConstScanLine(0), shared);  // reading never copies
    EXPECT_EQ(working.Pixel(3, 2), PackColor(2, 0, 0));
    EXPECT_TRUE(working.SharesPixelsWith(source));

    ReplaceColor(working, PackColor(2, 0, 0), PackColor(1, 2, 3));
    EXPECT_FALSE(working.SharesPixelsWith(source));
    EXPECT_EQ(working.Pixel(0, 0), PackColor(1, 2, 3));
    EXPECT_EQ(source.Pixel(0, 0), PackColor(2, 0, 0));
    EXPECT_EQ(source.ConstScanLine(0), shared);  // the original kept its storage

    // Reload: a fresh copy shares again, and shows the original.
    working = source;
    EXPECT_TRUE(working.SharesPixelsWith(source));
    EXPECT_EQ(working.Pixel(0, 0), PackColor(2, 0, 0));

    // A moved-from picture is empty and still usable.
    TBitmap moved = std::move(working);
    EXPECT_EQ(moved.Pixel(0, 0), PackColor(2, 0, 0));
    EXPECT_EQ(working.Width(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(working.DisplayPixels(), nullptr);
    working = moved;
    EXPECT_TRUE(working.SharesPixelsWith(source));

    // A writable row of an unshared picture is its own storage.
    TBitmap alone(1, 1, TPixelFormat::pf32bit);
    const std::uint8_t* before = alone.ConstScanLine(0);
    EXPECT_EQ(alone.ScanLine(0), before);
}

TEST(BmpCopyOnWrite, DisplayPixelsFollowWrites) {
    TBitmap b(2, 1, TPixelFormat::pf16bit);
    b.Fill(PackColor(255, 0, 0));
    TBitmap copy = b;
    EXPECT_EQ(b.DisplayPixels()[1], 0xFFFF0000u);
    copy.Fill(PackColor(0, 0, 255));
    EXPECT_EQ(copy.DisplayPixels()[1], 0xFF0000FFu);
    EXPECT_EQ(b.DisplayPixels()[1], 0xFFFF0000u);
    std::uint8_t* row = b.ScanLine(0);
    row[0] = 0xE0;  // 5-6-5 green 0x07E0
    row[1] = 0x07;
    EXPECT_EQ(b.DisplayPixels()[0], 0xFF00FF00u);
}

// ---- New pictures ------------------------------------------------------------------

TEST(BmpNewPicture, EveryFormatStartsZeroAndSurvivesASave) {
    struct Want { TPixelFormat f; int bits; std::size_t stride; std::size_t entries; };
    for (const Want& w : {Want{TPixelFormat::pf1bit, 1, 4, 2}, Want{TPixelFormat::pf4bit, 4, 4, 16},
                          Want{TPixelFormat::pf8bit, 8, 8, 256}, Want{TPixelFormat::pf15bit, 16, 12, 0},
                          Want{TPixelFormat::pf16bit, 16, 12, 0}, Want{TPixelFormat::pf24bit, 24, 16, 0},
                          Want{TPixelFormat::pf32bit, 32, 20, 0}, Want{TPixelFormat::pfCustom, 32, 20, 0}}) {
        TBitmap b(5, 3, w.f);
        EXPECT_EQ(b.PixelFormat(), w.f);
        EXPECT_EQ(b.BitsPerPixel(), w.bits);
        EXPECT_EQ(b.Stride(), w.stride);
        EXPECT_EQ(b.ColorTable().size(), w.entries);
        for (int y = 0; y < 3; ++y)
            for (std::size_t i = 0; i < b.Stride(); ++i) ASSERT_EQ(b.ConstScanLine(y)[i], 0);
        if (w.bits > 8) {
            b.Fill(PackColor(255, 0, 255));
            EXPECT_EQ(b.Pixel(4, 2), PackColor(255, 0, 255));
        } else {
            EXPECT_THROW(b.Fill(kWhite), Exception);
            EXPECT_EQ(b.Pixel(4, 2), kBlack);
        }
        Bytes saved = b.SaveToMemory();
        TBitmap again;
        again.LoadFromMemory(saved.data(), saved.size(), "new.bmp");
        EXPECT_EQ(again.PixelFormat(), w.f);
        EXPECT_EQ(again.Pixel(4, 2), b.Pixel(4, 2));
    }
    EXPECT_EQ(TBitmap(2, 2, TPixelFormat::pf1bit).ColorTable(), (std::vector<TColor>{kBlack, kWhite}));
    EXPECT_THROW(TBitmap(1, 1, TPixelFormat::pfDevice), Exception);
    EXPECT_THROW(TBitmap(-1, 1, TPixelFormat::pf24bit), Exception);
    EXPECT_THROW(TBitmap(40000, 40000, TPixelFormat::pf24bit), Exception);

    TBitmap empty;
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(empty.DisplayPixels(), nullptr);
    // An empty picture can be written, but reading refuses it.
    Bytes saved = empty.SaveToMemory();
    TBitmap again;
    EXPECT_THROW(again.LoadFromMemory(saved.data(), saved.size(), "empty.bmp"), EBmpError);
}

// A 32-bit picture stored with masks, in any header and with or without an
// alpha mask, is the masked format: not recoloured, and saved with a 40-byte
// header, BI_BITFIELDS and its three colour masks, its rows as read.
TEST(BmpMasked32, ReadAsTheMaskedFormatAndSavedWithItsThreeMasks) {
    struct Case {
        std::uint32_t headerSize;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
    };
    const std::uint32_t kR = 0xFF0000, kG = 0xFF00, kB = 0xFF, kA = 0xFF000000;
    const Case cases[] = {
        {40, 3, {kR, kG, kB}},       {40, 6, {kR, kG, kB, kA}},   {40, 6, {kR, kG, kB, 0}},
        {52, 3, {kR, kG, kB}},       {56, 3, {kR, kG, kB, kA}},   {56, 3, {kR, kG, kB, 0}},
        {108, 3, {kR, kG, kB, kA}},  {108, 3, {kR, kG, kB, 0}},   {124, 3, {kR, kG, kB, kA}},
        {124, 3, {kR, kG, kB, 0}},   {124, 3, {kB, kG, kR, kA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "header " << c.headerSize << ", compression " << c.compression
                                          << ", " << c.masks.size() << " masks, alpha " << std::hex
                                          << (c.masks.size() > 3 ? c.masks[3] : 0));
        TBmpBuilder b;
        b.headerSize = c.headerSize;
        b.width = 2; b.height = 2; b.bits = 32; b.compression = c.compression;
        b.masks = c.masks;
        b.pixels = {0, 0, 2, 0x80, 9, 9, 9, 0xFF, 0, 0, 2, 0x11, 0, 0, 0, 0};
        const Bytes file = b.Build();
        TBitmap picture;
        picture.LoadFromMemory(file.data(), file.size(), "masked.bmp");
        ASSERT_EQ(picture.PixelFormat(), TPixelFormat::pfCustom);
        EXPECT_EQ(picture.BitsPerPixel(), 32);
        const TColor kFind = c.masks[0] == kR ? PackColor(2, 0, 0) : PackColor(0, 0, 2);
        EXPECT_EQ(picture.Pixel(0, 1), kFind);

        // Refused before any row is asked for: the picture stays as read.
        const Bytes before(picture.ConstScanLine(0), picture.ConstScanLine(0) + picture.Stride() * 2);
        try {
            ReplaceColor(picture, kFind, PackColor(230, 52, 52));
            ADD_FAILURE() << "a masked 32-bit picture was recoloured";
        } catch (const Exception& failure) {
            EXPECT_STREQ(failure.what(), "Bitmap must be 24-bit or 32-bit format!");
        }
        EXPECT_EQ(Bytes(picture.ConstScanLine(0), picture.ConstScanLine(0) + picture.Stride() * 2), before);

        const Bytes saved = picture.SaveToMemory();
        ASSERT_EQ(saved.size(), 14u + 40u + 12u + 16u);
        auto u32 = [&](std::size_t at) {
            return std::uint32_t{saved[at]} | std::uint32_t{saved[at + 1]} << 8 | std::uint32_t{saved[at + 2]} << 16 |
                   std::uint32_t{saved[at + 3]} << 24;
        };
        EXPECT_EQ(u32(2), saved.size());  // bfSize
        EXPECT_EQ(u32(10), 66u);          // bfOffBits: after the three masks
        EXPECT_EQ(u32(14), 40u);          // biSize
        EXPECT_EQ(u32(30), 3u);           // BI_BITFIELDS
        EXPECT_EQ(u32(54), c.masks[0]);
        EXPECT_EQ(u32(58), c.masks[1]);
        EXPECT_EQ(u32(62), c.masks[2]);
        // The rows as read, bottom row first, alpha bytes included.
        EXPECT_EQ(Bytes(saved.begin() + 66, saved.end()), b.pixels);
    }
}

// The recolouring engine takes 24-bit and plain 32-bit pictures only.
TEST(BmpNewPicture, OnlyPlainFormatsRecolour) {
    for (TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf16bit, TPixelFormat::pfCustom}) {
        TBitmap b(1, 1, f);
        EXPECT_THROW(ReplaceColor(b, 0, 1), Exception);
    }
    TBitmap b32(1, 1, TPixelFormat::pf32bit);
    b32.ScanLine(0)[3] = 0x7F;
    ReplaceColor(b32, 0, PackColor(230, 52, 52));
    EXPECT_EQ(b32.Pixel(0, 0), PackColor(230, 52, 52));
    EXPECT_EQ(b32.ConstScanLine(0)[3], 0x7F);
}

// ---- Inputs the fuzzer found -------------------------------------------------------

// Each once broke the reader or the save-and-reload oracle of
// fuzz/bmp_reader_fuzz.cpp; each must now load and survive a save, or be refused.
struct FuzzFinding {
    const char* what;
    Bytes file;
    bool loads;
};

std::vector<FuzzFinding> FuzzFindings() {
    return {
        {"width 0 RLE4 picture: reading its saved copy passed a null buffer to memcpy; now refused",
         {
         0x42, 0x4d, 0x86, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x28, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00,
         0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x13, 0x3d, 0x0b, 0x00, 0x00, 0x13, 0x0b, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x07, 0x8f, 0x71, 0x8f, 0x00, 0x08, 0x7f, 0x0b, 0x4f, 0xb0,
         0x00, 0x0c, 0x3f, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x0d, 0x2f, 0xd0,
         0x00, 0x0e, 0x1f, 0xe0, 0x00, 0x0f, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
         0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x00, 0x05, 0x12, 0x00, 0x40, 0x00, 0x03, 0x36,
         0x50, 0x00, 0xfd, 0x02, 0xc1, 0x02, 0x01, 0x3a, 0x01, 0x07, 0x00, 0x01},
         false},
        {"width 0, height 1811873793: no pixels, but saving looped over every empty row",
         {
             0x42, 0x4d, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xff, 0x6b, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x13, 0x0b, 0x00, 0x00, 0x13, 0x0b, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x7f, 0x04, 0x05, 0x06, 0xff},
         false},
    };
}

TEST(BmpFuzzFindings, LoadAndSurviveASaveOrAreRefused) {
    for (const FuzzFinding& f : FuzzFindings()) {
        SCOPED_TRACE(f.what);
        TBitmap b;
        try {
            b.LoadFromMemory(f.file.data(), f.file.size(), "finding.bmp");
        } catch (const EBmpError& e) {
            EXPECT_FALSE(f.loads) << e.what();
            continue;
        }
        EXPECT_TRUE(f.loads);
        Bytes saved = b.SaveToMemory();
        TBitmap again;
        again.LoadFromMemory(saved.data(), saved.size(), "saved.bmp");
        ASSERT_EQ(again.Width(), b.Width());
        ASSERT_EQ(again.Height(), b.Height());
        ASSERT_EQ(again.PixelFormat(), b.PixelFormat());
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) EXPECT_EQ(again.Pixel(x, y), b.Pixel(x, y));
    }
}

}  // namespace
