#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "colour.h"
#include "colour_table.h"
#include "recolour.h"

// The recolouring engine. Passes folded into one map from a pixel's
// original colour to its final colour, applied to a picture in a single
// sweep that also counts what a report of those passes needs. The window's
// ReplaceColor is the map of one pass; the batch folds the ten passes of a
// change or restore sequence, byte for byte what the ten ReplaceColor
// passes would give.

// One row of a sequence as its pass sees it.
struct TColourPass {
    TColor find = 0;
    TColor replacement = 0;
};
using TPassList = std::array<TColourPass, TColorTable::kRows>;  // row 1 first

enum class TSequence { Change, Restore };

// The ten rows' colours, read row by row (source, then target), so a text
// that is not a number raises the same conversion error ChangePalette or
// RestorePalette would raise first. Change: source -> target; Restore:
// target -> source.
TPassList ReadPasses(const TColorTable& table, TSequence sequence);

// Counts of original pixels per map slot, gathered by ApplyColourMap.
struct TMapCounts {
    static constexpr int kSlots = 32;
    std::array<std::uint64_t, kSlots> slot{};
    TMapCounts& operator+=(const TMapCounts& other) {
        for (int i = 0; i < kSlots; ++i) slot[i] += other.slot[i];
        return *this;
    }
};

// What the passes did, per row.
struct TRowStats {
    // Pixels the row's pass changed (0 when find equals replacement).
    std::uint64_t changed = 0;
    // Pixels of the row's find colour when its pass came.
    std::uint64_t matched = 0;
    // The row's replacement colour occurs in the picture as given.
    bool replacementPresent = false;
};
using TRowStatsList = std::array<TRowStats, TColorTable::kRows>;

class TColourMap {
public:
    // Rows 1..10 one after another: a pixel written by a row is looked at
    // again by every later row (chains are followed forwards).
    static TColourMap Sequential(const TPassList& passes);
    // Every pixel judged once by its original colour: the first row whose
    // find colour matches it decides its final colour, so two rows can swap
    // colours.
    static TColourMap Simultaneous(const TPassList& passes);
    // A single pass. Only its find colour is counted, so RowStats() reports
    // row 1 alone and never a replacement colour as present.
    static TColourMap OnePass(const TColourPass& pass);

    const TPassList& Passes() const { return passes_; }
    // The distinct colours of the passes, finds and replacements: the only
    // colours whose pixels the map changes or counts.
    std::vector<TColor> Colours() const;
    // Final colour of a pixel of colour c (bits 24..31 of c play no part).
    TColor Apply(TColor c) const;
    // Row statistics from the counts of a sweep over the original picture.
    TRowStatsList RowStats(const TMapCounts& counts) const;
    // Rows whose pass has matched a pixel in the counts, row 1 in bit 0.
    std::uint16_t MatchedRows(const TMapCounts& counts) const;
    // Pixels whose final colour differs from their original one (a pixel
    // changed by several rows counts once; one changed back, not at all).
    std::uint64_t PixelsChanged(const TMapCounts& counts) const;
    // Pixels of original colour c in the counts (bits 24..31 of c play no
    // part); 0 for a colour the map does not count.
    std::uint64_t CountOf(const TMapCounts& counts, TColor c) const;
    // Adds `n` pixels of original colour c to the counts, as a sweep over
    // them would (bits 24..31 of c play no part): for pictures whose
    // colours are counted otherwise, such as the entries of a colour table.
    void Count(TColor c, std::uint64_t n, TMapCounts& counts) const;

    // The kernels' view: every colour that matters (each row's find and
    // replacement colour) in its own slot of a 32-entry table, as the
    // little-endian word of its three bytes in pixel memory (B | G<<8 | R<<16).
    // The slot of a word w is (w * multiplier) >> 27 (mod 2^32); multiplier 0
    // means no such hash was found and the kernels search the slots one by one.
    // Empty slots hold 0xFFFFFFFF, which no pixel word equals. A map of a
    // single colour has it in slot onlySlot (otherwise -1), and the kernels
    // take a plain compare instead of the slot lookup.
    //
    // A sweep that only asks whether pixels change (TTally::Changes) looks
    // at fewer colours: those whose final colour differs (at most ten, the
    // rows' find colours), in a 16-entry table with its own multiplier,
    // slot (w * multiplier) >> 28. Each entry names its slot of the 32-entry
    // table, where the sweep's tally goes. Multiplier 0 with a changing
    // colour means no such hash was found: the sweep then takes the 32-entry
    // table and keeps the tallies of the changing colours' slots only.
    struct TChanges {
        static constexpr int kSlots = 16;
        std::uint32_t multiplier = 0;
        std::uint32_t slots = 0;  // bit s: slot s of the 32-entry table holds a changing colour
        alignas(64) std::uint32_t key[kSlots];
        alignas(64) std::uint32_t final[kSlots];
        std::int8_t slotOf[kSlots];  // -1 for an empty entry
    };
    struct TTable {
        std::uint32_t multiplier = 0;
        int onlySlot = -1;
        alignas(64) std::uint32_t key[TMapCounts::kSlots];
        alignas(64) std::uint32_t final[TMapCounts::kSlots];
        TChanges changes;
    };
    const TTable& Table() const { return table_; }

private:
    struct TKey {
        TColor colour = 0;
        TColor final = 0;
        std::uint16_t rowsMatched = 0;  // bit r-1: row r's pass matches this pixel
        int slot = 0;
    };
    static TColourMap Fold(const TPassList& passes, bool sequential);
    void Build();

