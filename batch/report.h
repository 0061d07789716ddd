#pragma once

#include <string>
#include <vector>

#include "core/colour_map.h"

// What a run knows before it touches a picture.
struct TRunInfo {
    std::string palette;
    bool restore = false;
    bool simultaneous = false;
    TPassList passes{};
    TRowRemarksList remarks{};
};

// The outcome of one picture.
struct TPictureResult {
    std::string input;
    std::string output;
    bool ok = false;
    std::string error;  // when !ok: the full message, naming the file
    int width = 0;
    int height = 0;
    int bits = 0;
    std::uint64_t pixelsChanged = 0;  // final colour differs from the original
    TRowStatsList stats{};
};

// Warnings about the palette itself (duplicates, chains), one line each.
std::string TextTableWarnings(const TRunInfo& run);
// A summary line for a picture that was written, then a line for every row
// that changed pixels or deserves a warning.
std::string TextPictureReport(const TRunInfo& run, const TPictureResult& picture);
// The whole run as one JSON document.
std::string JsonReport(const TRunInfo& run, const std::vector<TPictureResult>& pictures);
