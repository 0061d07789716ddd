/*
 * Wraps the three pacing operations into the pair step; the lambda keeps its own copy of them, so
 * it can outlive the `pacing` argument.
 */
#include "images/recolour_pacing.h"

#include <utility>

#include "core/colour_table.h"

TPairStep MakePairStep(TRecolourKind kind, TPairPacing pacing) {
    return [kind, pacing = std::move(pacing)](int row) {
        if (row < TColorTable::kRows) {
            pacing.pause(kPairPauseMs);
            pacing.processMessages();
            pacing.repaint();
            return;
        }
        // The last pass gets no pause.
        pacing.repaint();
        if (kind == TRecolourKind::Change)
            pacing.processMessages();
    };
}
