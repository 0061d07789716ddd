#pragma once

#include <array>
#include <string>

#include "core/colour_table.h"
#include "core/recolour.h"
#include "images/recolour_pacing.h"

// What the last change or restore command did to each row, as the row
// selectors' tool tips tell it (UTF-8, lines separated by '\n'): the row's
// colours and the pixels it changed, and a warning when its colour was not
// in the picture, when an earlier row already replaced that colour, or when
// the row forms a chain with another row (a row's new colour replaced again
// by a later row: a warning where pixels went through it, else a note that
// it could). Duplicates and chains are read by TableRemarks, as the batch
// reads them. Rows after a failure are told that the command stopped
// before them. Element 0 is row 1.
using TRowResultTexts = std::array<std::string, TColorTable::kRows>;
TRowResultTexts RowResultTexts(TRecolourKind kind, const TPassCounts& counts);

// A pixel count as the tool tips show it: digits in groups of three,
// separated by a no-break space, from five digits up ("1234", "12 345").
std::string GroupedCount(std::uint64_t n);
