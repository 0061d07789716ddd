// The change and restore commands on the real TForm1: their effect, their
// failures, and handlers run inside their pair steps.

#include <QCursor>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <fstream>
#include <iterator>

#include "picture_fixture.h"
#include "tests/platform/bmp_builder.h"

namespace {

constexpr TColor kStartSource1 = PackColor(2, 0, 0);
constexpr TColor kStartTarget1 = PackColor(230, 52, 52);
constexpr TColor kBlack = PackColor(0, 0, 0);
constexpr TColor kWhite = PackColor(255, 255, 255);
constexpr TColor kOther = PackColor(99, 98, 97);

const QString kChanged = QStringLiteral(" Палитра изображения изменена.");
const QString kRestored = QStringLiteral(" Возвращена начальная палитра.");

using RecolourTest = PictureTest;

// Runs `action` from the event loop, as a user's input handled inside a
// pair step would run.
void Later(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

// Row r maps (r, 0, 0) to (100 + r, 0, 0): every row's effect is visible.
void SetDistinctTable(TForm1& form) {
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        form.SetSourceColor(row, PackColor(row, 0, 0));
        form.SetTargetColor(row, PackColor(100 + row, 0, 0));
    }
}

TPixels DistinctSources() {
    TPixels pixels(1);
    for (int row = 1; row <= TColorTable::kRows; ++row)
        pixels[0].push_back(PackColor(row, 0, 0));
    return pixels;
}

std::vector<int> Rows(int first, int last) {
    std::vector<int> rows;
    for (int r = first; r <= last; ++r)
        rows.push_back(r);
    return rows;
}

TEST_F(RecolourTest, ChangeAndRestoreWithTheStartingTable) {
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(format == TPixelFormat::pf24bit ? "24-bit" : "32-bit");
        const TPixels before = {{kStartSource1, kBlack, kWhite, kOther}, {kOther, kOther, kOther, kOther}};
        Open(WriteFile(MakePicture(before, format), "start.bmp"));
        pauses.clear();
        passes.clear();
        Qt::CursorShape during = Qt::ArrowCursor;
        onPause = [&](int) {
            if (const QCursor* c = QApplication::overrideCursor())
                during = c->shape();
        };

        Click(form->Button2);
        ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
        const TPixels changed = {{kStartTarget1, kWhite, kWhite, kOther}, {kOther, kOther, kOther, kOther}};
        EXPECT_EQ(PixelsOf(form->Image2->Picture()), changed);
        EXPECT_EQ(PixelsOf(form->Image1->Picture()), before);
        EXPECT_EQ(form->Image2->Picture().PixelFormat(), format);
        if (format == TPixelFormat::pf32bit) {
            EXPECT_EQ(form->Image2->Picture().ConstScanLine(0)[3], 0x7F);
        }
        EXPECT_TRUE(TopStatusLine().endsWith(kChanged));
        EXPECT_EQ(pauses, std::vector<int>(9, 100));
        EXPECT_EQ(passes, Rows(1, 10));
        EXPECT_EQ(during, Qt::WaitCursor);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The magnifier shows the picture's top-left corner.
        const QImage sample = form->Panel1->Sample();
        ASSERT_EQ(sample.size(), QSize(32, 16));
        EXPECT_EQ(sample.pixel(0, 0), ToQColor(kStartTarget1).rgb());
        EXPECT_EQ(sample.pixel(3, 1), ToQColor(kOther).rgb());
        EXPECT_EQ(sample.pixel(4, 0), ToQColor(SysColor(TSysColor::BtnFace)).rgb());

        // The restore brings both colours back and turns the white that
        // was there before into black.
        Click(form->Button3);
        ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
        const TPixels restored = {{kStartSource1, kBlack, kBlack, kOther}, {kOther, kOther, kOther, kOther}};
        EXPECT_EQ(PixelsOf(form->Image2->Picture()), restored);
        EXPECT_TRUE(TopStatusLine().endsWith(kRestored));
        EXPECT_EQ(pauses.size(), 18u);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// The magnifier shows the corner also when the scroll box shows another part.
TEST_F(RecolourTest, TheMagnifierShowsTheCornerOfAScrolledPicture) {
    TPixels pixels(600, std::vector<TColor>(1500, kOther));
    pixels[0][0] = kBlack;
    Open(WriteFile(MakePicture(pixels), "big.bmp"));
    form->ScrollBox2->ensureVisible(1400, 550);
    ASSERT_GT(form->ScrollBox2->horizontalScrollBar()->value(), 0);
    Click(form->Button2);
    EXPECT_EQ(form->Panel1->Sample().pixel(0, 0), ToQColor(kWhite).rgb());
    EXPECT_EQ(form->Panel1->Sample().pixel(31, 15), ToQColor(kOther).rgb());
}

// Each way a command can stop: the cursor is back, no line is written and
// the picture shows exactly the passes made before the failure.
TEST_F(RecolourTest, FailuresStopTheCommandWhereTheyOccur) {
    struct Case {
        const char* name;
        bool change;
        int emptiedCell;   // 0: none
        bool eightBit;
        const char* message;
        int passesMade;
    };
    const Case cases[] = {
        {"bad target text, row 5", true, 55, false, "'' is not a valid integer value.", 0},
        {"bad target text, row 5, restore", false, 55, false, "'' is not a valid integer value.", 0},
        {"bad source text, row 5", true, 5, false, "'' is not a valid integer value.", 4},
        {"bad source text, row 5, restore", false, 5, false, "'' is not a valid integer value.", 4},
        {"eight-bit picture", true, 0, true, "Bitmap must be 24-bit or 32-bit format!", 1},
        {"eight-bit picture, restore", false, 0, true, "Bitmap must be 24-bit or 32-bit format!", 1},
    };
    // Rows 1 to 4 and 6 get new target colours that are not shown yet:
    // the command's own refresh paints them as far as it gets.
    auto target = [](int row) {
        return row <= 4 || row == 6 ? PackColor(100 + row, 1, 0) : PackColor(100 + row, 0, 0);
    };
    auto source = [](int row) { return PackColor(row, 0, 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDistinctTable(*form);
        form->Button10Click();
        // A change finds the source colours, a restore the target ones.
        TPixels pixels(1);
        for (int row = 1; row <= TColorTable::kRows; ++row)
            pixels[0].push_back(c.change ? source(row) : target(row));
        TBitmap grey(10, 1, TPixelFormat::pf8bit);
        Open(c.eightBit ? WriteFile(grey, "grey.bmp") : WriteFile(MakePicture(pixels), "rows.bmp"));
        for (int row : {1, 2, 3, 4, 6})
            form->SetTargetColor(row, target(row));
        if (c.emptiedCell)
            form->SetCellText(c.emptiedCell, "");
        MoveTo(form->Image2, QPoint(2, 0));
        const QImage sampleBefore = form->Panel1->Sample();
        ASSERT_FALSE(sampleBefore.isNull());
        const std::vector<std::uint8_t> bytesBefore = form->Image2->Picture().SaveToMemory();
        const QStringList lines = form->StatusLines();
        failures.clear();
        passes.clear();

        Click(c.change ? form->Button2 : form->Button3);

        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(form->StatusLines(), lines);
        EXPECT_EQ(static_cast<int>(passes.size()), c.passesMade);
        EXPECT_EQ(form->Panel1->Sample(), sampleBefore);
        // Target swatches: rows 1 to 4 repainted in every case, row 6 only
        // when the refresh got past row 5.
        const bool stoppedInRefresh = c.emptiedCell > 30;
        EXPECT_EQ(form->Edit[31]->Color(), target(1));
        EXPECT_EQ(form->Edit[54]->Color(), target(4));
        EXPECT_EQ(form->Edit[36]->Color(), stoppedInRefresh ? PackColor(106, 0, 0) : target(6));
        if (c.eightBit || stoppedInRefresh) {
            EXPECT_EQ(form->Image2->Picture().SaveToMemory(), bytesBefore);
        } else {
            // Rows 1 to 4 applied and shown, rows 5 to 10 not.
            TPixels expected(1);
            for (int row = 1; row <= TColorTable::kRows; ++row)
                expected[0].push_back(c.change ? (row <= 4 ? target(row) : source(row))
                                               : (row <= 4 ? source(row) : target(row)));
            EXPECT_EQ(PixelsOf(form->Image2->Picture()), expected);
        }
    }
}

// A 32-bit picture stored with bit-field masks (here a V5 header with the
// usual masks and an alpha mask, as common tools write it) opens and shows,
// but change and restore refuse it; a save writes it back with a 40-byte
// header and its three masks.
TEST_F(RecolourTest, AMasked32BitPictureIsRefusedAndSavedWithItsMasks) {
    TBmpBuilder b;
    b.headerSize = 124;
    b.width = 2;
    b.height = 1;
    b.bits = 32;
    b.compression = 3;
    b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    b.pixels = {0, 0, 2, 0x80, 0, 0, 0, 0xFF};  // (2, 0, 0) and black, the starting table's rows 1 and 10
    const std::string path = Path("masked.bmp");
    {
        const std::vector<std::uint8_t> file = b.Build();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Open(path);
    ASSERT_TRUE(failures.empty());
    ASSERT_EQ(form->Image2->Picture().PixelFormat(), TPixelFormat::pfCustom);
    EXPECT_EQ(PixelsOf(form->Image2->Picture()), (TPixels{{kStartSource1, kBlack}}));

    for (QPushButton* command : {form->Button2, form->Button3}) {
        failures.clear();
        Click(command);
        ASSERT_EQ(failures.size(), 1u) << command->objectName().toStdString();
        EXPECT_EQ(failures[0].text, QStringLiteral("Bitmap must be 24-bit or 32-bit format!"));
        EXPECT_EQ(PixelsOf(form->Image2->Picture()), (TPixels{{kStartSource1, kBlack}}));
    }

    fileAnswers.push_back(Path("saved.bmp"));
    Click(form->Button4);
    std::ifstream in(Path("saved.bmp"), std::ios::binary);
    const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    ASSERT_EQ(saved.size(), 14u + 40u + 12u + 8u);
    EXPECT_EQ(saved[10], 66);  // the rows start after the masks
    EXPECT_EQ(saved[14], 40);  // a 40-byte header
    EXPECT_EQ(saved[28], 32);  // bits per pixel
    EXPECT_EQ(saved[30], 3);   // BI_BITFIELDS
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 54, saved.begin() + 66), masks);
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 66, saved.end()), b.pixels);
}

