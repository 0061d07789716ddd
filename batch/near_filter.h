#pragma once

#include <cstdint>
#include <cstddef>

#include "core/colour_map.h"

// Which pixels of a row of whole colour bytes (3 or 4 bytes a pixel) lie
// within some box of colours: per box and pixel byte, the lowest and
// highest value (a byte outside the colour, 0 and 255). A near-miss search
// keeps one box per row it gathers for, the row's colour plus or minus the
// smallest difference met so far.
struct TColourBoxes {
    static constexpr int kMaxBoxes = 10;
    int pixelBytes = 3;
    int count = 0;
    std::uint8_t lo[kMaxBoxes][4] = {};
    std::uint8_t hi[kMaxBoxes][4] = {};
    // A pixel's colour: its bytes read as a little-endian word, masked by
    // colourMask (its colour bytes, whichever they are).
    std::uint32_t colourMask = 0xFFFFFF;
    // Colours left out though inside a box (colours counted otherwise).
    static constexpr int kMaxHoles = 8;
    int holeCount = 0;
    std::uint32_t hole[kMaxHoles] = {};
};

// Pixels of one colour (as TColourBoxes reads it), one after another among
// those a kernel lists.
struct TColourRun {
    std::uint32_t colour = 0;
    std::uint32_t pixels = 0;
    bool operator==(const TColourRun&) const = default;
};

// Kernels: list at `runs` every pixel of the row that lies within a box and
// is no hole, in the row's order, as runs: a pixel of the last run's colour
// adds to it, any other starts a new one; return how many runs there are.
// The list has room for kListRoom(width) runs. Exposed so the tests can
// check each against the portable one.
namespace near_filter_detail {
constexpr std::size_t kListRoom(std::int64_t width) { return static_cast<std::size_t>(width) + 16; }
using TBoxKernel = std::size_t (*)(const TColourBoxes&, const std::uint8_t*, std::int64_t, TColourRun*);
std::size_t InsidePortable(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, TColourRun* runs);
std::size_t InsideAvx2(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, TColourRun* runs);
std::size_t InsideAvx512(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, TColourRun* runs);
// The box kernels need what the row kernels need.
using colour_map_detail::HaveAvx2;
using colour_map_detail::HaveAvx512;
}  // namespace near_filter_detail

// The kernel for this machine, chosen once.
near_filter_detail::TBoxKernel ChosenBoxKernel();
