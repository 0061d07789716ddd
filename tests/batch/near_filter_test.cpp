#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "batch/near_filter.h"

using namespace near_filter_detail;

// The runs of the pixels inside one by one: one run per stretch of
// pixels inside of one colour, holes and pixels outside skipped.
std::vector<TColourRun> RunsOneByOne(const TColourBoxes& b, const std::vector<std::uint8_t>& row, int width) {
    std::vector<TColourRun> runs;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * b.pixelBytes;
        std::vector<TColourRun> one(kListRoom(1));
        if (InsidePortable(b, p, 1, one.data()) == 0) continue;
        std::uint32_t colour = 0;
        for (int j = 0; j < b.pixelBytes; ++j) colour |= std::uint32_t{p[j]} << (8 * j);
        colour &= b.colourMask;
        EXPECT_EQ(one[0], (TColourRun{colour, 1}));
        if (runs.empty() || runs.back().colour != colour) runs.push_back({colour, 0});
        ++runs.back().pixels;
    }
    return runs;
}

// Every kernel lists the pixels inside as runs of one colour, the vector
// ones as the portable one, for 3- and 4-byte pixels, one to ten boxes of
// every size, holes or none, and rows ending anywhere within a step. The
// rows come in stretches of one pixel value, and hold each box's corners
// and the values just outside them, where an off-by-one compare would
// show; the holes are colours of the row (4-byte pixels' fourth byte,
// which the colour mask leaves out, differing).
TEST(NearFilterTest, KernelsListThePixelsInsideAsRuns) {
    std::mt19937 random(7);
    int listed = 0, inside = 0, holes = 0, longRuns = 0;
    for (const int pixelBytes : {3, 4}) {
        for (int round = 0; round < 60; ++round) {
            TColourBoxes b;
            b.pixelBytes = pixelBytes;
            b.count = 1 + round % TColourBoxes::kMaxBoxes;
            for (int k = 0; k < b.count; ++k)
                for (int j = 0; j < 4; ++j) {
                    const int centre = static_cast<int>(random() % 256), half = static_cast<int>(random() % (round < 30 ? 4 : 40));
                    b.lo[k][j] = static_cast<std::uint8_t>(std::max(0, centre - half));
                    b.hi[k][j] = static_cast<std::uint8_t>(std::min(255, centre + half));
                }
            const int width = static_cast<int>(random() % 90);
            std::vector<std::uint8_t> row(static_cast<std::size_t>(width * pixelBytes));
            for (int x = 0; x < width;) {
                const int k = static_cast<int>(random() % static_cast<unsigned>(b.count));
                std::uint8_t pixel[4];
                for (int j = 0; j < pixelBytes; ++j) {
                    const int choice = static_cast<int>(random() % 5);
                    const int v = choice == 0 ? b.lo[k][j] : choice == 1 ? b.hi[k][j] : choice == 2 ? b.lo[k][j] - 1
                                : choice == 3 ? b.hi[k][j] + 1 : static_cast<int>(random() % 256);
                    pixel[j] = static_cast<std::uint8_t>(v & 0xFF);
                }
                for (int end = std::min(width, x + 1 + static_cast<int>(random() % (round % 2 ? 3 : 24))); x < end; ++x) {
                    std::copy(pixel, pixel + pixelBytes, row.begin() + x * pixelBytes);
                    // Now and then the fourth byte alone differs.
                    if (pixelBytes == 4 && random() % 8 == 0) row[static_cast<std::size_t>(x * 4 + 3)] ^= 0x40;
                }
            }
            // Holes: colours of some of the row's pixels, under a mask of
            // three of a pixel's bytes.
            b.colourMask = pixelBytes == 3 || round % 3 == 0 ? 0xFFFFFFu : round % 3 == 1 ? 0xFFFFFF00u : 0x00FFFFFFu;
            b.holeCount = width ? static_cast<int>(random() % (TColourBoxes::kMaxHoles + 1)) : 0;
            for (int h = 0; h < b.holeCount; ++h) {
                const std::uint8_t* p = row.data() + static_cast<std::size_t>(random() % static_cast<unsigned>(width)) * pixelBytes;
                std::uint32_t word = 0;
                for (int j = 0; j < pixelBytes; ++j) word |= std::uint32_t{p[j]} << (8 * j);
                b.hole[h] = word & b.colourMask;
            }
            const std::vector<TColourRun> want = RunsOneByOne(b, row, width);
            for (const TColourRun& run : want) inside += static_cast<int>(run.pixels), longRuns += run.pixels >= 8;
            for (int x = 0; x < width; ++x) {  // pixels in a box but left out as holes
                const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * pixelBytes;
                TColourBoxes open = b;
                open.holeCount = 0;
                std::vector<TColourRun> one(kListRoom(1));
                holes += InsidePortable(open, p, 1, one.data()) == 1 && InsidePortable(b, p, 1, one.data()) == 0;
            }
            listed += width;
            for (const auto& [name, have, kernel] : {std::tuple{"portable", true, TBoxKernel{InsidePortable}},
                                                     std::tuple{"AVX2", HaveAvx2(), TBoxKernel{InsideAvx2}},
                                                     std::tuple{"AVX-512", HaveAvx512(), TBoxKernel{InsideAvx512}}}) {
                if (!have) continue;
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(pixelBytes) + " bytes, round " + std::to_string(round));
                std::vector<TColourRun> got(kListRoom(width));
                got.resize(kernel(b, row.data(), width, got.data()));
                EXPECT_EQ(got, want);
            }
        }
    }
    // Both kinds of pixel were met, inside and outside, and runs long
    // enough to fill a vector step.
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, listed);
    EXPECT_GT(holes, 0);
    EXPECT_GT(longRuns, 0);
}
