#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// Reads the picture file once more and, for every row whose bit is set in
// `rows` (bit 0: row 1), finds the colour with the smallest largest-channel
// difference to the row's colour, of two such the one with more pixels
// (then the lower colour value). The colours looked at are those the row's
// pass meets: with `sequential` each pixel as the earlier rows left it,
// otherwise each pixel that no earlier row takes. Throws Exception naming
// the file when it cannot be read.
TNearMissList FindNearMisses(const std::string& file, const TPassList& passes, bool sequential, std::uint16_t rows);