// The user clicks "change" again while the command waits after row 2: the
// inner run makes its ten passes, then the outer one goes on with row 3.
TEST_F(RecolourTest, AChangeStartedInsideAPairStepRunsToItsEnd) {
    SetDistinctTable(*form);
    // Row 1 maps 1 -> 3 and row 3 maps 3 -> 103: a chain the outer run
    // has half done when the inner run starts.
    form->SetTargetColor(1, PackColor(3, 0, 0));
    Open(WriteFile(MakePicture(DistinctSources()), "nested.bmp"));
    onPause = [&](int n) {
        if (n == 2)
            Later(form.get(), [&] { Click(form->Button2); });
    };
    std::vector<Qt::CursorShape> cursorAfterInner;

    Click(form->Button2);

    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    std::vector<int> expected = {1, 2};
    for (int r : Rows(1, 10))
        expected.push_back(r);
    for (int r : Rows(3, 10))
        expected.push_back(r);
    EXPECT_EQ(passes, expected);
    EXPECT_EQ(pauses.size(), 18u);
    const QStringList lines = form->StatusLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(kChanged));
    EXPECT_TRUE(lines[1].endsWith(kChanged));
    EXPECT_EQ(form->Image2->Picture().Pixel(0, 0), PackColor(103, 0, 0));
    EXPECT_EQ(form->Image2->Picture().Pixel(9, 0), PackColor(110, 0, 0));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Handlers run in a pair step may edit the table and replace the picture;