    TPassList passes_{};
    int rows_ = TColorTable::kRows;  // rows of passes_ in use
    std::array<TKey, 2 * TColorTable::kRows> keys_{};
    int keyCount_ = 0;
    TTable table_{};
};

// The bytes of a pixel the engine works on: 3 or 4; throws the format error
// "Bitmap must be 24-bit or 32-bit format!" for any other format.
int RecolourPixelBytes(TPixelFormat format);

// Applies the map to every pixel of the picture, top row first, and returns
// the counts of the original colours. Same refusals and the same untouched
// bytes as ReplaceColor: the format error before any row is asked for, the
// fourth byte of a 32-bit pixel and the bytes after a row's last pixel never
// written.
TMapCounts ApplyColourMap(TPixelRows& bitmap, const TColourMap& map);

// What a sweep counts: every pixel of each colour, or, where only whether a
// colour occurs matters, the rows that hold it (each slot gets one for a row
// with a pixel of its colour, however many). A tally of rows says which
// colours occur at all, so RowStats()' `changed` and `matched` are zero,
// and PixelsChanged() is, exactly where pixel counts would give zero; it
// spares the kernels most of their counting. A tally of changes is a tally
// of rows for the colours whose final colour differs and zero for every
// other slot: only PixelsChanged() is then zero exactly where pixel counts
// would give zero, and the kernels look at no colour that stays (the row
// kernels of 3- and 4-byte pixels only; the 16-bit kernels take the others).
enum class TTally { Pixels, Rows, Changes };

// One row of `width` pixels of `pixelBytes` (3 or 4) each, counts added to
// `counts`. Rows of one picture may be given to different threads at once.
void ApplyColourMapRow(const TColourMap& map, int pixelBytes, std::uint8_t* row, int width, TMapCounts& counts,
                       TTally tally = TTally::Pixels);

// Remarks about the rows of a table: the one reading of duplicates and
// chains, which the window's tool tips and the batch's reports both tell.
// Rows are numbered from 1; 0 means none.
struct TRowRemarks {
    // The first earlier row with the same find colour: it took the pixels.
    int duplicateOf = 0;
    // Chains, only where rows follow each other: the first later row whose
    // find colour is this row's new colour (chainTo), and the first earlier
    // row whose new colour is this row's find colour and which chains to
    // this row (chainFrom). A row whose two colours are equal changes
    // nothing and is in no chain.
    int chainTo = 0;
    int chainFrom = 0;
    // Whether those chains took place in a picture: the first row of the
    // chain changed pixels, so the second changed them again (no row in
    // between takes that colour, or it would be the second). Always false
    // without the pixel counts: the chain is then only possible.
    bool chainToTaken = false;
    bool chainFromTaken = false;
};
using TRowRemarksList = std::array<TRowRemarks, TColorTable::kRows>;
// The pixels each row changed, row 1 first.
using TRowChanges = std::array<std::uint64_t, TColorTable::kRows>;
// Remarks on rows 1..rows (the rows that ran; the others get none and take
// no part). `changed`, when given, tells which chains took place.
TRowRemarksList TableRemarks(const TPassList& passes, bool followChains, int rows = TColorTable::kRows,
                             const TRowChanges* changed = nullptr);

// Kernels, exposed so tests can check each against the portable one. Every
// kernel reads and writes only the `width` pixels of its row, and of a
// 32-bit pixel only the three colour bytes; the set is chosen once, at run
// time, from what the CPU supports.
namespace colour_map_detail {
using TRowKernel = void (*)(const TColourMap::TTable&, std::uint8_t*, int, TMapCounts&);
void Row24Scalar(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Scalar(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx2(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx2(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx512(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx512(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
// The same, tallying rows (TTally::Rows).
void Row24ScalarRows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32ScalarRows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx2Rows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx2Rows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx512Rows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx512Rows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
// The same, tallying changes (TTally::Changes).
void Row24ScalarChanges(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32ScalarChanges(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx2Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx2Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row24Avx512Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
void Row32Avx512Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts);
bool HaveAvx2();
bool HaveAvx512();  // F, BW and VBMI

enum class TKernelSet { Portable, Avx2, Avx512 };
bool Have(TKernelSet set);
// The set this machine runs, chosen once: the widest it supports, or a
// narrower one named by the environment variable TINTWRIGHT_KERNELS
// ("portable", "avx2" or "avx512"), so a benchmark or a test can run the
// kernels a machine without AVX-512 would. A set the machine lacks, or any
// other value, is ignored. Every vector kernel of the program (the batch's
// too) follows it.
TKernelSet ChosenSet();
// The kernel ApplyColourMapRow uses on this machine.
TRowKernel ChosenKernel(int pixelBytes, TTally tally = TTally::Pixels);
// A set's kernel for 3- or 4-byte pixels. With `counted` false, the same
// kernel leaves the counts of a single-colour map untouched, so a benchmark
// can show what counting costs a pass.
TRowKernel KernelOf(TKernelSet set, int pixelBytes, bool counted = true);
// A set's kernel for a tally.
TRowKernel TallyKernelOf(TKernelSet set, int pixelBytes, TTally tally);
}  // namespace colour_map_detail
