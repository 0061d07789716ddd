// The window's stored layout: every control with its place, size, caption
// and starting state, the tab order, and the wiring of events to handlers.

#include <QCheckBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "ui/Unit1.h"

namespace {

// ---- The placement table ---------------------------------------------------

constexpr int kClientWidth = 960;
constexpr int kClientHeight = 519;
constexpr int kFormLeft = 487;
constexpr int kFormTop = 405;
// The stored layout's font is an 8 pt (11 px) sans serif, and 13 px for
// the R G B headings. DejaVu Sans is wider and taller than that font at the
// same pixel size; one pixel less gives the same text heights and lets
// three digits fit a 25-pixel field.
constexpr int kFontPixels = 10;
constexpr int kBoldLabelPixels = 12;
constexpr int kTimerInterval = 300;   // ms
constexpr TColor kMemoBackground = PackColor(0, 0, 255);

struct TControlPlace {
    const char* name;
    int left, top, width, height;
    const char* caption = "";
    bool enabled = true;
    bool visible = true;
};

struct TButtonPlace {
    QPushButton* TForm1::*member;
    TControlPlace place;
};

const TButtonPlace kButtons[] = {
    // The command row; the four picture buttons start disabled.
    {&TForm1::Button1, {"Button1", 8, 487, 113, 25, "Загрузить файл"}},
    {&TForm1::Button2, {"Button2", 120, 487, 121, 25, "Изменить палитру", false}},
    {&TForm1::Button3, {"Button3", 240, 487, 113, 25, "Вернуть палитру", false}},
    {&TForm1::Button4, {"Button4", 352, 487, 113, 25, "Сохранить файл", false}},
    {&TForm1::Button8, {"Button8", 464, 487, 129, 25, "Перезагрузить файл", false}},
    // Under the colour table.
    {&TForm1::Button6, {"Button6", 688, 288, 137, 25, "Загрузить палитру"}},
    {&TForm1::Button7, {"Button7", 824, 288, 129, 25, "Сохранить палитру"}},
    {&TForm1::Button9, {"Button9", 688, 312, 137, 25, "Обновить палитру"}},
    {&TForm1::Button5, {"Button5", 824, 312, 129, 25, "Сброс палитр"}},
    // Clicked from code only; its place would lie over Panel1.
    {&TForm1::Button10, {"Button10", 704, 352, 121, 25, "Скрытое обновление", true, false}},
};

constexpr TControlPlace kScrollBox1 = {"ScrollBox1", 4, 3, 681, 241};
constexpr TControlPlace kImage1 = {"Image1", 2, 3, 672, 232};
constexpr TControlPlace kScrollBox2 = {"ScrollBox2", 4, 244, 681, 241};
constexpr TControlPlace kImage2 = {"Image2", 2, 3, 672, 232};
constexpr TControlPlace kCheckBox1 = {"CheckBox1", 600, 491, 81, 17, "Одно окно "};
constexpr TControlPlace kPanel1 = {"Panel1", 692, 344, 257, 129};
constexpr TControlPlace kImage3 = {"Image3", 128, 64, 8, 8};
constexpr TControlPlace kMemo1 = {"Memo1", 688, 480, 265, 33, "Memo1"};

// The grid: row n at top 41 + 24 (n - 1); columns source R G B, then
// target R G B.
constexpr int kGridTop = 41;
constexpr int kRowPitch = 24;
constexpr int kFieldHeight = 21;
constexpr struct {
    int left, width;
} kGridColumns[6] = {{752, 25}, {779, 30}, {811, 30}, {864, 25}, {891, 30}, {923, 30}};

const char* const kEditNames[61] = {
    "",       "Edit1",  "Edit2",  "Edit3",  "Edit4",  "Edit5",  "Edit6",  "Edit7",  "Edit8",  "Edit9",  "Edit10",
    "Edit11", "Edit12", "Edit13", "Edit14", "Edit15", "Edit16", "Edit17", "Edit18", "Edit19", "Edit20", "Edit21",
    "Edit22", "Edit23", "Edit24", "Edit25", "Edit26", "Edit27", "Edit28", "Edit29", "Edit30", "Edit31", "Edit32",
    "Edit33", "Edit34", "Edit35", "Edit36", "Edit37", "Edit38", "Edit39", "Edit40", "Edit41", "Edit42", "Edit43",
    "Edit44", "Edit45", "Edit46", "Edit47", "Edit48", "Edit49", "Edit50", "Edit51", "Edit52", "Edit53", "Edit54",
    "Edit55", "Edit56", "Edit57", "Edit58", "Edit59", "Edit60"};
const char* const kRadioNames[11] = {"",             "RadioButton1", "RadioButton2", "RadioButton3",
                                     "RadioButton4", "RadioButton5", "RadioButton6", "RadioButton7",
                                     "RadioButton8", "RadioButton9", "RadioButton10"};
const char* const kRadioCaptions[11] = {"",       "Цвет 1", "Цвет 2", "Цвет 3", "Цвет 4", "Цвет 5",
                                        "Цвет 6", "Цвет 7", "Цвет 8", "Цвет 9", "Цвет 10"};
const char* const kBitBtnNames[11] = {"",        "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5",
                                      "BitBtn6", "BitBtn7", "BitBtn8", "BitBtn9", "BitBtn10"};

TControlPlace EditPlace(int n) {
    const int column = (n - 1) / 10;
    const int row = (n - 1) % 10 + 1;
    return {kEditNames[n], kGridColumns[column].left, kGridTop + kRowPitch * (row - 1), kGridColumns[column].width,
            kFieldHeight};
}

TControlPlace RadioButtonPlace(int n) {
    return {kRadioNames[n], 688, 43 + kRowPitch * (n - 1), 65, 17, kRadioCaptions[n]};
}

TControlPlace BitBtnPlace(int n) { return {kBitBtnNames[n], 844, kGridTop + kRowPitch * (n - 1), 17, 17, "->"}; }

struct TLabelPlace {
    int number;
    TControlPlace place;
    bool bold;
    std::optional<TColor> color;
};

const TLabelPlace kLabels[] = {
    {3, {"Label3", 738, 8, 104, 13, "Изначальные цвета:"}, false, std::nullopt},
    {4, {"Label4", 854, 8, 101, 13, "Изменённые цвета:"}, false, std::nullopt},
    {1, {"Label1", 759, 22, 12, 16, "R"}, true, PackColor(255, 0, 0)},
    {2, {"Label2", 789, 22, 12, 16, "G"}, true, PackColor(0, 128, 0)},
    {5, {"Label5", 820, 22, 11, 16, "B"}, true, PackColor(0, 0, 128)},
    {6, {"Label6", 869, 22, 12, 16, "R"}, true, PackColor(255, 0, 0)},
    {7, {"Label7", 899, 22, 12, 16, "G"}, true, PackColor(0, 128, 0)},
    {8, {"Label8", 930, 22, 11, 16, "B"}, true, PackColor(0, 0, 128)},
};

// Keyboard focus order. Of the radio buttons only the checked one takes
// focus by Tab.
std::vector<const char*> TabOrder() {
    std::vector<const char*> order = {"Button1", "Button2"};
    for (int n = 1; n <= 8; ++n)
        order.push_back(kRadioNames[n]);
    for (int n = 1; n <= 8; ++n)
        order.push_back(kEditNames[n]);
    order.insert(order.end(), {"Button3", "Button4", kRadioNames[9], kEditNames[9], kRadioNames[10], kEditNames[10]});
    for (int n = 11; n <= 60; ++n)
        order.push_back(kEditNames[n]);
    for (int n = 1; n <= 10; ++n)
        order.push_back(kBitBtnNames[n]);
    order.insert(order.end(), {"Button6", "Button7", "Button8", "Button9", "Memo1", "Panel1", "Button5",
                               "ScrollBox1", "ScrollBox2", "Button10", "CheckBox1"});
    return order;
}

// ---- Building the controls ---------------------------------------------------

// DejaVu Sans has Cyrillic glyphs and is on every machine we run on.
QFont WindowFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void Place(QWidget* control, const TControlPlace& place) {
    control->setObjectName(QString::fromUtf8(place.name));
    control->setGeometry(place.left, place.top, place.width, place.height);
}

QPushButton* MakeButton(QWidget* parent, const TControlPlace& place) {
    auto* button = new QPushButton(QString::fromUtf8(place.caption), parent);
    Place(button, place);
    // Enter and Escape trigger nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QScrollArea* MakeScrollBox(QWidget* parent, const TControlPlace& place, TImageView*& view,
                           const TControlPlace& viewPlace) {
    auto* box = new QScrollArea(parent);
    Place(box, place);
    box->setWidgetResizable(false);
    // Like the stored scroll boxes, no tab stop of its own.
    box->setFocusPolicy(Qt::NoFocus);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->viewport()->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget;
    content->setBackgroundRole(QPalette::Window);
    view = new TImageView(content);
    Place(view, viewPlace);
    content->resize(viewPlace.left + viewPlace.width, viewPlace.top + viewPlace.height);
    box->setWidget(content);
    return box;
}

// A caption a little wider than its label in our font is drawn with its
// letters slightly closer, so the label keeps its stored size.
void FitCaption(QLabel* label) {
    const int excess = label->fontMetrics().horizontalAdvance(label->text()) - label->width();
    const auto letters = label->text().size();
    if (excess <= 0 || letters < 2)
        return;
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -static_cast<qreal>(excess) / static_cast<qreal>(letters - 1));
    label->setFont(font);
}

