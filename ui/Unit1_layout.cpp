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
#include "ui/layout.h"

namespace {

// ---- Settings beside the placement table (ui/layout.h) -------------------------

// The stored layout's font is an 8 pt (11 px) sans serif, and 13 px for
// the R G B headings. DejaVu Sans is wider and taller than that font at the
// same pixel size; one pixel less gives the same text heights and lets
// three digits fit a 25-pixel field.
constexpr int kFontPixels = 10;
// The R G B headings are stored at 13 px; this is one pixel less, for the same reason as
// kFontPixels.
constexpr int kBoldLabelPixels = 12;
constexpr int kTimerInterval = 300;   // ms
// Pure blue; CreateControls draws the memo's text in the system Window colour on it.
constexpr TColor kMemoBackground = PackColor(0, 0, 255);

// Pairs a pointer to a TForm1 button member with its stored name, so one loop in CreateControls
// can create every button and assign it through this->*member.
struct TButtonEntry {
    QPushButton* TForm1::*member;
    const char* name;
};

// Buttons are created in this order; the keyboard order is set separately by SetTabOrder.
const TButtonEntry kButtons[] = {
    {&TForm1::Button1, "Button1"}, {&TForm1::Button2, "Button2"}, {&TForm1::Button3, "Button3"},
    {&TForm1::Button4, "Button4"}, {&TForm1::Button8, "Button8"}, {&TForm1::Button6, "Button6"},
    {&TForm1::Button7, "Button7"}, {&TForm1::Button9, "Button9"}, {&TForm1::Button5, "Button5"},
    {&TForm1::Button10, "Button10"},
};

// bold selects the 12 px bold heading font; color, when present, becomes the label's WindowText
// colour.
struct TLabelEntry {
    QLabel* TForm1::*member;
    const char* name;
    bool bold;
    std::optional<TColor> color;
};

// Label3 and Label4 are plain captions; the two sets of R G B headings are red, green and navy.
const TLabelEntry kLabels[] = {
    {&TForm1::Label3, "Label3", false, std::nullopt},
    {&TForm1::Label4, "Label4", false, std::nullopt},
    {&TForm1::Label1, "Label1", true, PackColor(255, 0, 0)},
    {&TForm1::Label2, "Label2", true, PackColor(0, 128, 0)},
    {&TForm1::Label5, "Label5", true, PackColor(0, 0, 128)},
    {&TForm1::Label6, "Label6", true, PackColor(255, 0, 0)},
    {&TForm1::Label7, "Label7", true, PackColor(0, 128, 0)},
    {&TForm1::Label8, "Label8", true, PackColor(0, 0, 128)},
};

// Keyboard focus order. Of the radio buttons only the checked one takes
// focus by Tab.
std::vector<std::string> TabOrder() {
    // The first eight rows' selectors, then their fields, come before Button3; the rows after that
    // take selector and field in turn. With ten rows: Button1, Button2, selectors 1 to 8, fields 1
    // to 8, Button3, Button4, selector 9, field 9, selector 10, field 10, and so on.
    constexpr int kRowsBeforeButton3 = 8;
    std::vector<std::string> order = {"Button1", "Button2"};
    for (int n = 1; n <= kRowsBeforeButton3; ++n)
        order.push_back(RadioButtonPlace(n).name);
    for (int n = 1; n <= kRowsBeforeButton3; ++n)
        order.push_back(EditPlace(n).name);
    order.insert(order.end(), {"Button3", "Button4"});
    for (int n = kRowsBeforeButton3 + 1; n <= TColorTable::kRows; ++n) {
        order.push_back(RadioButtonPlace(n).name);
        order.push_back(EditPlace(n).name);
    }
    // Then the remaining cells' fields, from the cell after the last row up to the last cell.
    for (int n = TColorTable::kRows + 1; n <= TColorTable::kCells; ++n)
        order.push_back(EditPlace(n).name);
    for (int n = 1; n <= TColorTable::kRows; ++n)
        order.push_back(BitBtnPlace(n).name);
    // Names that SetTabOrder cannot find among the window's children are skipped there.
    order.insert(order.end(), {"Button6", "Button7", "Button8", "Button9", "Memo1", "Panel1", "Button5",
                               "ScrollBox1", "ScrollBox2", "Button10", "CheckBox1"});
    return order;
}

// ---- Building the controls ---------------------------------------------------

// DejaVu Sans has Cyrillic glyphs and is on every machine we run on.
QFont WindowFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // If the family is not installed, the hint lets Qt pick another sans serif font.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void Place(QWidget* control, const TControlPlace& place) {
    // The object name is the stored name, which is what SetTabOrder looks up with findChild.
    control->setObjectName(QString::fromStdString(place.name));
    // Places are absolute pixel geometry in the parent; no layout manager moves them.
    control->setGeometry(place.left, place.top, place.width, place.height);
}

