#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "batch/pixels16.h"

namespace {

using namespace pixels16_detail;

struct TCase {
    std::vector<std::uint16_t> values, finals;
    TValueSlots16 slots;
    std::vector<TChannelFilter16::TBox> boxes;
    TChannelFilter16 filter;
};

// Channel layouts as (shift, max) of channels 0, 1, 2: 5-6-5, 5-5-5, and
// 4-4-4 with channel 0 lowest.
struct TLayout16 {
    int shift[3], max[3];
};
constexpr TLayout16 kLayouts[] = {{{11, 5, 0}, {31, 63, 31}}, {{10, 5, 0}, {31, 31, 31}}, {{0, 4, 8}, {15, 15, 15}}};

// `count` distinct values with random new values, and a filter of up to
// ten boxes of random sizes, some empty in a channel, some reaching past
// its largest value.
TCase RandomCase(std::mt19937& random, int count, const TLayout16& layout = kLayouts[0]) {
    TCase c;
    while (static_cast<int>(c.values.size()) < count) {
        const auto v = static_cast<std::uint16_t>(random());
        if (std::find(c.values.begin(), c.values.end(), v) == c.values.end()) c.values.push_back(v);
    }
    for (int i = 0; i < count; ++i) c.finals.push_back(static_cast<std::uint16_t>(random()));
    c.slots = HashValues16(c.values.data(), c.finals.data(), count);
    for (int i = 0; i < 3; ++i) {
        c.filter.channel[i].shift = layout.shift[i];
        c.filter.channel[i].max = static_cast<std::uint16_t>(layout.max[i]);
    }
    c.boxes.resize(random() % 11);
    for (TChannelFilter16::TBox& b : c.boxes)
        for (int i = 0; i < 3; ++i) {
            b.lo[i] = static_cast<std::uint16_t>(random() % (layout.max[i] + 1));
            const int hi = b.lo[i] + static_cast<int>(random() % (layout.max[i] + 1)) - layout.max[i] / 4;
            b.hi[i] = static_cast<std::uint16_t>(std::max(hi, 0));
        }
    c.filter.SetBoxes(c.boxes.data(), static_cast<int>(c.boxes.size()));
    return c;
}

// Whether the stored channels of v lie within one of the case's boxes.
bool InABox(const TCase& c, std::uint32_t v) {
    return std::any_of(c.boxes.begin(), c.boxes.end(), [&](const TChannelFilter16::TBox& b) {
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t s = (v >> c.filter.channel[i].shift) & c.filter.channel[i].max;
            if (s < b.lo[i] || s > b.hi[i]) return false;
        }
        return true;
    });
}

// A row of pixels, most of them the case's values in runs, the rest
// anything; two guard bytes after it.
std::vector<std::uint8_t> RandomRow(std::mt19937& random, const TCase& c, int width) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(2 * width + 2));
    for (int x = 0; x < width;) {
        const std::uint32_t v = random() % 3 ? c.values[random() % c.values.size()] : random() & 0xFFFF;
        for (int end = std::min(width, x + 1 + static_cast<int>(random() % 40)); x < end; ++x) {
            row[static_cast<std::size_t>(2 * x)] = static_cast<std::uint8_t>(v);
            row[static_cast<std::size_t>(2 * x + 1)] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    row[row.size() - 2] = 0x5A;
    row[row.size() - 1] = 0xA5;
    return row;
}

}  // namespace

