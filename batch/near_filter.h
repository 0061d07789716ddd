#pragma once

#include <cstdint>
#include <vector>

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
};

// Kernels: append to `inside` the place (0..width-1, in order) of every
// pixel of the row that lies within a box. Exposed so the tests can check
// each against the portable one.
namespace near_filter_detail {
using TBoxKernel = void (*)(const TColourBoxes&, const std::uint8_t*, std::int64_t, std::vector<std::uint32_t>&);
void InsidePortable(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, std::vector<std::uint32_t>& inside);
void InsideAvx2(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, std::vector<std::uint32_t>& inside);
void InsideAvx512(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, std::vector<std::uint32_t>& inside);
bool HaveAvx2();
bool HaveAvx512();  // F and BW
}  // namespace near_filter_detail

// The kernel for this machine, chosen once.
near_filter_detail::TBoxKernel ChosenBoxKernel();
