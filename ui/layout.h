#pragma once

// The window's stored layout: the one place its numbers are written. The
// window is built from it (ui/Unit1_layout.cpp), one-window mode and the
// marker take their places from it, and the layout tests check the real
// controls against it.

#include <string>
#include <string_view>
#include <vector>

#include "core/colour_table.h"

// The window: client area size and the place of its frame on the screen.
constexpr int kClientWidth = 960;
constexpr int kClientHeight = 519;
constexpr int kFormLeft = 487;
constexpr int kFormTop = 405;

struct TControlPlace {
    std::string name;  // the stored name, also the control's Qt object name
    int left = 0, top = 0, width = 0, height = 0;  // in the parent's client area
    std::string caption{};  // buttons, check box, labels; Memo1's starting text
    bool enabled = true;
    bool visible = true;
};

// The colour table grid: row n (1..kRows) has its fields at top
// kGridTop + kRowPitch x (n - 1); field Edit<n> is in column (n - 1) / kRows.
constexpr int kGridTop = 41;
constexpr int kRowPitch = 24;
constexpr int kFieldHeight = 21;
constexpr int kGridColumns = TColorTable::kCells / TColorTable::kRows;

TControlPlace EditPlace(int n);         // Edit1..Edit60
TControlPlace RadioButtonPlace(int n);  // RadioButton1..RadioButton10, "Цвет n"
TControlPlace BitBtnPlace(int n);       // BitBtn1..BitBtn10, "->"

// Every control with a place, the grid included. Controls inside another
// (Image1, Image2 in their scroll boxes, Image3 in Panel1) are placed in
// their parent's client area.
const std::vector<TControlPlace>& StoredLayout();

// The entry of the control named `name`; throws std::out_of_range when the
// layout has none.
const TControlPlace& StoredPlace(std::string_view name);