// The portable kernel against the plain meaning: every pixel of a listed
// value gets its new value and counts once in that value's slot (or, as a
// tally of rows, the slot gets one when the row holds the value); no other
// byte changes; the pixels within the filter's boxes are listed in order.
TEST(Pixels16Test, PortableKernelMapsListedValuesOnly) {
    std::mt19937 random(16);
    for (const int count : {1, 7, 16, 24, 30}) {
        SCOPED_TRACE(count);
        const TCase c = RandomCase(random, count);
        ASSERT_NE(c.slots.multiplier, 0);
        for (const auto& [width, tally] : {std::pair{0, TTally::Pixels}, std::pair{1, TTally::Pixels}, std::pair{31, TTally::Rows},
                                           std::pair{32, TTally::Pixels}, std::pair{33, TTally::Pixels},
                                           std::pair{100, TTally::Rows}, std::pair{257, TTally::Pixels}}) {
            SCOPED_TRACE(width);
            std::vector<std::uint8_t> row = RandomRow(random, c, width);
            const std::vector<std::uint8_t> before = row;
            TSlotCounts16 counts{};
            TValueRuns16 near;
            MapPortable(c.slots, &c.filter, row.data(), width, counts, near, tally);
            std::vector<std::uint64_t> want(c.values.size(), 0);
            TValueRuns16 wantNear;  // runs of equal values in the row's order
            for (int x = 0; x < width; ++x) {
                const std::uint16_t v = static_cast<std::uint16_t>(before[2 * x] | before[2 * x + 1] << 8);
                const auto it = std::find(c.values.begin(), c.values.end(), v);
                if (InABox(c, v) && it == c.values.end()) {
                    if (wantNear.empty() || wantNear.back().value != v) wantNear.push_back({v, 0});
                    ++wantNear.back().pixels;
                }
                const std::uint16_t out = static_cast<std::uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
                if (it == c.values.end()) {
                    EXPECT_EQ(out, v) << x;
                    continue;
                }
                const auto i = static_cast<std::size_t>(it - c.values.begin());
                EXPECT_EQ(out, c.finals[i]) << x;
                ++want[i];
            }
            for (int s = 0; s < TValueSlots16::kSlots; ++s) {
                const int i = c.slots.index[static_cast<std::size_t>(s)];
                const std::uint64_t pixels = i < 0 ? 0 : want[static_cast<std::size_t>(i)];
                EXPECT_EQ(counts[static_cast<std::size_t>(s)], tally == TTally::Pixels ? pixels : pixels > 0) << s;
            }
            EXPECT_EQ(near, wantNear);
            EXPECT_EQ(row[row.size() - 2], 0x5A);
            EXPECT_EQ(row[row.size() - 1], 0xA5);
        }
    }
    // The fewest slots that part the values: 16 for a few, 64 for 30.
    const TCase thirty = RandomCase(random, 30);
    const std::vector<std::uint16_t> few(thirty.values.begin(), thirty.values.begin() + 10);
    EXPECT_EQ(HashValues16(few.data(), few.data(), 10).bits, 4);
    EXPECT_EQ(thirty.slots.bits, 6);
    // More values than slots cannot be hashed.
    std::vector<std::uint16_t> many(65);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(i);
    EXPECT_EQ(HashValues16(many.data(), many.data(), 65).multiplier, 0);
}

// Every vector kernel gives the portable kernel's bytes, counts and
// filtered pixels, with and without a filter, counting pixels or tallying
// rows, for 16, 32 and 64 slots, for rows ending anywhere within a step.
// The rows' runs of values end within steps, so steps meet several values.
TEST(Pixels16Test, VectorKernelsAgreeWithThePortableOne) {
    if (!HaveAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 random(61);
    std::set<int> slotBits;
    for (const auto& [count, layout] : {std::pair{1, kLayouts[0]}, std::pair{5, kLayouts[1]}, std::pair{20, kLayouts[2]},
                                        std::pair{24, kLayouts[0]}, std::pair{24, kLayouts[1]}, std::pair{5, kLayouts[2]},
                                        std::pair{30, kLayouts[0]}, std::pair{30, kLayouts[1]}}) {
        const TCase c = RandomCase(random, count, layout);
        ASSERT_NE(c.slots.multiplier, 0);
        slotBits.insert(c.slots.bits);
        for (int width = 0; width <= 130; ++width) {
            SCOPED_TRACE(std::to_string(count) + " values, " + std::to_string(c.boxes.size()) + " boxes, channel 0 at bit " +
                         std::to_string(layout.shift[0]) + ", width " + std::to_string(width));
            const std::vector<std::uint8_t> row = RandomRow(random, c, width);
            for (const auto& [filter, tally] : {std::pair{&c.filter, TTally::Pixels}, std::pair{&c.filter, TTally::Rows},
                                                std::pair{static_cast<const TChannelFilter16*>(nullptr), TTally::Pixels},
                                                std::pair{static_cast<const TChannelFilter16*>(nullptr), TTally::Rows}}) {
                SCOPED_TRACE(std::string(filter ? "filter, " : "") + (tally == TTally::Pixels ? "pixels" : "rows"));
                std::vector<std::uint8_t> a = row;
                TSlotCounts16 countsA{};
                TValueRuns16 nearA;
                MapPortable(c.slots, filter, a.data(), width, countsA, nearA, tally);
                for (const auto& [name, have, kernel] : {std::tuple{"AVX2", HaveAvx2(), TKernel16{MapAvx2}},
                                                         std::tuple{"AVX-512", HaveAvx512(), TKernel16{MapAvx512}}}) {
                    if (!have) continue;
                    SCOPED_TRACE(name);
                    std::vector<std::uint8_t> b = row;
                    TSlotCounts16 countsB{};
                    TValueRuns16 nearB;
                    kernel(c.slots, filter, b.data(), width, countsB, nearB, tally);
                    EXPECT_EQ(b, a);
                    EXPECT_EQ(countsB, countsA);
                    EXPECT_EQ(nearB, nearA);
                }
            }
        }
    }
    EXPECT_EQ(slotBits, (std::set<int>{4, 5, 6}));
}
