#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/colour_map.h"
#include "core/colour_table.h"
#include "core/errors.h"
#include "core/recolour.h"

namespace {

// Records which rows were asked for, so tests can see that refused or empty
// pictures are never touched.
class CountingRows : public TPixelRows {
public:
    explicit CountingRows(TPixelBuffer& b) : b_(b) {}
    TPixelFormat PixelFormat() const override { return b_.PixelFormat(); }
    int Width() const override { return b_.Width(); }
    int Height() const override { return b_.Height(); }
    std::uint8_t* ScanLine(int y) override {
        ++calls;
        return b_.ScanLine(y);
    }
    int calls = 0;

private:
    TPixelBuffer& b_;
};

TPixelBuffer Make24(int width, int height, std::vector<std::uint8_t> bytes, std::size_t stride = 0) {
    TPixelBuffer b(TPixelFormat::pf24bit, width, height, stride ? stride : static_cast<std::size_t>(width) * 3);
    b.Bytes() = std::move(bytes);
    return b;
}

}  // namespace

TEST(ReplaceColor, MatchesBlueGreenRedMemoryOrder) {
    // Pixel 0 is red 2 (bytes 00 00 02); pixel 1 is blue 2 (bytes 02 00 00).
    auto b = Make24(2, 1, {0x00, 0x00, 0x02, 0x02, 0x00, 0x00});
    EXPECT_EQ(ReplaceColor(b, PackColor(2, 0, 0), PackColor(1, 2, 3)), 1u);
    EXPECT_EQ(b.Bytes(), (std::vector<std::uint8_t>{0x03, 0x02, 0x01, 0x02, 0x00, 0x00}));
}

TEST(ReplaceColor, FourthByteOf32BitPixelNeitherComparedNorWritten) {
    TPixelBuffer b(TPixelFormat::pf32bit, 2, 1, 8);
    b.Bytes() = {0x00, 0x00, 0x02, 0x7F, 0x00, 0x00, 0x02, 0x00};
    ReplaceColor(b, PackColor(2, 0, 0), PackColor(230, 52, 52));
    EXPECT_EQ(b.Bytes(), (std::vector<std::uint8_t>{0x34, 0x34, 0xE6, 0x7F, 0x34, 0x34, 0xE6, 0x00}));
}

TEST(ReplaceColor, OffByOneInAnyChannelIsLeftAlone) {
    auto b = Make24(4, 1, {0x11, 0x22, 0x33, 0x12, 0x22, 0x33, 0x11, 0x23, 0x33, 0x11, 0x22, 0x34});
    auto before = b.Bytes();
    EXPECT_EQ(ReplaceColor(b, PackColor(0x33, 0x22, 0x11), 0), 1u);
    EXPECT_EQ(b.Bytes()[0], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(b.Bytes().begin() + 3, b.Bytes().end()),
              std::vector<std::uint8_t>(before.begin() + 3, before.end()));
}

TEST(ReplaceColor, PaddingAfterTheLastPixelIsNeverTouched) {
    // One pixel wide, stride 4: the fourth byte of each row equals a pattern byte.
    auto b = Make24(1, 2, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x02}, 4);
    EXPECT_EQ(ReplaceColor(b, PackColor(2, 0, 0), PackColor(9, 9, 9)), 2u);
    EXPECT_EQ(b.Bytes(), (std::vector<std::uint8_t>{9, 9, 9, 0x00, 9, 9, 9, 0x02}));
}

TEST(ReplaceColor, RefusesOtherFormatsBeforeAskingForARow) {
    for (auto f : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                   TPixelFormat::pf16bit, TPixelFormat::pfDevice, TPixelFormat::pfCustom}) {
        TPixelBuffer b(f, 4, 4, 16);
        CountingRows rows(b);
        try {
            ReplaceColor(rows, 0, 0xFFFFFF);
            ADD_FAILURE() << "format " << static_cast<int>(f) << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Bitmap must be 24-bit or 32-bit format!");
        }
        EXPECT_EQ(rows.calls, 0);
        EXPECT_EQ(b.Bytes(), std::vector<std::uint8_t>(64, 0));
    }
}

