#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "batch/near_filter.h"

using namespace near_filter_detail;

// Every vector kernel lists the same pixels as the portable one, for 3- and
// 4-byte pixels, one to ten boxes of every size, holes or none, and rows
// ending anywhere within a step. The rows hold each box's corners and the
// values just outside them, where an off-by-one compare would show, and
// the holes are colours of the row (4-byte pixels' fourth byte, where a
// hole's mask leaves it out, differing).
TEST(NearFilterTest, VectorKernelsAgreeWithThePortableOne) {
    std::mt19937 random(7);
    int listed = 0, inside = 0, holes = 0;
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
            for (int x = 0; x < width; ++x) {
                const int k = static_cast<int>(random() % static_cast<unsigned>(b.count));
                for (int j = 0; j < pixelBytes; ++j) {
                    const int choice = static_cast<int>(random() % 5);
                    const int v = choice == 0 ? b.lo[k][j] : choice == 1 ? b.hi[k][j] : choice == 2 ? b.lo[k][j] - 1
                                : choice == 3 ? b.hi[k][j] + 1 : static_cast<int>(random() % 256);
                    row[static_cast<std::size_t>(x * pixelBytes + j)] = static_cast<std::uint8_t>(v & 0xFF);
                }
            }
            // Holes: colours of some of the row's pixels, under a mask of
            // three of a pixel's bytes.
            b.holeMask = pixelBytes == 3 || round % 3 == 0 ? 0xFFFFFFu : round % 3 == 1 ? 0xFFFFFF00u : 0x00FFFFFFu;
            b.holeCount = width ? static_cast<int>(random() % (TColourBoxes::kMaxHoles + 1)) : 0;
            for (int h = 0; h < b.holeCount; ++h) {
                const std::uint8_t* p = row.data() + static_cast<std::size_t>(random() % static_cast<unsigned>(width)) * pixelBytes;
                std::uint32_t word = 0;
                for (int j = 0; j < pixelBytes; ++j) word |= std::uint32_t{p[j]} << (8 * j);
                b.hole[h] = word & b.holeMask;
            }
            std::vector<std::uint32_t> want(kListRoom(width));
            want.resize(InsidePortable(b, row.data(), width, want.data()));
            inside += static_cast<int>(want.size());
            for (int x = 0; x < width; ++x) {  // pixels in a box but left out as holes
                const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * pixelBytes;
                TColourBoxes open = b;
                open.holeCount = 0;
                std::vector<std::uint32_t> one(kListRoom(1));
                holes += InsidePortable(open, p, 1, one.data()) == 1 && InsidePortable(b, p, 1, one.data()) == 0;
            }
            listed += width;
            for (const auto& [name, have, kernel] : {std::tuple{"AVX2", HaveAvx2(), TBoxKernel{InsideAvx2}},
                                                     std::tuple{"AVX-512", HaveAvx512(), TBoxKernel{InsideAvx512}}}) {
                if (!have) continue;
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(pixelBytes) + " bytes, round " + std::to_string(round));
                std::vector<std::uint32_t> got(kListRoom(width));
                got.resize(kernel(b, row.data(), width, got.data()));
                EXPECT_EQ(got, want);
            }
        }
    }
    // Both kinds of pixel were met, inside and outside.
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, listed);
    EXPECT_GT(holes, 0);
}
