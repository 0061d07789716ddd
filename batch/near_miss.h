#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "batch/near_filter.h"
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
    // Per row (0-based) searched, the positions in `colours` of those its
    // pass meets at the smallest difference of all it meets: fed these
    // colours, a row's result is one of its nearest, provided any of them
    // has a pixel; otherwise it may lie farther.
    std::array<std::vector<std::size_t>, TColorTable::kRows> Nearest(std::span<const TColor> colours) const;

private:
    struct TRow {
        int row = 0;
        TColor find = 0;
        int best = 256;
        std::unordered_map<TColor, std::uint64_t> counts;  // colours at `best`
    };
    // Whether the row's pass meets a pixel of colour `c` (24 bits), and if
    // so, as what colour (in `c`).
    bool Meets(const TRow& row, TColor& c) const;
    TPassList passes_;
    bool sequential_;
    std::vector<TRow> rows_;
};

// Gathers, in the one read that recolours a picture, the colours a
// TNearMissSearch needs, without counting every colour: per row, only the
// colours at the smallest difference met so far. Rows of whole colour bytes
// pass through the vector kernels of near_filter.h, one box of colours per
// row; single pixels through three small tables (one per channel) that
// tell which rows they may be near. The colours of the passes themselves
// are left to the map's counts, which hold them exactly.
class TNearMissGatherer {
public:
    // `sequential`: as TNearMissSearch.
    TNearMissGatherer(const TColourMap& map, std::uint16_t rows, bool sequential);
    // The rows still gathered for: those of `rows` alone from now on (a
    // row that has found its colour needs no search).
    void Narrow(std::uint16_t rows);
    // The colours the map counts, which `counts` (the map's counts so far)
    // shows present: a row's search need look no further than the nearest
    // of them its pass meets, and their pixels need no gathering.
    void KeysMet(const TColourMap& map, const TMapCounts& counts);
    bool Active() const { return tracked_ != 0; }
    // `width` pixels `step` bytes apart, red, green and blue at byte
    // offsets `red`, `green`, `blue` of each.
    void Pixels(const std::uint8_t* p, std::int64_t width, int step, int red, int green, int blue);
    // n pixels of colour c.
    void Pixel(TColor c, std::uint64_t n = 1) {
        if (red_[RedOf(c)] & green_[GreenOf(c)] & blue_[BlueOf(c)]) Met(c, n);
    }
    // The tables themselves, for filters of other pixel forms: per channel
    // (0 red, 1 green, 2 blue) and value 0..255, the rows a pixel with that
    // value may be near. They change only when Version() does.
    const std::uint16_t* Rows(int channel) const { return channel == 0 ? red_ : channel == 1 ? green_ : blue_; }
    std::uint32_t Version() const { return version_; }
    // n pixels of colour c that the tables let through (any other colour
    // costs time only).
    void Met(TColor c, std::uint64_t n = 1) {
        if (c == last_) {
            repeat_ += n;
            return;
        }
        Flush();
        last_ = c;
        repeat_ = n;
    }
    // Takes in what `other`, a gatherer of the same map and rows fed other
    // pixels of the same picture, has gathered: the results are then those
    // of one gatherer fed all of them.
    void Absorb(TNearMissGatherer& other);
    // The search of the rows of `rows` whose pass matched no pixel (by
    // `counts`, the map's counts of the whole picture).
    TNearMissList Results(const TColourMap& map, bool sequential, const TMapCounts& counts, std::uint16_t rows);

private:
    void Flush();
    void Rebuild();
    void RefreshBoxes(int step, int red, int green, int blue);

    std::vector<TColor> keys_;  // colours the map counts
    // Per key and row, the colour the row's pass meets a pixel of that
    // original colour as, or kTaken.
    static constexpr TColor kTaken = 0xFFFFFFFFu;
    std::vector<std::array<TColor, TColorTable::kRows>> keyMet_;
    std::uint32_t keysSeen_ = 0;  // keys KeysMet found present
    TPassList passes_;
    std::uint16_t tracked_;
    std::array<int, TColorTable::kRows> best_;
    std::array<std::unordered_map<TColor, std::uint64_t>, TColorTable::kRows> near_;
    std::uint16_t red_[256], green_[256], blue_[256];
    std::uint32_t version_ = 0;
    TColourBoxes boxes_;
    std::uint32_t boxesVersion_ = 0;
    int boxesLayout_ = -1;  // the step and byte offsets they were made for
    std::vector<TColourRun> runs_;
    TColor last_ = 0xFFFFFFFFu;  // no colour
    std::uint64_t repeat_ = 0;
};
