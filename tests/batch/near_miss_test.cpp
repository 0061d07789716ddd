#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "batch/near_miss.h"
#include "core/colour_map.h"

namespace {

TColor Near(std::mt19937& random, TColor c, int reach) {
    auto channel = [&](int v) {
        return std::clamp(v + static_cast<int>(random() % static_cast<unsigned>(2 * reach + 1)) - reach, 0, 255);
    };
    return PackColor(channel(RedOf(c)), channel(GreenOf(c)), channel(BlueOf(c)));
}

}  // namespace

// A picture's rows gathered chunk by chunk after the map has recoloured
// them, each chunk by one of two gatherers (as the reading and the writing
// thread share the work), each told before its chunk which rows have
// matched and which of the map's colours occur so far, and the two joined
// at the end: the near misses are those of a search through every original
// pixel. The pictures hold the rows' colours a few units off, the map's
// own colours (which its passes change into one another: chains, swaps,
// rows at once), rows that match now and then, and colours far from all.
TEST(NearMissTest, AGatheringSplitBetweenTwoGatherersAndJoinedIsThatOfEveryPixel) {
    std::mt19937 random(11);
    int searched = 0, found = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool sequential = round % 3 != 2;
        TPassList passes{};
        for (int r = 0; r < TColorTable::kRows; ++r) {
            const TColor find = PackColor(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                          static_cast<int>(random() % 256));
            passes[static_cast<std::size_t>(r)] = {find, find};
        }
        // Some replacements are other rows' find colours, or one unit off them.
        for (TColourPass& p : passes) {
            const TColor other = passes[random() % TColorTable::kRows].find;
            const int choice = static_cast<int>(random() % 4);
            p.replacement = choice == 0 ? other : choice == 1 ? Near(random, other, 1) : choice == 2 ? p.find
                            : PackColor(static_cast<int>(random() % 256), 7, 9);
        }
        const TColourMap map = sequential ? TColourMap::Sequential(passes) : TColourMap::Simultaneous(passes);
        const std::vector<TColor> keys = map.Colours();

        const int width = 1 + static_cast<int>(random() % 70), height = 1 + static_cast<int>(random() % 40);
        const int matchEvery = round % 4 == 0 ? 0 : 1 + static_cast<int>(random() % 6);  // rows 0..: rows matching
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width;) {
                const TColor rowColour = passes[random() % TColorTable::kRows].find;
                const int kind = static_cast<int>(random() % 10);
                TColor c = kind < 5   ? Near(random, rowColour, 1 + static_cast<int>(random() % 6))
                           : kind < 8 ? PackColor(static_cast<int>(random() % 256), static_cast<int>(random() % 256), 40)
                                      : keys[random() % keys.size()];
                // A row's own colour only now and then, in some rounds not at all.
                if (c == rowColour && !(matchEvery && random() % static_cast<unsigned>(matchEvery) == 0))
                    c = PackColor(RedOf(c) ^ 0x80, GreenOf(c), BlueOf(c));
                for (int end = std::min(width, x + 1 + static_cast<int>(random() % 9)); x < end; ++x) {
                    std::uint8_t* p = pixels.data() + static_cast<std::size_t>((y * width + x) * 3);
                    p[0] = static_cast<std::uint8_t>(BlueOf(c));
                    p[1] = static_cast<std::uint8_t>(GreenOf(c));
                    p[2] = static_cast<std::uint8_t>(RedOf(c));
                }
            }
        }
        const std::uint16_t rows = static_cast<std::uint16_t>(round % 5 == 0 ? 0x3FF : random() & 0x3FF);

        // What a search through every original pixel finds.
        std::map<TColor, std::uint64_t> colours;
        for (std::size_t i = 0; i < pixels.size(); i += 3) ++colours[PackColor(pixels[i + 2], pixels[i + 1], pixels[i])];

        TNearMissGatherer reading(map, rows, sequential), writing(map, rows, sequential);
        TMapCounts counts;
        for (int y = 0; y < height;) {
            const int chunk = std::min(height - y, 1 + static_cast<int>(random() % 5));
            std::uint8_t* first = pixels.data() + static_cast<std::size_t>(y * width * 3);
            for (int r = 0; r < chunk; ++r) ApplyColourMapRow(map, 3, first + r * width * 3, width, counts);
            TNearMissGatherer& near = random() % 2 ? reading : writing;
            near.Narrow(static_cast<std::uint16_t>(~map.MatchedRows(counts)));
            near.KeysMet(map, counts);
            for (int r = 0; r < chunk && near.Active(); ++r) near.Pixels(first + r * width * 3, width, 3, 2, 1, 0);
            y += chunk;
        }
        reading.Absorb(writing);
        const TNearMissList got = reading.Results(map, sequential, counts, rows);

        const TRowStatsList stats = map.RowStats(counts);
        std::uint16_t unmatched = 0;
        for (int r = 0; r < TColorTable::kRows; ++r)
            if ((rows & (1u << r)) && stats[static_cast<std::size_t>(r)].matched == 0) unmatched |= static_cast<std::uint16_t>(1u << r);
        TNearMissSearch search(passes, sequential, unmatched);
        for (const auto& [c, n] : colours) search.Add(c, n);
        const TNearMissList want = search.Results();
        for (int r = 0; r < TColorTable::kRows; ++r) {
            SCOPED_TRACE("row " + std::to_string(r + 1));
            const TNearMiss& g = got[static_cast<std::size_t>(r)];
            const TNearMiss& w = want[static_cast<std::size_t>(r)];
            EXPECT_EQ(g.found, w.found);
            EXPECT_EQ(g.colour, w.colour);
            EXPECT_EQ(g.pixels, w.pixels);
            EXPECT_EQ(g.difference, w.difference);
            searched += (unmatched >> r) & 1;
            found += w.found;
        }
    }
    EXPECT_GT(searched, 400);
    EXPECT_GT(found, 400);
}
