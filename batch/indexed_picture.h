#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch/index_counts.h"
#include "batch/picture_input.h"
#include "batch/recolour_picture.h"

// Recolours an Indexed picture (1, 4 or 8 bits; uncompressed, RLE8 or
// RLE4) through its colour table: each entry a pixel can name is passed
// through the map, and only the entries whose colour changes are written.
// The map is a function of colour, so every pixel gets exactly the colour
// the passes over its pixels would give it. Every other byte of the file
// (header, the fourth byte of each entry, pixel data, gaps, data after the
// rows) is copied as it stands, by the kernel where it can.
//
// With options.countsWanted the pixels are counted per entry in one read
// of the indices; pixels whose index names no entry are left as they are
// and counted in outcome.pastTable. Without, the pixel data is never read
// by this process.
void RecolourIndexed(const TPictureFile& input, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit);

// The near misses of the rows of options.nearMissRows that found nothing,
// from the colours of a table's entries and their pixels.
TNearMissList TableNearMisses(const TColourMap& map, const TRecolourOptions& options, const std::vector<TColor>& colours,
                              const TIndexCounts& counts, const TMapCounts& mapCounts);

// Runs `copy` (the kernel's copy of the bytes a result keeps) on a thread
// of its own while `count` (a read of the pixels) runs on this one: the two
// read the same cached pages, so the count costs little more time than the
// copy alone. One after the other where no thread is to be had; either may
// be empty. Rethrows a failure of the count, else of the copy.
void CopyWhileCounting(const std::function<void()>& copy, const std::function<void()>& count);