void SetTextColor(QWidget* control, QPalette::ColorRole role, TColor c) {
    QPalette p = control->palette();
    p.setColor(role, ToQColor(c));
    control->setPalette(p);
}

}  // namespace

void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tintwright"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/tintwright-32.png")));
    // Dialog frame: title bar, system menu and close box; no minimise or
    // maximise box; not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    move(kFormLeft, kFormTop);
    setFont(WindowFont(kFontPixels, false));
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    for (const TButtonPlace& entry : kButtons) {
        QPushButton* button = MakeButton(this, entry.place);
        button->setEnabled(entry.place.enabled);
        if (!entry.place.visible)
            button->hide();
        this->*entry.member = button;
    }

    ScrollBox1 = MakeScrollBox(this, kScrollBox1, Image1, kImage1);
    ScrollBox2 = MakeScrollBox(this, kScrollBox2, Image2, kImage2);

    CheckBox1 = new QCheckBox(QString::fromUtf8(kCheckBox1.caption), this);
    Place(CheckBox1, kCheckBox1);

    for (int n = 1; n <= 60; ++n) {
        auto* edit = new TColorEdit(this, SysColor(TSysColor::Window), SysColor(TSysColor::WindowText));
        Place(edit, EditPlace(n));
        edit->setText(QString::fromStdString(table_.Text(n)));
        Edit[n] = edit;
    }
    for (int n = 1; n <= 10; ++n) {
        auto* selector = new TSelectorButton(QString::fromUtf8(RadioButtonPlace(n).caption), this);
        Place(selector, RadioButtonPlace(n));
        selector->setChecked(n == 1);
        RadioButton[n] = selector;
        BitBtn[n] = MakeButton(this, BitBtnPlace(n));
    }

    QLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6, &Label7, &Label8};
    for (const TLabelPlace& entry : kLabels) {
        auto* label = new QLabel(QString::fromUtf8(entry.place.caption), this);
        Place(label, entry.place);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (entry.bold)
            label->setFont(WindowFont(kBoldLabelPixels, true));
        if (entry.color)
            SetTextColor(label, QPalette::WindowText, *entry.color);
        FitCaption(label);
        *labels[entry.number - 1] = label;
    }

    Panel1 = new TMagnifierPanel(this);
    Place(Panel1, kPanel1);
    Image3 = new TMarker(Panel1);
    Place(Image3, kImage3);

    Memo1 = new QPlainTextEdit(QString::fromUtf8(kMemo1.caption), this);
    Place(Memo1, kMemo1);
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(WindowFont(kFontPixels, true));
    {
        QPalette p = Memo1->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, QPalette::Base, ToQColor(kMemoBackground));
            p.setColor(group, QPalette::Text, ToQColor(SysColor(TSysColor::Window)));
        }
        Memo1->setPalette(p);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerInterval);
}

