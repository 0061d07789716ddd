#pragma once

#include <functional>

#include "core/recolour.h"

// The change and restore commands run the ten passes of ChangePalette /
// RestorePalette and, after each pass, a pair step that slows the sequence
// down so each pair's effect shows in turn.

enum class TRecolourKind { Change, Restore };

// How long the thread sleeps after each of the passes of rows 1 to 9.
inline constexpr int kPairPauseMs = 100;

// The operations a pair step is made of. In the program: a blocking sleep,
// handling every pending window message, repainting the working view at
// once.
struct TPairPacing {
    std::function<void(int ms)> pause;
    std::function<void()> processMessages;
    std::function<void()> repaint;
};

// The pair step of a command:
//   rows 1 to 9: pause kPairPauseMs, process messages, repaint;
//   row 10:      change: repaint, then process messages (no pause);
//                restore: repaint only.
TPairStep MakePairStep(TRecolourKind kind, TPairPacing pacing);