// the next pass reads both anew.
TEST_F(RecolourTest, ThePassAfterAPairStepUsesTheEditedTableAndTheReloadedPicture) {
    SetDistinctTable(*form);
    const TPixels pixels = DistinctSources();
    Open(WriteFile(MakePicture(pixels), "edited.bmp"));
    onPause = [&](int n) {
        if (n == 1)
            Later(form.get(), [&] {
                form->SetCellText(TColorTable::CellNumber(2, TSide::Source, TChannel::Red), "1");
                Click(form->Button8);
            });
    };

    Click(form->Button2);

    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    // Row 1's pass was undone by the reload; row 2 now finds (1, 0, 0).
    EXPECT_EQ(form->Image2->Picture().Pixel(0, 0), PackColor(102, 0, 0));
    EXPECT_EQ(form->Image2->Picture().Pixel(1, 0), PackColor(2, 0, 0));
    EXPECT_EQ(form->Image2->Picture().Pixel(2, 0), PackColor(103, 0, 0));
    EXPECT_EQ(PixelsOf(form->Image1->Picture()), pixels);
}

// Closing the window while a command handles messages ends the command at
// once: no further pass, line or beep, and the cursor is back.
TEST_F(RecolourTest, ClosingTheWindowInAPairStepEndsTheCommand) {
    SetDistinctTable(*form);
    Open(WriteFile(MakePicture(DistinctSources()), "close.bmp"));
    const QStringList lines = form->StatusLines();
    onPause = [&](int n) {
        if (n == 3)
            Later(form.get(), [&] { form->close(); });
    };
    Click(form->Button2);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(passes, Rows(1, 3));
    EXPECT_EQ(form->StatusLines(), lines);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form->isVisible());
}

// The same in the application's own loop: the loop ends as the window
// closes, and the command returns to it.
TEST_F(RecolourTest, ClosingTheWindowInAPairStepEndsTheProgram) {
    SetDistinctTable(*form);
    Open(WriteFile(MakePicture(DistinctSources()), "quit.bmp"));
    onPause = [&](int n) {
        if (n == 2)
            Later(form.get(), [&] { form->close(); });
    };
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QApplication::exit(1);
    });
    watchdog.start(10000);
    QTimer::singleShot(0, form.get(), [&] { Click(form->Button2); });

    const int code = QApplication::exec();

    EXPECT_FALSE(timedOut);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(passes, Rows(1, 2));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