QPushButton* MakeButton(QWidget* parent, const TControlPlace& place) {
    auto* button = new QPushButton(QString::fromStdString(place.caption), parent);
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
    // The content keeps its own size rather than being stretched, so scroll bars appear when it is
    // larger than the box.
    box->setWidgetResizable(false);
    // Like the stored scroll boxes, no tab stop of its own.
    box->setFocusPolicy(Qt::NoFocus);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->viewport()->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget;
    content->setBackgroundRole(QPalette::Window);
    view = new TImageView(content);
    Place(view, viewPlace);
    // The content reaches the view's right and bottom edges; a view stored at (2, 2) with size 500
    // by 400 gives content of 502 by 402.
    content->resize(viewPlace.left + viewPlace.width, viewPlace.top + viewPlace.height);
    box->setWidget(content);
    return box;
}

// A caption a little wider than its label in our font is drawn with its
// letters slightly closer, so the label keeps its stored size.
void FitCaption(QLabel* label) {
    // excess is how much wider the text is than the label; for 110 px of text in a 100 px label
    // with 11 letters, the 10 gaps each lose 1 px.
    const int excess = label->fontMetrics().horizontalAdvance(label->text()) - label->width();
    const auto letters = label->text().size();
    // Captions that already fit are left alone, and so are one-letter captions, which have no gap
    // to shrink and would divide by zero.
    if (excess <= 0 || letters < 2)
        return;
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -static_cast<qreal>(excess) / static_cast<qreal>(letters - 1));
    label->setFont(font);
}

