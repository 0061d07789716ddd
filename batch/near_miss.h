#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/colour_map.h"

// The commonest reason a row changes nothing is a colour a few units off
// (anti-aliasing, a rounded value typed in): for such a row, the colour
// nearest to the row's colour among those the row's pass met, and how many
// pixels have it.
struct TNearMiss {
    bool found = false;  // false: the row was not searched, or met no pixel
    TColor colour = 0;
    std::uint64_t pixels = 0;
    int difference = 0;  // the largest of the three channel differences
};
using TNearMissList = std::array<TNearMiss, TColorTable::kRows>;

// The largest of the three channel differences of two colours.
int ChannelDifference(TColor a, TColor b);

// For every row whose bit is set in `rows` (bit 0: row 1), the colour with
// the smallest largest-channel difference to the row's colour, of two such
// the one with more pixels (then the lower colour value). The colours
// looked at are those the row's pass meets: with `sequential` each pixel
// as the earlier rows left it, otherwise each pixel that no earlier row
// takes. Fed the picture's original colours with their pixel counts, each
// colour once or in parts; a colour far from every row's colour may be left
// out.
class TNearMissSearch {
public:
    TNearMissSearch(const TPassList& passes, bool sequential, std::uint16_t rows);
    void Add(TColor original, std::uint64_t n);
    TNearMissList Results() const;

private:
    struct TRow {
        int row = 0;
        TColor find = 0;
        int best = 256;
        std::unordered_map<TColor, std::uint64_t> counts;  // colours at `best`
    };
    TPassList passes_;
    bool sequential_;
    std::vector<TRow> rows_;
};

// Gathers, in the one read that recolours a picture, the colours a
// TNearMissSearch needs, without counting every colour: per row, only the
// colours at the smallest difference met so far. A pixel passes through
// three small tables (one per channel) that tell which rows it may be near,
// so most pixels cost three look-ups. The colours of the passes themselves
// are left to the map's counts, which hold them exactly.
class TNearMissGatherer {
public:
    TNearMissGatherer(const TColourMap& map, std::uint16_t rows);
    // The rows still gathered for: those of `rows` alone from now on (a
    // row that has found its colour needs no search).
    void Narrow(std::uint16_t rows);
    bool Active() const { return tracked_ != 0; }
    // `width` pixels `step` bytes apart, red, green and blue at byte
    // offsets `red`, `green`, `blue` of each.
    void Pixels(const std::uint8_t* p, std::int64_t width, int step, int red, int green, int blue);
    void Pixel(TColor c) {
        if (red_[RedOf(c)] & green_[GreenOf(c)] & blue_[BlueOf(c)]) Hit(c);
    }
    // The search of the rows of `rows` whose pass matched no pixel (by
    // `counts`, the map's counts of the whole picture).
    TNearMissList Results(const TColourMap& map, bool sequential, const TMapCounts& counts, std::uint16_t rows);

private:
    void Hit(TColor c) {
        if (c == last_) {
            ++repeat_;
            return;
        }
        Flush();
        last_ = c;
        repeat_ = 1;
    }
    void Flush();
    void Rebuild();

    std::vector<TColor> keys_;  // colours the map counts
    TPassList passes_;
    std::uint16_t tracked_;
    std::array<int, TColorTable::kRows> best_;
    std::array<std::unordered_map<TColor, std::uint64_t>, TColorTable::kRows> near_;
    std::uint16_t red_[256], green_[256], blue_[256];
    TColor last_ = 0xFFFFFFFFu;  // no colour
    std::uint64_t repeat_ = 0;
};
