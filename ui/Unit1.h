#pragma once

#include <QStringList>
#include <QWidget>

#include <array>
#include <string>

#include "core/colour.h"
#include "core/colour_table.h"
#include "platform/dialogs.h"
#include "ui/controls.h"
#include "ui/magnifier.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

// The main window. Every control is a member under its stored name, which
// is also its Qt object name ("Edit37", "Button4"). Families of like
// controls are arrays indexed from 1 with one handler taking the number.
//
// Handlers are defined in the folder of their subsystem (the README's
// developer section maps every control and event to its handler):
//   ui/Unit1.cpp          start-up, status log, one-window mode, cells
//   ui/Unit1_layout.cpp   the controls (places in ui/layout.*) and wiring
//   ui/colour_panel.cpp   the colour table panel and the timer
//   ui/picking.cpp        picking from the views
//   ui/magnifier.cpp      the magnifier
//   images/image_commands.cpp     Button1, 2, 3, 4, 8
//   palette/palette_commands.cpp  Button5, 6, 7
//
// A failure escaping a handler run by a control goes to the application's
// failure box; called directly (from code or a test), handlers throw.
class TForm1 : public QWidget {
public:
    TForm1();
    ~TForm1() override;

    // ---- Controls --------------------------------------------------------
    std::array<TColorEdit*, TColorTable::kCells + 1> Edit{};            // Edit[1..60]
    std::array<TSelectorButton*, TColorTable::kRows + 1> RadioButton{};  // RadioButton[1..10]
    std::array<QPushButton*, TColorTable::kRows + 1> BitBtn{};           // BitBtn[1..10], "->"

    QPushButton* Button1 = nullptr;   // "Загрузить файл"
    QPushButton* Button2 = nullptr;   // "Изменить палитру"
    QPushButton* Button3 = nullptr;   // "Вернуть палитру"
    QPushButton* Button4 = nullptr;   // "Сохранить файл"
    QPushButton* Button5 = nullptr;   // "Сброс палитр"
    QPushButton* Button6 = nullptr;   // "Загрузить палитру"
    QPushButton* Button7 = nullptr;   // "Сохранить палитру"
    QPushButton* Button8 = nullptr;   // "Перезагрузить файл"
    QPushButton* Button9 = nullptr;   // "Обновить палитру"
    QPushButton* Button10 = nullptr;  // "Скрытое обновление", never shown

    QScrollArea* ScrollBox1 = nullptr;
    QScrollArea* ScrollBox2 = nullptr;
    TImageView* Image1 = nullptr;  // the source view
    TImageView* Image2 = nullptr;  // the working view
    TMagnifierPanel* Panel1 = nullptr;
    TMarker* Image3 = nullptr;     // the magnifier's marker, inside Panel1
    QPlainTextEdit* Memo1 = nullptr;  // the status log
    QCheckBox* CheckBox1 = nullptr;   // "Одно окно "
    QLabel* Label1 = nullptr;  // "R"
    QLabel* Label2 = nullptr;  // "G"
    QLabel* Label3 = nullptr;  // "Изначальные цвета:"
    QLabel* Label4 = nullptr;  // "Изменённые цвета:"
    QLabel* Label5 = nullptr;  // "B"
    QLabel* Label6 = nullptr;  // "R"
    QLabel* Label7 = nullptr;  // "G"
    QLabel* Label8 = nullptr;  // "B"
    QTimer* Timer1 = nullptr;         // 300 ms, runs from creation to exit

    TOpenDialog OpenDialog1{this};
    TSaveDialog SaveDialog1{this};
    TColorDialog ColorDialog1{this};

    TMagnifierGeometry MagnifierGeometry;

    // ---- Start-up, status log, one-window mode (Unit1.cpp) -----------------
    // Runs once, after the controls exist and before the window is shown.
    void FormCreate();
    // Inserts "<local time><message>" as the top line of Memo1. Messages
    // start with a space.
    void AddStatusLine(const QString& message);
    // Memo1's lines, newest first.
    QStringList StatusLines() const;
    void CheckBox1Click();

    // ---- The colour table (Unit1.cpp) -------------------------------------
    // The one colour table; cell n is the text of Edit[n]. Read it here;
    // write through the setters below so the fields show every change.
    const TColorTable& Table() const { return table_; }
    void SetCellText(int n, const std::string& text);
    // Each setter that changes a row's text clears that row's result tip.
    void SetSourceColor(int row, TColor c);
    void SetTargetColor(int row, TColor c);
    // The row selectors' tool tips tell what the last change or restore
    // did to each row (images/image_commands.cpp); they are cleared as
    // soon as they stop being true: a row's when one of its texts changes,
    // all when another picture is opened or the picture reloaded.
    void ClearRowResult(int row);
    void ClearRowResults();

    // ---- Colour table panel and timer (colour_panel.cpp) --------------------
    // `key` is the typed character; the handler leaves it or sets it to 0.
    void EditKeyPress(int n, char16_t& key);
    void RadioButtonMouseDown(int n);
    void BitBtnClick(int n);
    // The swatch refresh: source rows 1..10, then target rows 1..10, each
    // field's background from its row's colour read afresh. Stops with
    // EConvertError at the first text that is not a number; the fields
    // before it keep their new colours.
    void Button10Click();
    // The halves of the swatch refresh, in the same order.
    void RefreshSourceSwatches();
    void RefreshTargetSwatches();
    void Button9Click();
    void Timer1Timer();

    // ---- Picking and the magnifier (picking.cpp, magnifier.cpp) ------------
    void ComputeMagnifierGeometry();  // magnifier.cpp
    void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Image2MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Image1MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void Image2MouseMove(Qt::KeyboardModifiers shift, int x, int y);

    // ---- Picture commands (images/image_commands.cpp) -----------------------
    void Button1Click();  // open picture
    void Button2Click();  // change palette
    void Button3Click();  // restore palette
    void Button4Click();  // save picture
    void Button8Click();  // reload

    // ---- Palette commands (palette/palette_commands.cpp) --------------------
    void Button5Click();  // reset
    void Button6Click();  // load
    void Button7Click();  // save

private:
    void CreateControls();  // Unit1_layout.cpp
    void ConnectHandlers();  // Unit1_layout.cpp
    void SetTabOrder();      // Unit1_layout.cpp
    void StoreFieldText(int n);  // a field's edited text into its cell
    void SetRowColor(int row, TSide side, TColor c);
    void MarkFailingField(const char* message);  // colour_panel.cpp
    void ClearFieldMarks();                      // colour_panel.cpp

    TColorTable table_;
    bool settingCell_ = false;  // SetCellText is showing a cell in its field
};