void TForm1::ConnectHandlers() {
    // Every event runs its handler through RunGuarded: a failure ends the
    // handler and shows the failure box.
    auto on = [this](QPushButton* button, void (TForm1::*handler)()) {
        QObject::connect(button, &QPushButton::clicked, this, [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
    };
    on(Button1, &TForm1::Button1Click);
    on(Button2, &TForm1::Button2Click);
    on(Button3, &TForm1::Button3Click);
    on(Button4, &TForm1::Button4Click);
    on(Button5, &TForm1::Button5Click);
    on(Button6, &TForm1::Button6Click);
    on(Button7, &TForm1::Button7Click);
    on(Button8, &TForm1::Button8Click);
    on(Button9, &TForm1::Button9Click);
    on(Button10, &TForm1::Button10Click);

    for (int n = 1; n <= 60; ++n) {
        Edit[n]->OnKeyPress = [this, n](char16_t& key) { RunGuarded([&] { EditKeyPress(n, key); }); };
        QObject::connect(Edit[n], &QLineEdit::textChanged, this, [this, n] { StoreFieldText(n); });
    }
    for (int n = 1; n <= 10; ++n) {
        RadioButton[n]->OnMouseDown = [this, n] { RunGuarded([&] { RadioButtonMouseDown(n); }); };
        // Only the checked selector is a tab stop.
        QObject::connect(RadioButton[n], &QRadioButton::toggled, this, [this, n](bool checked) {
            RadioButton[n]->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
        RadioButton[n]->setFocusPolicy(RadioButton[n]->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        QObject::connect(BitBtn[n], &QPushButton::clicked, this, [this, n] { RunGuarded([&] { BitBtnClick(n); }); });
    }

    QObject::connect(CheckBox1, &QCheckBox::toggled, this, [this] { RunGuarded([&] { CheckBox1Click(); }); });
    QObject::connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([&] { Timer1Timer(); }); });

    QObject::connect(Image1, &TImageView::MouseDown, this,
                     [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                         RunGuarded([&] { Image1MouseDown(b, s, x, y); });
                     });
    QObject::connect(Image2, &TImageView::MouseDown, this,
                     [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                         RunGuarded([&] { Image2MouseDown(b, s, x, y); });
                     });
    QObject::connect(Image1, &TImageView::MouseMove, this, [this](Qt::KeyboardModifiers s, int x, int y) {
        RunGuarded([&] { Image1MouseMove(s, x, y); });
    });
    QObject::connect(Image2, &TImageView::MouseMove, this, [this](Qt::KeyboardModifiers s, int x, int y) {
        RunGuarded([&] { Image2MouseMove(s, x, y); });
    });
}

void TForm1::SetTabOrder() {
    QWidget* previous = nullptr;
    for (const char* name : TabOrder()) {
        QWidget* control = findChild<QWidget*>(QString::fromUtf8(name));
        if (control == nullptr)
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}