void SetTextColor(QWidget* control, QPalette::ColorRole role, TColor c) {
    // The control's palette is copied, one role is changed and the copy is set back, so only this
    // control is affected.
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
    // The fixed size and the dialog-style flags keep every stored place valid; nothing is ever
    // laid out again.
    setFixedSize(kClientWidth, kClientHeight);
    move(kFormLeft, kFormTop);
    setFont(WindowFont(kFontPixels, false));
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    for (const TButtonEntry& entry : kButtons) {
        const TControlPlace& place = StoredPlace(entry.name);
        QPushButton* button = MakeButton(this, place);
        // Enabled and visible state come from the stored place; Button10, the hidden refresh, is
        // created but hidden here.
        button->setEnabled(place.enabled);
        if (!place.visible)
            button->hide();
        this->*entry.member = button;
    }

    // MakeScrollBox creates the view inside the box and stores it through its reference parameter,
    // so Image1 and Image2 exist once these lines return.
    ScrollBox1 = MakeScrollBox(this, StoredPlace("ScrollBox1"), Image1, StoredPlace("Image1"));
    ScrollBox2 = MakeScrollBox(this, StoredPlace("ScrollBox2"), Image2, StoredPlace("Image2"));

    CheckBox1 = new QCheckBox(QString::fromStdString(StoredPlace("CheckBox1").caption), this);
    Place(CheckBox1, StoredPlace("CheckBox1"));

    for (int n = 1; n <= TColorTable::kCells; ++n) {
        // Handlers are not yet connected, so the setText below does not reach StoreFieldText; the
        // fields just show the table's starting texts.
        auto* edit = new TColorEdit(this, SysColor(TSysColor::Window), SysColor(TSysColor::WindowText));
        Place(edit, EditPlace(n));
        edit->setText(QString::fromStdString(table_.Text(n)));
        Edit[n] = edit;
    }
    for (int n = 1; n <= TColorTable::kRows; ++n) {
        auto* selector = new TSelectorButton(QString::fromStdString(RadioButtonPlace(n).caption), this);
        Place(selector, RadioButtonPlace(n));
        // Row 1 starts selected and the others unchecked.
        selector->setChecked(n == 1);
        RadioButton[n] = selector;
        // Each row's "->" button is built like the other push buttons, so Enter and Escape do not
        // trigger it either.
        BitBtn[n] = MakeButton(this, BitBtnPlace(n));
    }

    for (const TLabelEntry& entry : kLabels) {
        const TControlPlace& place = StoredPlace(entry.name);
        auto* label = new QLabel(QString::fromStdString(place.caption), this);
        Place(label, place);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (entry.bold)
            label->setFont(WindowFont(kBoldLabelPixels, true));
        if (entry.color)
            SetTextColor(label, QPalette::WindowText, *entry.color);
        // FitCaption measures with the label's current font, so it must run after a bold heading
        // font has been set.
        FitCaption(label);
        this->*entry.member = label;
    }

    Panel1 = new TMagnifierPanel(this);
    Place(Panel1, StoredPlace("Panel1"));
    // The marker is a child of Panel1, so its stored coordinates are relative to the panel.
    Image3 = new TMarker(Panel1);
    Place(Image3, StoredPlace("Image3"));

    // The stored caption is only a starting text; FormCreate replaces it with the start-up line.
    Memo1 = new QPlainTextEdit(QString::fromStdString(StoredPlace("Memo1").caption), this);
    Place(Memo1, StoredPlace("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false);
    // The memo never scrolls by bar; AddStatusLine keeps the newest line at the top instead.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(WindowFont(kFontPixels, true));
    {
        QPalette p = Memo1->palette();
        // The colours are set in all three groups so that the memo stays blue when the window is
        // inactive or the memo is disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, QPalette::Base, ToQColor(kMemoBackground));
            p.setColor(group, QPalette::Text, ToQColor(SysColor(TSysColor::Window)));
        }
        Memo1->setPalette(p);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Only the interval is set here; the constructor starts the timer after ConnectHandlers has
    // wired its timeout.
    Timer1->setInterval(kTimerInterval);
}

void TForm1::ConnectHandlers() {
    // Every event runs its handler through RunGuarded: a failure ends the
    // handler and shows the failure box.
    auto on = [this](QPushButton* button, void (TForm1::*handler)()) {
        // The member pointer is captured by value, so each connection calls its own handler when
        // it runs later.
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

    for (int n = 1; n <= TColorTable::kCells; ++n) {
        // The key is passed by reference, so EditKeyPress can set it to 0 and the field then
        // receives nothing.
        Edit[n]->OnKeyPress = [this, n](char16_t& key) { RunGuarded([&] { EditKeyPress(n, key); }); };
        // textChanged fires on typing and on every setText, so programmatic writes also pass
        // through StoreFieldText unless settingCell_ is set.
        QObject::connect(Edit[n], &QLineEdit::textChanged, this, [this, n] { StoreFieldText(n); });
    }
    for (int n = 1; n <= TColorTable::kRows; ++n) {
        RadioButton[n]->OnMouseDown = [this, n] { RunGuarded([&] { RadioButtonMouseDown(n); }); };
        // Only the checked selector is a tab stop.
        QObject::connect(RadioButton[n], &QRadioButton::toggled, this, [this, n](bool checked) {
            RadioButton[n]->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
        // The initial check was made in CreateControls before this connection existed, so the
        // starting focus policy is set by hand.
        RadioButton[n]->setFocusPolicy(RadioButton[n]->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        QObject::connect(BitBtn[n], &QPushButton::clicked, this, [this, n] { RunGuarded([&] { BitBtnClick(n); }); });
    }

    // CheckBox1Click reads isChecked itself, so the toggled state is not passed on.
    QObject::connect(CheckBox1, &QCheckBox::toggled, this, [this] { RunGuarded([&] { CheckBox1Click(); }); });
    QObject::connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([&] { Timer1Timer(); }); });

    QObject::connect(Image1, &TImageView::MouseDown, this,
                     [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                         // The view's mouse signals carry the button, the modifier keys and the
                         // coordinates, which are passed on unchanged.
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
    for (const std::string& name : TabOrder()) {
        // findChild searches all descendants, so the views inside the scroll boxes could be found
        // too; a missing name leaves the chain going on from the last control found.
        QWidget* control = findChild<QWidget*>(QString::fromStdString(name));
        if (control == nullptr)
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}
