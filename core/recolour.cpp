/*
 * Recolours a picture in place by colour, either for one colour or as a sequence over the ten rows
 * of a colour table. ReplaceColor builds a one-pass colour map and counts the `find` pixels from
 * what applying it returns. RunPairs calls ReplaceColor once per row, asking for the current
 * picture anew each time. It records that row's counts before the step runs. ChangePalette and
 * RestorePalette differ only in which colour of each row is searched for.
 */
#include "core/recolour.h"

#include "core/colour_map.h"
#include "core/colour_table.h"

TPixelBuffer::TPixelBuffer(TPixelFormat format, int width, int height, std::size_t stride)
    : format_(format), width_(width), height_(height), stride_(stride),
      data_(height > 0 ? stride * static_cast<std::size_t>(height) : 0) {}

std::uint64_t ReplaceColor(TPixelRows& bitmap, TColor find, TColor replacement) {
    // One pass is the one-colour case of the colour map, on its kernels.
    const TColourMap map = TColourMap::OnePass({find, replacement});
    return map.CountOf(ApplyColourMap(bitmap, map), find);
}

namespace {

void RunPairs(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step, bool restore,
              TPassCounts* counts) {
    // Cleared first, so that after a failure the entries past `done` are all zero.
    if (counts) *counts = TPassCounts{};
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        const TColor source = table.SourceColor(row);
        const TColor target = table.TargetColor(row);
        // Only the low 24 bits take part, so the fourth byte of a table colour never keeps a pixel
        // from matching.
        const TColor find = (restore ? target : source) & 0xFFFFFF;
        const TColor replacement = (restore ? source : target) & 0xFFFFFF;
        const std::uint64_t matched = ReplaceColor(bitmap(), find, replacement);
        if (counts) {
            // When find equals replacement, pixels match but none change, so changed is 0.
            counts->row[row - 1] = {find, replacement, matched, find == replacement ? 0 : matched};
            // Set before the step runs, so a step that throws still leaves rows 1..row recorded.
            counts->done = row;
        }
        if (step) step(row);
    }
}

}  // namespace

void ChangePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                   TPassCounts* counts) {
    RunPairs(table, bitmap, step, false, counts);
}

void RestorePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                    TPassCounts* counts) {
    RunPairs(table, bitmap, step, true, counts);
}
