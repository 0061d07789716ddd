/*
 * Builds, on first use, one table of every control's stored name, place, caption and starting
 * enabled and visible states. The fixed controls are listed by hand. The grid's fields, radio
 * buttons and "->" buttons are generated from the column table and the row pitch. StoredPlace
 * looks a control up in that table by name.
 */
#include "ui/layout.h"

#include <stdexcept>

namespace {

struct TColumn {
    int left, width;
};
// Source red, green, blue, then target red, green, blue.
constexpr TColumn kColumns[kGridColumns] = {{752, 25}, {779, 30}, {811, 30}, {864, 25}, {891, 30}, {923, 30}};

constexpr int kRadioButtonLeft = 688;
constexpr int kRadioButtonTop = 43;  // row 1; two below the fields
constexpr int kRadioButtonWidth = 65;
constexpr int kBitBtnLeft = 844;
constexpr int kSmallHeight = 17;  // radio buttons and "->" buttons

// Row 1 sits at `first`; with kGridTop 41, row 3 is at 41 + 24 x 2 = 89.
int RowTop(int row, int first) { return first + kRowPitch * (row - 1); }

std::vector<TControlPlace> BuildLayout() {
    std::vector<TControlPlace> layout = {
        // The picture area.
        {"ScrollBox1", 4, 3, 681, 241},
        {"Image1", 2, 3, 672, 232},
        {"ScrollBox2", 4, 244, 681, 241},
        {"Image2", 2, 3, 672, 232},
        // The command row; the four picture buttons start disabled.
        {"Button1", 8, 487, 113, 25, "Загрузить файл"},
        {"Button2", 120, 487, 121, 25, "Изменить палитру", false},
        {"Button3", 240, 487, 113, 25, "Вернуть палитру", false},
        {"Button4", 352, 487, 113, 25, "Сохранить файл", false},
        {"Button8", 464, 487, 129, 25, "Перезагрузить файл", false},
        {"CheckBox1", 600, 491, 81, 17, "Одно окно "},
        // Headings above the grid.
        {"Label3", 738, 8, 104, 13, "Изначальные цвета:"},
        {"Label4", 854, 8, 101, 13, "Изменённые цвета:"},
        {"Label1", 759, 22, 12, 16, "R"},
        {"Label2", 789, 22, 12, 16, "G"},
        {"Label5", 820, 22, 11, 16, "B"},
        {"Label6", 869, 22, 12, 16, "R"},
        {"Label7", 899, 22, 12, 16, "G"},
        {"Label8", 930, 22, 11, 16, "B"},
        // Under the grid.
        {"Button6", 688, 288, 137, 25, "Загрузить палитру"},
        {"Button7", 824, 288, 129, 25, "Сохранить палитру"},
        {"Button9", 688, 312, 137, 25, "Обновить палитру"},
        {"Button5", 824, 312, 129, 25, "Сброс палитр"},
        // Clicked from code only; its place would lie over Panel1.
        {"Button10", 704, 352, 121, 25, "Скрытое обновление", true, false},
        {"Panel1", 692, 344, 257, 129},
        {"Image3", 128, 64, 8, 8},
        {"Memo1", 688, 480, 265, 33, "Memo1"},
    };
    // The hand-listed controls come first, then Edit1 onward, then each row's radio button
    // followed by its "->" button.
    for (int n = 1; n <= TColorTable::kCells; ++n)
        layout.push_back(EditPlace(n));
    for (int n = 1; n <= TColorTable::kRows; ++n) {
        layout.push_back(RadioButtonPlace(n));
        layout.push_back(BitBtnPlace(n));
    }
    return layout;
}

}  // namespace

TControlPlace EditPlace(int n) {
    // Fields fill a column top to bottom before the next one: with ten rows per column, n = 11
    // gives column 1, row 1, so left 779 and top 41.
    const int column = (n - 1) / TColorTable::kRows;
    const int row = (n - 1) % TColorTable::kRows + 1;
    return {"Edit" + std::to_string(n), kColumns[column].left, RowTop(row, kGridTop), kColumns[column].width,
            kFieldHeight};
}

TControlPlace RadioButtonPlace(int n) {
    return {"RadioButton" + std::to_string(n), kRadioButtonLeft, RowTop(n, kRadioButtonTop), kRadioButtonWidth,
            kSmallHeight, "Цвет " + std::to_string(n)};
}

TControlPlace BitBtnPlace(int n) {
    // The button is square (kSmallHeight by kSmallHeight), on its row's field top, at left 844,
    // between the source blue column (ending at 841) and the target red one (starting at 864).
    return {"BitBtn" + std::to_string(n), kBitBtnLeft, RowTop(n, kGridTop), kSmallHeight, kSmallHeight, "->"};
}

const std::vector<TControlPlace>& StoredLayout() {
    // Built once, on the first call; the returned reference and every entry in it stay valid for
    // the rest of the program.
    static const std::vector<TControlPlace> layout = BuildLayout();
    return layout;
}

const TControlPlace& StoredPlace(std::string_view name) {
    // Linear search in layout order: the first entry with that name is returned.
    for (const TControlPlace& place : StoredLayout())
        if (place.name == name)
            return place;
    throw std::out_of_range("no control " + std::string(name) + " in the stored layout");
}
