/*
 * Checks that every way of recolouring a picture from a ten-row colour table agrees with a plain
 * reference written in the test itself. Random tables and pictures are drawn from a handful of
 * colours so that chains, duplicate sources and identity rows come up often. The reference either
 * runs the ten passes one after another through ChangePalette or RestorePalette, or maps each
 * pixel by hand. ApplyColourMap's single sweep and each row kernel this machine can run (scalar,
 * avx2, avx512, plain and tallying, with and without slot hashes) must then give the same bytes,
 * padding and fourth bytes included, and the same per-row counts. Further tests fix format
 * refusal, the order of conversion errors, the remarks on duplicate and chained rows, and the
 * one-pass map.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/colour_map.h"
#include "core/colour_table.h"
#include "core/errors.h"
#include "core/recolour.h"

namespace {

using namespace colour_map_detail;

// Colours drawn from a handful, so random tables are full of chains,
// duplicate sources and identity rows, and random pictures hit them.
struct TCase {
    TColorTable table;
    TPixelBuffer picture{TPixelFormat::pf24bit, 0, 0, 0};
};

// Of the ten values of kind, 0 to 6 (70%) give one of the few colours, 7 and 8 (20%) any 24-bit
// colour, and 9 (10%) a near miss.
TColor PickColour(std::mt19937& rng, const std::vector<TColor>& few) {
    // Mostly one of the few; sometimes any colour; sometimes a near miss of
    // one of the few (one channel off by one), which must stay untouched.
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 7) return few[rng() % few.size()];
    if (kind < 9) return rng() & 0xFFFFFF;
    // Flips bit 0, 8 or 16, the lowest bit of one byte of the colour, e.g. 0x00AA10 ^ 0x100 =
    // 0x00AB10, so exactly one channel is off by one.
    return few[rng() % few.size()] ^ (1u << (8 * (rng() % 3)));
}

// Shape is 0 to 4; shapes 3 and 4 leave every row as two independent picks, so two tables in five
// are fully random.
TColorTable RandomTable(std::mt19937& rng, const std::vector<TColor>& few) {
    TColorTable table;
    const int shape = static_cast<int>(rng() % 5);
    const TColor same[2] = {PickColour(rng, few), PickColour(rng, few)};
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        TColor s = PickColour(rng, few), t = PickColour(rng, few);
        if (shape == 0) s = same[0], t = same[1];  // all ten rows equal
        if (shape == 1 && row % 3 == 0) t = s;      // identity rows
        // Rows are 1-based and each row is set before the loop moves on, so TargetColor(row - 1)
        // is the target just written; row 2 then looks for row 1's new colour, row 3 for row 2's,
        // and so on.
        if (shape == 2 && row > 1) s = table.TargetColor(row - 1);  // one long chain
        table.SetSourceColor(row, s);
        table.SetTargetColor(row, t);
    }
    return table;
}

// Width 0 to 69 and height 0 to 5, so empty pictures (no columns or no rows) come up often.
TPixelBuffer RandomPicture(std::mt19937& rng, const std::vector<TColor>& few, bool bits32) {
    const int width = static_cast<int>(rng() % 70);
    const int height = static_cast<int>(rng() % 6);
    const std::size_t bpp = bits32 ? 4 : 3;
    // E.g. 24-bit, width 10 and rng() % 7 == 4 give a stride of 34: 30 pixel bytes and 4 of
    // padding.
    const std::size_t stride = width * bpp + rng() % 7;  // padding of varying size
    TPixelBuffer b(bits32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, width, height, stride);
    // Every byte starts as noise, so the padding and, in 32-bit pictures, each pixel's fourth byte
    // keep random values that the whole-buffer comparisons require every kernel to leave alone.
    for (auto& byte : b.Bytes()) byte = static_cast<std::uint8_t>(rng());
    for (int y = 0; y < height; ++y) {
        TColor run = PickColour(rng, few);
        for (int x = 0; x < width; ++x) {
            // A new colour with chance 1 in 4 per pixel, so runs average four pixels.
            if (rng() % 4 == 0) run = PickColour(rng, few);  // runs, as in real pictures
            std::uint8_t* p = b.ScanLine(y) + x * bpp;
            p[0] = static_cast<std::uint8_t>(BlueOf(run));
            p[1] = static_cast<std::uint8_t>(GreenOf(run));
            p[2] = static_cast<std::uint8_t>(RedOf(run));
        }
    }
    return b;
}

// Reads each pixel as blue, green, red in bytes 0 to 2 and ignores the fourth byte of 32-bit
// pixels; padding is never looked at.
std::uint64_t CountColour(TPixelBuffer& b, TColor c) {
    const std::size_t bpp = b.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    std::uint64_t n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* p = b.ScanLine(y) + x * bpp;
            n += PackColor(p[2], p[1], p[0]) == c;
        }
    return n;
}

// Uses a's format and stride for both buffers, so b must have the same geometry; only the first
// three bytes of each pixel count, so padding and fourth bytes never make a pixel differ.
std::uint64_t DifferentPixels(const TPixelBuffer& a, const TPixelBuffer& b) {
    const std::size_t bpp = a.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    std::uint64_t n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const std::size_t at = y * a.Stride() + x * bpp;
            n += std::memcmp(a.Bytes().data() + at, b.Bytes().data() + at, 3) != 0;
        }
    return n;
}

// The ten passes as the window runs them, counting before each pass the
// pixels its find colour matches.
TRowStatsList TenPasses(const TColorTable& table, TPixelBuffer& b, TSequence sequence) {
    // replacementPresent is measured here on the picture as it is before any pass runs.
    const TPassList passes = ReadPasses(table, sequence);
    TRowStatsList expected{};
    for (int r = 0; r < TColorTable::kRows; ++r)
        expected[r].replacementPresent = CountColour(b, passes[r].replacement) > 0;
    int row = 0;
    // The palette routine asks for the picture once per pass, just before that pass recolours it,
    // so matched counts the find colour after all earlier passes; an identity row (find equal to
    // replacement) matches pixels but changes none.
    auto current = [&]() -> TPixelRows& {
        const TColourPass& p = passes[row];
        expected[row].matched = CountColour(b, p.find);
        expected[row].changed = p.find == p.replacement ? 0 : expected[row].matched;
        ++row;
        return b;
    };
    if (sequence == TSequence::Change)
        ChangePalette(table, current, nullptr);
    else
        RestorePalette(table, current, nullptr);
    // Fails unless the palette routine asked for the picture exactly ten times, once per row.
    EXPECT_EQ(row, TColorTable::kRows);
    return expected;
}

// Row numbers in the messages are 1-based, as in the table.
void ExpectSameStats(const TRowStatsList& got, const TRowStatsList& want, const std::string& where) {
    for (int r = 0; r < TColorTable::kRows; ++r) {
        EXPECT_EQ(got[r].changed, want[r].changed) << where << " row " << r + 1;
        EXPECT_EQ(got[r].matched, want[r].matched) << where << " row " << r + 1;
        EXPECT_EQ(got[r].replacementPresent, want[r].replacementPresent) << where << " row " << r + 1;
    }
}

// A pair of row kernels, one for 24-bit and one for 32-bit rows, with whether this machine can run
// them; tests skip any that are not available.
struct TKernelChoice {
    const char* name;
    TRowKernel row24, row32;
    bool available;
};

std::vector<TKernelChoice> Kernels() {
    return {{"scalar", Row24Scalar, Row32Scalar, true},
            {"avx2", Row24Avx2, Row32Avx2, HaveAvx2()},
            {"avx512", Row24Avx512, Row32Avx512, HaveAvx512()}};
}

struct TTallyKernel {
    TKernelChoice kernel;
    TTally tally;
};

// The same three instruction sets, each in a tally of rows and a tally of changes;
// RowTalliesCountTheRowsHoldingEachColour fixes what each tally counts.
std::vector<TTallyKernel> TallyKernels() {
    return {{{"scalar rows", Row24ScalarRows, Row32ScalarRows, true}, TTally::Rows},
            {{"avx2 rows", Row24Avx2Rows, Row32Avx2Rows, HaveAvx2()}, TTally::Rows},
            {{"avx512 rows", Row24Avx512Rows, Row32Avx512Rows, HaveAvx512()}, TTally::Rows},
            {{"scalar changes", Row24ScalarChanges, Row32ScalarChanges, true}, TTally::Changes},
            {{"avx2 changes", Row24Avx2Changes, Row32Avx2Changes, HaveAvx2()}, TTally::Changes},
            {{"avx512 changes", Row24Avx512Changes, Row32Avx512Changes, HaveAvx512()}, TTally::Changes}};
}

// The slots of the colours a map changes, found through its public face.
std::uint32_t ChangingSlots(const TColourMap& map) {
    // Bit s of the result stands for slot s; a colour the map leaves as it is adds no bits.
    std::uint32_t slots = 0;
    for (TColor c : map.Colours()) {
        if (map.Apply(c) == c) continue;
        TMapCounts one;
        // Counting one pixel of a colour into fresh counts marks exactly the slots that colour is
        // tallied in.
        map.Count(c, 1, one);
        for (int s = 0; s < TMapCounts::kSlots; ++s)
            if (one.slot[s]) slots |= 1u << s;
    }
    return slots;
}

// One call per scan line, all adding into the same counts; rows of width 0 are never passed to a
// kernel.
TMapCounts RunKernel(TRowKernel kernel, const TColourMap::TTable& table, TPixelBuffer& b) {
    TMapCounts counts;
    for (int y = 0; y < b.Height(); ++y)
        if (b.Width() > 0) kernel(table, b.ScanLine(y), b.Width(), counts);
    return counts;
}

}  // namespace

// The single sweep gives the bytes and the per-row counts of the ten
// sequential passes, for both sequences, both pixel sizes and every kernel
// this machine can run, also when no slot hash is used.
TEST(ColourMap, SweepEqualsTenSequentialPasses) {
    // A fixed seed makes every round repeatable, and each message names its round, sequence and
    // pixel size.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 600; ++round) {
        std::vector<TColor> few;
        for (int i = 0; i < 5; ++i) few.push_back(rng() & 0xFFFFFF);
        const TColorTable table = RandomTable(rng, few);
        const bool bits32 = round % 2;
        const TPixelBuffer original = RandomPicture(rng, few, bits32);
        for (TSequence sequence : {TSequence::Change, TSequence::Restore}) {
            const std::string where = "round " + std::to_string(round) +
                                      (sequence == TSequence::Change ? " change" : " restore") +
                                      (bits32 ? " 32-bit" : " 24-bit");
            TPixelBuffer reference = original;
            const TRowStatsList expected = TenPasses(table, reference, sequence);
            // Built from the same passes the reference ran, so bytes and counts must match it
            // exactly.
            const TColourMap map = TColourMap::Sequential(ReadPasses(table, sequence));

            TPixelBuffer swept = original;
            // Swept on its own copy; the byte comparison below covers the whole buffer, padding
            // included.
            const TMapCounts counts = ApplyColourMap(swept, map);
            ASSERT_EQ(swept.Bytes(), reference.Bytes()) << where;
            ExpectSameStats(map.RowStats(counts), expected, where);
            // DifferentPixels compares the original with the final reference, so a pixel changed
            // and then changed back, as in a swap, does not count.
            EXPECT_EQ(map.PixelsChanged(counts), DifferentPixels(original, reference)) << where;

            // A copy of the table with its multiplier zeroed, the form the test treats as having
            // no slot hash.
            TColourMap::TTable unhashed = map.Table();
            unhashed.multiplier = 0;
            for (const auto& k : Kernels()) {
                if (!k.available) continue;
                // The cast gives both pointers the type const TTable*, which the braced list needs
                // to deduce one element type.
                for (const TColourMap::TTable* t : {&map.Table(), static_cast<const TColourMap::TTable*>(&unhashed)}) {
                    TPixelBuffer b = original;
                    const TMapCounts c = RunKernel(bits32 ? k.row32 : k.row24, *t, b);
                    const std::string kw = where + " " + k.name + (t->multiplier ? "" : " unhashed");
                    ASSERT_EQ(b.Bytes(), reference.Bytes()) << kw;
                    ExpectSameStats(map.RowStats(c), expected, kw);
                }
            }
        }
    }
}

// Long rows exercise the vector loops' full steps and every tail length.
TEST(ColourMap, KernelsAgreeOnLongRows) {
    std::mt19937 rng(7);
    std::vector<TColor> few;
    for (int i = 0; i < 12; ++i) few.push_back(rng() & 0xFFFFFF);
    for (int round = 0; round < 40; ++round) {
        const TColourMap map = TColourMap::Sequential(ReadPasses(RandomTable(rng, few), TSequence::Change));
        for (bool bits32 : {false, true}) {
            // Widths 200 to 239 over the forty rounds, so the tail left after the last full vector
            // step takes forty different lengths for each pixel size.
            const int width = 200 + round;
            TPixelBuffer original(bits32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, width, 3,
                                  width * (bits32 ? 4 : 3) + 3);
            for (auto& byte : original.Bytes()) byte = static_cast<std::uint8_t>(rng());
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    // One pixel in three keeps its random bytes and most likely matches no key
                    // colour.
                    if (rng() % 3 == 0) continue;
                    const TColor c = few[rng() % few.size()];
                    std::uint8_t* p = original.ScanLine(y) + x * (bits32 ? 4 : 3);
                    p[0] = static_cast<std::uint8_t>(BlueOf(c));
                    p[1] = static_cast<std::uint8_t>(GreenOf(c));
                    p[2] = static_cast<std::uint8_t>(RedOf(c));
                }
            TPixelBuffer reference = original;
            // The scalar kernel is the reference here; every other kernel must give the same bytes
            // and the same slot counts.
            const TMapCounts want = RunKernel(bits32 ? Row32Scalar : Row24Scalar, map.Table(), reference);
            for (const auto& k : Kernels()) {
                if (!k.available) continue;
                TPixelBuffer b = original;
                const TMapCounts got = RunKernel(bits32 ? k.row32 : k.row24, map.Table(), b);
                EXPECT_EQ(b.Bytes(), reference.Bytes()) << k.name << " width " << width;
                EXPECT_EQ(got.slot, want.slot) << k.name << " width " << width;
            }
        }
    }
}

// A tally gives the same bytes as the portable kernel, and per slot the
// number of rows holding a pixel of its colour: every colour's slot for a
// tally of rows, only the changing colours' for a tally of changes (so
// PixelsChanged() is zero exactly when no byte changed). For maps of many
// colours (hashed and not; chains, where a key is another row's new colour,
// and identity rows), of one, and of none that changes; tallies of changes
// also without their 16-slot hash; rows of every width up to 130 and
// longer, colours in runs and scattered.
TEST(ColourMap, RowTalliesCountTheRowsHoldingEachColour) {
    std::mt19937 rng(1912);
    std::vector<TColor> few;
    for (int i = 0; i < 12; ++i) few.push_back(rng() & 0xFFFFFF);
    int changesHashed = 0;
    for (int round = 0; round < 180; ++round) {
        const TColourMap many = TColourMap::Sequential(ReadPasses(RandomTable(rng, few), TSequence::Change));
        // A map with a single row, turning few[0] into few[1].
        const TColourMap one = TColourMap::OnePass({few[0], few[1]});
        TColorTable stays;
        // Each row maps few[r] to itself, r from 1 to 10, so the map changes no colour.
        for (int r = 1; r <= TColorTable::kRows; ++r) stays.SetSourceColor(r, few[r]), stays.SetTargetColor(r, few[r]);
        const TColourMap none = TColourMap::Sequential(ReadPasses(stays, TSequence::Change));
        // unhashed drops the whole table's hash, changesUnhashed only the hash of its changes
        // part.
        TColourMap::TTable unhashed = many.Table(), changesUnhashed = many.Table();
        unhashed.multiplier = 0;
        changesUnhashed.changes.multiplier = 0;
        // Counts the rounds whose many-colour map got a hash for its changes; the check at the end
        // wants more than 150 of the 180.
        changesHashed += many.Table().changes.multiplier != 0;
        const struct {
            const char* name;
            const TColourMap* map;
            const TColourMap::TTable* table;
        } tables[] = {{"many", &many, &many.Table()},
                      {"unhashed", &many, &unhashed},
                      {"changes unhashed", &many, &changesUnhashed},
                      {"one", &one, &one.Table()},
                      {"none changing", &none, &none.Table()}};
        const bool bits32 = round % 2;
        const int bpp = bits32 ? 4 : 3;
        // Rounds 0 to 130 use their own number as the width, 0 included; rounds 131 to 179 take a
        // width from 131 to 430.
        const int width = round <= 130 ? round : 131 + static_cast<int>(rng() % 300);
        const int height = 4;
        TPixelBuffer original(bits32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, width, height, width * bpp + 5);
        for (auto& byte : original.Bytes()) byte = static_cast<std::uint8_t>(rng());
        for (int y = 0; y < height; ++y) {
            // With density d a pixel is painted when rng() % 4 < d, e.g. d = 1 paints about a
            // quarter of the row; d = 0 leaves the whole row as noise.
            const int density = static_cast<int>(rng() % 4);  // row 0: no key colour at all
            TColor run = few[rng() % few.size()];
            for (int x = 0; x < width && density > 0; ++x) {
                if (rng() % 8 == 0) run = few[rng() % few.size()];
                if (static_cast<int>(rng() % 4) >= density) continue;
                std::uint8_t* p = original.ScanLine(y) + x * bpp;
                p[0] = static_cast<std::uint8_t>(BlueOf(run));
                p[1] = static_cast<std::uint8_t>(GreenOf(run));
                p[2] = static_cast<std::uint8_t>(RedOf(run));
            }
        }
        for (const auto& [tableName, map, table] : tables) {
            TPixelBuffer reference = original;
            TMapCounts rows;
            // The expected tally of rows: the scalar kernel is run on each row alone, and a slot
            // gains one for each row in which it counted anything.
            for (int y = 0; y < height && width > 0; ++y) {
                TMapCounts row;
                (bits32 ? Row32Scalar : Row24Scalar)(*table, reference.ScanLine(y), width, row);
                for (int s = 0; s < TMapCounts::kSlots; ++s) rows.slot[s] += row.slot[s] > 0;
            }
            TMapCounts changes;
            for (int s = 0; s < TMapCounts::kSlots; ++s)
                if (ChangingSlots(*map) & (1u << s)) changes.slot[s] = rows.slot[s];
            for (const auto& [k, tally] : TallyKernels()) {
                if (!k.available) continue;
                TPixelBuffer b = original;
                const TMapCounts got = RunKernel(bits32 ? k.row32 : k.row24, *table, b);
                const std::string where =
                    std::string(k.name) + " " + tableName + " width " + std::to_string(width) + (bits32 ? " 32" : " 24");
                ASSERT_EQ(b.Bytes(), reference.Bytes()) << where;
                ASSERT_EQ(got.slot, (tally == TTally::Rows ? rows : changes).slot) << where;
                // Holds for both tallies: the map reports pixels changed exactly when some pixel's
                // colour bytes changed.
                EXPECT_EQ(map->PixelsChanged(got) > 0, DifferentPixels(original, b) > 0) << where;
            }
        }
    }
    // Most maps of up to ten changing colours have a 16-slot hash.
    EXPECT_GT(changesHashed, 150);
}

// The set named by TINTWRIGHT_KERNELS is one this machine has (read once,
// so only the variable as this test program was started can be checked).
TEST(ColourMap, ChosenSetIsOneTheMachineRuns) {
    // The widest set the machine has, in the order avx512, avx2, portable.
    const TKernelSet widest = HaveAvx512() ? TKernelSet::Avx512 : HaveAvx2() ? TKernelSet::Avx2 : TKernelSet::Portable;
    const char* named = std::getenv("TINTWRIGHT_KERNELS");
    // Unset means the widest set, "portable" forces the portable set, and any other value is only
    // checked to name a set this machine has.
    if (!named) {
        EXPECT_EQ(ChosenSet(), widest);
    } else if (std::string(named) == "portable") {
        EXPECT_EQ(ChosenSet(), TKernelSet::Portable);
    } else {
        EXPECT_TRUE(Have(ChosenSet()));
    }
}

// Every pixel by its original colour through the first row that names it.
TEST(ColourMap, SimultaneousMapsByOriginalColourThroughFirstMatchingRow) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<TColor> few;
        for (int i = 0; i < 5; ++i) few.push_back(rng() & 0xFFFFFF);
        const TPassList passes = ReadPasses(RandomTable(rng, few), TSequence::Change);
        const TColourMap map = TColourMap::Simultaneous(passes);
        const TPixelBuffer original = RandomPicture(rng, few, round % 2);
        TPixelBuffer want = original;
        TRowStatsList expected{};
        const std::size_t bpp = round % 2 ? 4 : 3;
        // As in the sequential reference, replacementPresent is measured on the picture before any
        // row is applied.
        for (int r = 0; r < TColorTable::kRows; ++r)
            expected[r].replacementPresent = CountColour(want, passes[r].replacement) > 0;
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) {
                std::uint8_t* p = want.ScanLine(y) + x * bpp;
                const TColor c = PackColor(p[2], p[1], p[0]);
                // Rows are tried in order on the pixel's original colour; the break means a pixel
                // takes at most one replacement and later rows never see its new colour.
                for (int r = 0; r < TColorTable::kRows; ++r) {
                    if (passes[r].find != c) continue;
                    ++expected[r].matched;
                    if (passes[r].replacement != c) ++expected[r].changed;
                    p[0] = static_cast<std::uint8_t>(BlueOf(passes[r].replacement));
                    p[1] = static_cast<std::uint8_t>(GreenOf(passes[r].replacement));
                    p[2] = static_cast<std::uint8_t>(RedOf(passes[r].replacement));
                    break;
                }
            }
        TPixelBuffer got = original;
        const TMapCounts counts = ApplyColourMap(got, map);
        ASSERT_EQ(got.Bytes(), want.Bytes()) << "round " << round;
        ExpectSameStats(map.RowStats(counts), expected, "round " + std::to_string(round));
    }
}

TEST(ColourMap, SwapDiffersBetweenSequentialAndSimultaneous) {
    const TColor a = PackColor(10, 20, 30), b = PackColor(40, 50, 60);
    TPassList passes;
    // The other eight rows map (1, 1, 1) to itself, a colour unequal to a and b, so they leave
    // both alone.
    for (auto& p : passes) p = {PackColor(1, 1, 1), PackColor(1, 1, 1)};
    passes[0] = {a, b};
    passes[1] = {b, a};
    const TColourMap sequential = TColourMap::Sequential(passes);
    const TColourMap simultaneous = TColourMap::Simultaneous(passes);
    EXPECT_EQ(sequential.Apply(a), a);  // a -> b by row 1, back to a by row 2
    EXPECT_EQ(sequential.Apply(b), a);
    EXPECT_EQ(simultaneous.Apply(a), b);
    EXPECT_EQ(simultaneous.Apply(b), a);
    EXPECT_EQ(simultaneous.Apply(a | 0xFF000000u), b);  // bits 24..31 play no part
}

TEST(ColourMap, RefusesOtherFormatsBeforeAskingForARow) {
    // A picture that counts every request for a scan line; any count above zero shows a row was
    // asked for.
    struct Refusing : TPixelRows {
        TPixelFormat format;
        int rowsAsked = 0;
        explicit Refusing(TPixelFormat f) : format(f) {}
        TPixelFormat PixelFormat() const override { return format; }
        int Width() const override { return 4; }
        // 24-bit is accepted, so its height is 0 to check that an empty picture is passed over
        // without a row being asked for.
        int Height() const override { return format == TPixelFormat::pf24bit ? 0 : 4; }
        std::uint8_t* ScanLine(int) override {
            ++rowsAsked;
            return nullptr;
        }
    };
    const TColourMap map = TColourMap::Sequential(ReadPasses(TColorTable(), TSequence::Change));
    // Every format except 24-bit and 32-bit; each must be refused with the same message and
    // without a row being asked for.
    for (TPixelFormat f : {TPixelFormat::pfDevice, TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                           TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pfCustom}) {
        Refusing pic(f);
        try {
            ApplyColourMap(pic, map);
            ADD_FAILURE() << "format " << static_cast<int>(f) << " accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Bitmap must be 24-bit or 32-bit format!");
        }
        EXPECT_EQ(pic.rowsAsked, 0);
    }
    Refusing empty(TPixelFormat::pf24bit);  // height 0
    ApplyColourMap(empty, map);
    EXPECT_EQ(empty.rowsAsked, 0);
}

TEST(ColourMap, ReadPassesRaisesTheFirstConversionErrorInRowOrder) {
    // Two bad cells, row 4's target blue and row 6's empty source red; for both sequences only row
    // 4's error is raised, as it comes first in row order.
    TColorTable table;
    table.SetText(TColorTable::CellNumber(4, TSide::Target, TChannel::Blue), "12a");
    table.SetText(TColorTable::CellNumber(6, TSide::Source, TChannel::Red), "");
    for (TSequence s : {TSequence::Change, TSequence::Restore}) {
        try {
            ReadPasses(table, s);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
        }
    }
    // With the default table a restoring pass 1 looks for row 1's target, (230, 52, 52), and turns
    // it into (2, 0, 0).
    const TPassList restore = ReadPasses(TColorTable(), TSequence::Restore);
    EXPECT_EQ(restore[0].find, PackColor(230, 52, 52));  // row 1's target
    EXPECT_EQ(restore[0].replacement, PackColor(2, 0, 0));
}

TEST(ColourMap, TableRemarksNameDuplicatesAndChains) {
    const TColor a = 0x0000AA, b = 0x00BB00, c = 0xCC0000, d = 0xDD00DD, w = 0xFFFFFF;
    struct Case {
        const char* name;
        std::vector<TColourPass> rows;  // the rest are white -> white
        bool followChains;
        std::vector<std::pair<int, int>> duplicateOf;  // (row, earlier row)
        std::vector<std::pair<int, int>> chainTo;      // (row, later row); chainFrom the other way
        // How many rows ran; rows past it take no part in any remark.
        int rowsRun = TColorTable::kRows;
    };
    // E.g. "duplicate source": row 3 looks for a, as row 1 did earlier, so it duplicates row 1;
    // row 2 turns c into a and row 3 is the first later row looking for a, so row 2 chains to row
    // 3.
    const Case cases[] = {
        {"chain forwards", {{a, b}, {b, c}}, true, {}, {{1, 2}}},
        {"not a chain when the later row comes first", {{b, c}, {a, b}}, true, {}, {}},
        {"no chains without sequential passes", {{a, b}, {b, c}}, false, {}, {}},
        {"duplicate source", {{a, b}, {c, a}, {a, c}}, true, {{3, 1}}, {{2, 3}}},
        {"identity row is no chain", {{a, a}, {a, b}}, true, {{2, 1}}, {}},
        {"a later row that keeps the colour is no chain", {{a, b}, {b, b}, {b, c}}, true, {{3, 2}}, {{1, 3}}},
        // Row 2 takes row 1's new colour; row 3, which looks for it too,
        // finds none left and chains with nobody.
        {"only the first later row chains", {{a, b}, {b, c}, {b, d}}, true, {{3, 2}}, {{1, 2}}},
        {"two rows into one", {{a, c}, {b, c}, {c, d}}, true, {}, {{1, 3}, {2, 3}}},
        {"rows that did not run take no part", {{a, b}, {b, c}, {c, d}}, true, {}, {{1, 2}}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TPassList passes;
        // Every unlisted row maps white to white.
        for (auto& p : passes) p = {w, w};
        for (std::size_t i = 0; i < k.rows.size(); ++i) passes[i] = k.rows[i];
        // Rows changed pixels, except row 2 (every row's count is its number
        // of pixels, row 2's none).
        TRowChanges changed{};
        // Row 1 changed 1 pixel, row 2 none, row 3 three, and so on up to row 10 with ten.
        for (int r = 0; r < TColorTable::kRows; ++r) changed[r] = r == 1 ? 0 : static_cast<std::uint64_t>(r + 1);
        const TRowRemarksList table = TableRemarks(passes, k.followChains, k.rowsRun);
        const TRowRemarksList picture = TableRemarks(passes, k.followChains, k.rowsRun, &changed);
        TRowRemarksList want{};
        // The first white row is the one after the listed rows; each later white row that ran
        // duplicates it, e.g. two listed rows make rows 4 to 10 duplicates of row 3, and with
        // rowsRun = 2 there are none.
        for (int r = static_cast<int>(k.rows.size()) + 2; r <= k.rowsRun; ++r)
            want[r - 1].duplicateOf = static_cast<int>(k.rows.size()) + 1;  // the white rows
        for (auto [row, of] : k.duplicateOf) want[row - 1].duplicateOf = of;
        for (auto [row, to] : k.chainTo) {
            want[row - 1].chainTo = to;
            // A row that two rows chain into keeps the first, e.g. in "two rows into one" row 3's
            // chainFrom is 1, not 2.
            if (want[to - 1].chainFrom == 0) want[to - 1].chainFrom = row;
        }
        for (int r = 0; r < TColorTable::kRows; ++r) {
            for (const TRowRemarksList* got : {&table, &picture}) {
                EXPECT_EQ((*got)[r].duplicateOf, want[r].duplicateOf) << " row " << r + 1;
                EXPECT_EQ((*got)[r].chainTo, want[r].chainTo) << " row " << r + 1;
                EXPECT_EQ((*got)[r].chainFrom, want[r].chainFrom) << " row " << r + 1;
            }
            // Without counts a chain is only possible; with them, it took
            // place where its first row changed pixels.
            EXPECT_FALSE(table[r].chainToTaken || table[r].chainFromTaken) << " row " << r + 1;
            // Row 2 (index 1) changed no pixels, so a chain starting at row 2 never took place;
            // e.g. in "chain forwards" row 1 changed one pixel, so row 1's chainTo and row 2's
            // chainFrom are both taken.
            EXPECT_EQ(picture[r].chainToTaken, want[r].chainTo != 0 && r != 1) << " row " << r + 1;
            EXPECT_EQ(picture[r].chainFromTaken, want[r].chainFrom != 0 && want[r].chainFrom != 2) << " row " << r + 1;
        }
    }
}

// A one-pass map counts only its find colour and reports row 1 alone, also
// when the colours are black, which the unused rows' zero colours equal.
TEST(ColourMap, OnePassReportsItsOneRow) {
    const TColor red2 = PackColor(2, 0, 0);
    const struct {
        TColor find, replacement;
        std::uint64_t changed;
    } cases[] = {{0, red2, 2}, {red2, 0, 1}, {0, 0, 0}};
    for (const auto& k : cases) {
        TPixelBuffer b(TPixelFormat::pf24bit, 4, 1, 12);
        b.Bytes() = {0, 0, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9};  // black, red 2, black, grey
        // The find colour carries bits 24 to 31, yet the lookups below use the plain colour, so
        // the map must ignore that top byte.
        const TColourMap map = TColourMap::OnePass({k.find | 0xFF000000u, k.replacement});
        const TMapCounts counts = ApplyColourMap(b, map);
        // Black is in the row twice and red 2 once.
        const std::uint64_t matched = k.find == 0 ? 2 : 1;
        EXPECT_EQ(map.CountOf(counts, k.find), matched);
        EXPECT_EQ(map.CountOf(counts, 0x00999999), 0u);  // not counted
        const TRowStatsList stats = map.RowStats(counts);
        EXPECT_EQ(stats[0].matched, matched);
        EXPECT_EQ(stats[0].changed, k.changed);
        // Rows 2 to 10 must report nothing: no matches, no changes and no replacement present.
        for (int r = 1; r < TColorTable::kRows; ++r)
            EXPECT_TRUE(stats[r].matched == 0 && stats[r].changed == 0 && !stats[r].replacementPresent) << r + 1;
        EXPECT_EQ(map.Apply(k.find), k.replacement);
    }
}