TEST(ReplaceColor, EmptyPictures) {
    TPixelBuffer none(TPixelFormat::pf24bit, 5, 0, 16);
    CountingRows rows(none);
    ReplaceColor(rows, 0, 1);
    EXPECT_EQ(rows.calls, 0);

    // Zero width: each row is asked for but left untouched.
    TPixelBuffer thin(TPixelFormat::pf32bit, 0, 2, 4);
    CountingRows thinRows(thin);
    EXPECT_EQ(ReplaceColor(thinRows, 0, 0xFFFFFF), 0u);
    EXPECT_EQ(thinRows.calls, 2);
    EXPECT_EQ(thin.Bytes(), std::vector<std::uint8_t>(8, 0));
}

TEST(ReplaceColor, EqualColoursLeaveThePictureUnchangedButCountTheMatches) {
    auto b = Make24(2, 1, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ReplaceColor(b, PackColor(3, 2, 1), PackColor(3, 2, 1)), 1u);
    EXPECT_EQ(b.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// A pass on every kernel set against the portable loop, over widths that
// exercise the vector steps and every tail length, with the fourth byte of
// 32-bit pixels and the bytes after the row's last pixel set to the find
// colour's bytes, which must stay as they were. The set's kernel without
// counting must give the same bytes and leave the counts alone.
TEST(ReplaceColor, EveryKernelSetEqualsThePortableLoop) {
    using namespace colour_map_detail;
    std::mt19937 rng(1234);
    struct {
        TColor find, replacement;
    } const pairs[] = {{PackColor(2, 0, 0), PackColor(230, 52, 52)},
                       {PackColor(0, 0, 0), PackColor(255, 255, 255)},
                       {PackColor(7, 7, 7), PackColor(7, 7, 7)}};
    for (const auto& pair : pairs) {
        const TColourMap map = TColourMap::OnePass({pair.find, pair.replacement});
        const std::uint8_t fb = BlueOf(pair.find), fg = GreenOf(pair.find), fr = RedOf(pair.find);
        for (int bpp : {3, 4}) {
            for (int width = 0; width <= 70; ++width) {
                const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
                std::vector<std::uint8_t> row(rowBytes + 7);
                for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(rng() % 3 + fb - 1);
                std::uint64_t planted = 0;
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = row.data() + x * bpp;
                    if (rng() % 3 == 0) p[0] = fb, p[1] = fg, p[2] = fr;  // about a third
                    if (bpp == 4) p[3] = fb;
                    planted += p[0] == fb && p[1] == fg && p[2] == fr;
                }
                for (std::size_t i = rowBytes; i < row.size(); ++i) row[i] = std::array{fb, fg, fr}[(i - rowBytes) % 3];
                auto expected = row;
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = expected.data() + x * bpp;
                    if (p[0] == fb && p[1] == fg && p[2] == fr)
                        p[0] = BlueOf(pair.replacement), p[1] = GreenOf(pair.replacement), p[2] = RedOf(pair.replacement);
                }
                for (TKernelSet set : {TKernelSet::Portable, TKernelSet::Avx2, TKernelSet::Avx512}) {
                    if (!Have(set)) continue;
                    const std::string where = "set " + std::to_string(static_cast<int>(set)) + " bpp " +
                                              std::to_string(bpp) + " width " + std::to_string(width);
                    auto counted = row, uncounted = row;
                    TMapCounts counts, none;
                    KernelOf(set, bpp)(map.Table(), counted.data(), width, counts);
                    KernelOf(set, bpp, false)(map.Table(), uncounted.data(), width, none);
                    ASSERT_EQ(counted, expected) << where;
                    ASSERT_EQ(uncounted, expected) << where;
                    ASSERT_EQ(map.CountOf(counts, pair.find), planted) << where;
                    ASSERT_EQ(map.CountOf(none, pair.find), 0u) << where;
                }
            }
        }
    }
}

