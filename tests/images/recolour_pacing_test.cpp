/*
 * Checks the order of calls a pair step makes after a row's pass: StepCalls gives a TPairPacing
 * hooks that only log their calls, runs the step made for one command kind and row, and returns
 * the log for comparison.
 */
#include "images/recolour_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> StepCalls(TRecolourKind kind, int row) {
    std::vector<std::string> calls;
    TPairPacing pacing;
    pacing.pause = [&](int ms) { calls.push_back("pause " + std::to_string(ms)); };
    pacing.processMessages = [&] { calls.push_back("messages"); };
    pacing.repaint = [&] { calls.push_back("repaint"); };
    // The step is built and run at once, so the hooks' reference capture of calls stays valid.
    MakePairStep(kind, pacing)(row);
    return calls;
}

TEST(PairStep, PausesHandlesMessagesAndRepaintsInTheCommandsOrder) {
    using V = std::vector<std::string>;
    for (TRecolourKind kind : {TRecolourKind::Change, TRecolourKind::Restore}) {
        const char* name = kind == TRecolourKind::Change ? "change" : "restore";
        // Rows 1 to 9 have a further pass after them, so every such step pauses 100 ms first.
        for (int row = 1; row <= 9; ++row)
            EXPECT_EQ(StepCalls(kind, row), (V{"pause 100", "messages", "repaint"})) << name << ", row " << row;
    }
    // After the last pass there is no pause; only the change lets pending
    // messages through.
    EXPECT_EQ(StepCalls(TRecolourKind::Change, 10), (V{"repaint", "messages"}));
    EXPECT_EQ(StepCalls(TRecolourKind::Restore, 10), (V{"repaint"}));
}

}  // namespace
