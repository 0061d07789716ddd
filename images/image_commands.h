#pragma once

#include <functional>

class QWidget;

// Seam for tests and benchmarks of the change and restore commands
// (TForm1::Button2Click, Button3Click). Every member may be empty, which
// means the program's own behaviour.
struct TRecolourHooks {
    // The pause after each of the passes of rows 1 to 9. Default: the
    // thread sleeps for `ms` milliseconds.
    std::function<void(int ms)> pause;
    // The immediate repaint of the working view after a pass. Default:
    // view.repaint().
    std::function<void(QWidget& view)> repaint;
    // Called just before each pass with its row (1..10). Default: nothing.
    std::function<void(int row)> passStarting;
};

// Installs `hooks` for all later commands; returns the previous ones.
TRecolourHooks SetRecolourHooks(TRecolourHooks hooks);