namespace {

struct Picture {
    TPixelBuffer buffer;
    explicit Picture(const std::vector<TColor>& pixels)
        : buffer(TPixelFormat::pf24bit, static_cast<int>(pixels.size()), 1, pixels.size() * 3) {
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            buffer.Bytes()[i * 3] = BlueOf(pixels[i]);
            buffer.Bytes()[i * 3 + 1] = GreenOf(pixels[i]);
            buffer.Bytes()[i * 3 + 2] = RedOf(pixels[i]);
        }
    }
    std::vector<TColor> Pixels() const {
        std::vector<TColor> out;
        const auto& b = buffer.Bytes();
        for (std::size_t i = 0; i + 2 < b.size(); i += 3) out.push_back(PackColor(b[i + 2], b[i + 1], b[i]));
        return out;
    }
};

}  // namespace

TEST(Palette, ChangeAndRestoreWithTheStartingTable) {
    const TColor red2 = PackColor(2, 0, 0), black = 0, white = 0xFFFFFF, other = PackColor(9, 9, 9);
    Picture pic({red2, black, white, other});
    TColorTable table;
    std::vector<int> steps;
    auto current = [&]() -> TPixelRows& { return pic.buffer; };
    ChangePalette(table, current, [&](int row) { steps.push_back(row); });
    EXPECT_EQ(pic.Pixels(), (std::vector<TColor>{PackColor(230, 52, 52), white, white, other}));
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    RestorePalette(table, current, nullptr);
    // White from before the change turns black too: row 10 maps black to white.
    EXPECT_EQ(pic.Pixels(), (std::vector<TColor>{red2, black, black, other}));
}

TEST(Palette, ChainsAreFollowedForwardsOnly) {
    const TColor A = PackColor(10, 0, 0), B = PackColor(20, 0, 0), C = PackColor(30, 0, 0);
    TColorTable table;
    for (int row = 1; row <= 10; ++row) {  // identity rows on an unused colour
        table.SetSourceColor(row, PackColor(99, 99, 99));
        table.SetTargetColor(row, PackColor(99, 99, 99));
    }
    auto run = [&](std::vector<TColor> pixels, bool restore) {
        Picture pic(pixels);
        auto current = [&]() -> TPixelRows& { return pic.buffer; };
        restore ? RestorePalette(table, current, nullptr) : ChangePalette(table, current, nullptr);
        return pic.Pixels();
    };
    table.SetSourceColor(1, A), table.SetTargetColor(1, B);
    table.SetSourceColor(2, B), table.SetTargetColor(2, C);
    EXPECT_EQ(run({A, B, C}, false), (std::vector<TColor>{C, C, C}));
    // Restoring that result gives B everywhere: row 1 finds no B left, row 2 turns C into B.
    EXPECT_EQ(run({C, C, C}, true), (std::vector<TColor>{B, B, B}));

    // B -> C first, then A -> B: A ends as B, B as C.
    table.SetSourceColor(1, B), table.SetTargetColor(1, C);
    table.SetSourceColor(2, A), table.SetTargetColor(2, B);
    EXPECT_EQ(run({A, B}, false), (std::vector<TColor>{B, C}));

    // Two rows with one source: the lower row takes every pixel.
    table.SetSourceColor(1, A), table.SetTargetColor(1, B);
    table.SetSourceColor(2, A), table.SetTargetColor(2, C);
    EXPECT_EQ(run({A}, false), (std::vector<TColor>{B}));
}

TEST(Palette, ConversionErrorAtRowFourLeavesRowsOneToThreeApplied) {
    TColorTable table;
    table.SetText(4 + 10, "");  // row 4 source green
    Picture pic({PackColor(2, 0, 0), PackColor(4, 1, 0), PackColor(0, 2, 0), PackColor(6, 1, 0), 0});
    int steps = 0;
    auto current = [&]() -> TPixelRows& { return pic.buffer; };
    try {
        ChangePalette(table, current, [&](int) { ++steps; });
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'' is not a valid integer value");
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(pic.Pixels(), (std::vector<TColor>{PackColor(230, 52, 52), PackColor(154, 230, 200),
                                                 PackColor(177, 150, 230), PackColor(6, 1, 0), 0}));
}

TEST(Palette, WorkingPictureIsAskedForAnewBeforeEveryPass) {
    // The pair step swaps in another picture; later passes must use it.
    TColorTable table;
    Picture first({PackColor(2, 0, 0), 0}), second({PackColor(2, 0, 0), 0});
    Picture* current = &first;
    int asked = 0;
    ChangePalette(
        table, [&]() -> TPixelRows& { ++asked; return current->buffer; },
        [&](int row) { if (row == 1) current = &second; });
    EXPECT_EQ(asked, 10);
    EXPECT_EQ(first.Pixels(), (std::vector<TColor>{PackColor(230, 52, 52), 0}));        // only row 1 ran here
    EXPECT_EQ(second.Pixels(), (std::vector<TColor>{PackColor(2, 0, 0), 0xFFFFFF}));   // rows 2..10
}

TEST(Palette, FormatErrorAtRowOneAfterReadingItsColours) {
    TColorTable table;
    TPixelBuffer b(TPixelFormat::pf8bit, 2, 2, 4);
    int steps = 0;
    EXPECT_THROW(ChangePalette(table, [&]() -> TPixelRows& { return b; }, [&](int) { ++steps; }), Exception);
    EXPECT_EQ(steps, 0);
    table.SetText(1, "bad");  // the colours are read first, so the conversion error wins
    EXPECT_THROW(RestorePalette(table, [&]() -> TPixelRows& { return b; }, nullptr), EConvertError);
}

// The counts of a sequence: per row, what its pass found and changed, with
// chains counted as the passes meet them and identity rows changing nothing.
TEST(Palette, CountsEachRowsPassBeforeItsPairStep) {
    const TColor A = PackColor(10, 0, 0), B = PackColor(20, 0, 0), C = PackColor(30, 0, 0), X = PackColor(99, 99, 99);
    TColorTable table;
    for (int row = 1; row <= 10; ++row) table.SetSourceColor(row, X), table.SetTargetColor(row, X);
    table.SetSourceColor(1, A), table.SetTargetColor(1, B);  // 2 A -> B
    table.SetSourceColor(2, B), table.SetTargetColor(2, C);  // 1 B + 2 from row 1 -> C
    table.SetSourceColor(3, PackColor(1, 2, 3)), table.SetTargetColor(3, A);  // not in the picture
    table.SetSourceColor(4, C), table.SetTargetColor(4, C);  // identity: 4 found, none changed
    Picture pic({A, B, A, C, 0});
    TPassCounts counts;
    counts.done = 7, counts.row[9].matched = 5;  // left over from an earlier command
    std::vector<std::uint64_t> seenInStep;
    ChangePalette(table, [&]() -> TPixelRows& { return pic.buffer; },
                  [&](int row) { seenInStep.push_back(counts.done == row ? counts.row[row - 1].matched : 99); },
                  &counts);
    EXPECT_EQ(counts.done, 10);
    const std::vector<std::uint64_t> matched{2, 3, 0, 4, 0, 0, 0, 0, 0, 0}, changed{2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(counts.row[r].matched, matched[r]) << "row " << r + 1;
        EXPECT_EQ(counts.row[r].changed, changed[r]) << "row " << r + 1;
    }
    EXPECT_EQ(seenInStep, matched);
    EXPECT_EQ(counts.row[1].find, B);
    EXPECT_EQ(counts.row[1].replacement, C);

    // Restore runs target -> source: row 1 looks for B and finds none left.
    RestorePalette(table, [&]() -> TPixelRows& { return pic.buffer; }, nullptr, &counts);
    EXPECT_EQ(counts.row[0].find, B);
    EXPECT_EQ(counts.row[0].matched, 0u);
    EXPECT_EQ(counts.row[1].matched, 4u);  // C -> B
    EXPECT_EQ(counts.row[1].changed, 4u);
}

TEST(Palette, CountsKeepTheRowsDoneWhenTheSequenceStops) {
    TColorTable table;
    table.SetText(4 + 10, "");  // row 4 source green
    Picture pic({PackColor(2, 0, 0), PackColor(2, 0, 0), 0});
    TPassCounts counts;
    EXPECT_THROW(ChangePalette(table, [&]() -> TPixelRows& { return pic.buffer; }, nullptr, &counts), EConvertError);
    EXPECT_EQ(counts.done, 3);
    EXPECT_EQ(counts.row[0].changed, 2u);
    EXPECT_EQ(counts.row[3].matched, 0u);
}
