// Open, save and reload through the real buttons of TForm1.

#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "picture_fixture.h"
#include "tests/support/special_files.h"

namespace {

namespace fs = std::filesystem;

constexpr TColor kA = PackColor(2, 0, 0);
constexpr TColor kB = PackColor(10, 20, 30);
constexpr TColor kC = PackColor(200, 100, 50);

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PictureButtonsEnabled(const TForm1& form) {
    return form.Button2->isEnabled() && form.Button3->isEnabled() && form.Button4->isEnabled() &&
           form.Button8->isEnabled();
}

bool AnyPictureButtonEnabled(const TForm1& form) {
    return form.Button2->isEnabled() || form.Button3->isEnabled() || form.Button4->isEnabled() ||
           form.Button8->isEnabled();
}

using PictureFilesTest = PictureTest;

TEST_F(PictureFilesTest, CancellingTheOpenDialogChangesNothing) {
    const QStringList lines = form->StatusLines();
    fileAnswers.push_back(std::nullopt);
    Click(form->Button1);
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].kind, TFileDialogKind::Open);
    EXPECT_EQ(fileRequests[0].nameFilters, QStringLiteral("Изображение bmp (.bmp) (*.bmp)"));
    EXPECT_EQ(form->StatusLines(), lines);
    EXPECT_FALSE(AnyPictureButtonEnabled(*form));
    EXPECT_EQ(form->Image1->size(), QSize(672, 232));
    EXPECT_TRUE(failures.empty());
}

TEST_F(PictureFilesTest, OpenShowsTwoSeparateReadsOfTheFileAndEnablesTheButtons) {
    TPixels pixels(300, std::vector<TColor>(1000, kB));
    pixels[0][0] = kA;
    pixels[299][999] = kC;
    const std::string path = WriteFile(MakePicture(pixels), "wide.bmp");
    Open(path);

    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    EXPECT_TRUE(TopStatusLine().endsWith(QStringLiteral(" Изображение загружено.")));
    EXPECT_EQ(form->StatusLines().size(), 2);
    EXPECT_TRUE(PictureButtonsEnabled(*form));
    for (TImageView* view : {form->Image1, form->Image2}) {
        EXPECT_EQ(PixelsOf(view->Picture()), pixels);
        // Unscaled, at (2, 3) in its scroll box, which scrolls.
        EXPECT_EQ(view->geometry(), QRect(2, 3, 1000, 300));
    }
    EXPECT_FALSE(form->Image1->Picture().SharesPixelsWith(form->Image2->Picture()));
    EXPECT_GT(form->ScrollBox1->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(form->ScrollBox2->verticalScrollBar()->maximum(), 0);

    // A small picture needs no scrolling.
    Open(WriteFile(MakePicture({{kA, kB}}), "small.BMP"));
    EXPECT_EQ(form->Image2->geometry(), QRect(2, 3, 2, 1));
    EXPECT_EQ(form->ScrollBox2->horizontalScrollBar()->maximum(), 0);
    // The dialog opens with the name last chosen in it.
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[1].fileName, path);
}

// A failed read changes neither view, the buttons nor the log.
TEST_F(PictureFilesTest, AFailedOpenLeavesEverythingAsItWas) {
    const std::string broken = Path("broken.bmp");
    std::ofstream(broken) << "BM but nothing more";
    const std::string icon = WriteFile(MakePicture({{kC}}), "picture.ico");
    const std::string missing = Path("missing.bmp");

    for (bool opened : {false, true}) {
        if (opened)
            Open(WriteFile(MakePicture({{kA, kB}}), "good.bmp"));
        const TPixels before = PixelsOf(form->Image2->Picture());
        const QStringList lines = form->StatusLines();
        for (const std::string& path : {broken, icon, missing}) {
            failures.clear();
            Open(path);
            ASSERT_EQ(failures.size(), 1u) << path;
            EXPECT_EQ(failures[0].caption, QStringLiteral("Tintwright"));
            EXPECT_TRUE(failures[0].text.contains(QString::fromStdString(path))) << failures[0].text.toStdString();
            EXPECT_EQ(PixelsOf(form->Image1->Picture()), before) << path;
            EXPECT_EQ(PixelsOf(form->Image2->Picture()), before) << path;
            EXPECT_EQ(form->StatusLines(), lines) << path;
            EXPECT_EQ(PictureButtonsEnabled(*form), opened) << path;
            EXPECT_EQ(AnyPictureButtonEnabled(*form), opened) << path;
        }
    }
}

// A .bmp name that leads to a pipe nobody writes, a socket, a folder or a
// device is refused at once through the failure box, naming the cause; the
// window never waits on it.
TEST_F(PictureFilesTest, ASpecialFileIsRefusedAtOnceNamingTheCause) {
    const std::string folder = fs::path(Path("x")).parent_path().string();
    for (const tw_test::TSpecialFile& f : tw_test::MakeSpecialFiles(folder, ".bmp")) {
        failures.clear();
        {
            const tw_test::TDeadline deadline(10, "opening a " + f.what + " in the window");
            Open(f.path);
        }
        ASSERT_EQ(failures.size(), 1u) << f.what;
        EXPECT_EQ(failures[0].text.toStdString(), "Cannot read " + f.path + ": " + f.cause + ".");
        EXPECT_FALSE(AnyPictureButtonEnabled(*form)) << f.what;
        EXPECT_EQ(form->StatusLines().size(), 1) << f.what;
    }
}

// Other depths open and show; only recolouring refuses them.
TEST_F(PictureFilesTest, AnEightBitPictureOpens) {
    TBitmap grey(3, 2, TPixelFormat::pf8bit);
    grey.ScanLine(1)[2] = 200;
    Open(WriteFile(grey, "grey.bmp"));
    ASSERT_TRUE(failures.empty());
    EXPECT_EQ(form->Image2->Picture().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(form->Image2->Picture().Pixel(2, 1), grey.Pixel(2, 1));
    EXPECT_EQ(form->Image2->geometry(), QRect(2, 3, 3, 2));
}

TEST_F(PictureFilesTest, SaveWritesTheWorkingPictureUnderTheBmpName) {
    fs::create_directories(Path("folder.bmp"));
    struct Case {
        const char* chosen;
        const char* written;
    };
    const Case cases[] = {
        {"x", "x.bmp"},
        {"x.bmp", "x.bmp"},
        {"x.BMP", "x.BMP.bmp"},
        {"x.png", "x.png.bmp"},
        {"folder.bmp/y", "folder.bmp/y.bmp"},
    };
    Open(WriteFile(MakePicture({{kA, kB, kC}, {kC, kB, kA}}), "source.bmp"));
    const std::vector<std::uint8_t> expected = form->Image2->Picture().SaveToMemory();
    for (const Case& c : cases) {
        fs::remove(Path(c.written));
        const QStringList lines = form->StatusLines();
        fileAnswers.push_back(Path(c.chosen));
        Click(form->Button4);
        ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
        EXPECT_EQ(fileRequests.back().kind, TFileDialogKind::Save);
        EXPECT_EQ(fileRequests.back().nameFilters, QStringLiteral("Изображение bmp (.bmp) (*.bmp)"));
        EXPECT_EQ(FileBytes(Path(c.written)), expected) << c.chosen;
        if (std::string(c.chosen) != c.written) {
            EXPECT_FALSE(fs::exists(Path(c.chosen))) << c.chosen;
        }
        EXPECT_EQ(form->StatusLines().size(), lines.size() + 1);
        EXPECT_TRUE(TopStatusLine().endsWith(QStringLiteral(" Файл сохранён.")));
        // The save dialog keeps the name it was last given.
        EXPECT_EQ(form->SaveDialog1.FileName, Path(c.chosen));
    }
}

// The bytes of a saved recoloured picture, read as a BMP file by hand: a
// 24-bit file stays 24-bit, rows bottom-up, padded to 4 bytes.
TEST_F(PictureFilesTest, SavingARecolouredPictureWritesItsPixelsInItsOwnDepth) {
    Open(WriteFile(MakePicture({{kA, kB}, {kB, kA}}), "pair.bmp"));
    Click(form->Button2);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    // Over an existing file, without a question.
    const std::string target = WriteFile(MakePicture({{kC}}), "out.bmp");
    fileAnswers.push_back(target);
    Click(form->Button4);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();

    const std::vector<std::uint8_t> bytes = FileBytes(target);
    ASSERT_EQ(bytes.size(), 14u + 40u + 2u * 8u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(bytes[10], 54);  // pixel data offset
    EXPECT_EQ(bytes[14], 40);  // information header size
    EXPECT_EQ(bytes[18], 2);   // width
    EXPECT_EQ(bytes[22], 2);   // height, positive: bottom-up
    EXPECT_EQ(bytes[28], 24);  // bits per pixel
    // Row 1 (B, 230-52-52) first, then row 0 (230-52-52, B), each blue,
    // green, red and two bytes of padding.
    const std::vector<std::uint8_t> rows = {30, 20, 10, 52, 52, 230, 0, 0, 52, 52, 230, 30, 20, 10, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.end()), rows);
}

TEST_F(PictureFilesTest, AFailedSaveWritesNoStatusLine) {
    Open(WriteFile(MakePicture({{kA}}), "one.bmp"));
    const QStringList lines = form->StatusLines();
    fileAnswers.push_back(Path("no such folder/x"));
    Click(form->Button4);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].text.contains(QStringLiteral("x.bmp"))) << failures[0].text.toStdString();
    EXPECT_EQ(form->StatusLines(), lines);

    // Cancelled: nothing written, no line.
    fileAnswers.push_back(std::nullopt);
    Click(form->Button4);
    EXPECT_EQ(form->StatusLines(), lines);
    EXPECT_EQ(failures.size(), 1u);
}

// A write that fails half-way (here: past the process's file size limit)
// leaves the file it would have replaced as it was.
TEST_F(PictureFilesTest, AFailedSaveLeavesTheExistingFileIntact) {
    Open(WriteFile(MakePicture(TPixels(100, std::vector<TColor>(100, kB))), "big.bmp"));
    const std::string target = WriteFile(MakePicture({{kC}}), "keep.bmp");
    const std::vector<std::uint8_t> before = FileBytes(target);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    const sighandler_t savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    fileAnswers.push_back(target);
    Click(form->Button4);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].text.contains(QString::fromStdString(target))) << failures[0].text.toStdString();
    EXPECT_EQ(FileBytes(target), before);
    EXPECT_FALSE(TopStatusLine().endsWith(QStringLiteral(" Файл сохранён.")));
}

// Each file dialog is shared with a palette command and opens with the
// name last chosen in it, by either command.
TEST_F(PictureFilesTest, TheDialogsOfferTheNameLastChosenByThePaletteCommandsAndTheReverse) {
    const std::string picture = WriteFile(MakePicture({{kA}}), "shared.bmp");
    Open(picture);
    fileAnswers.push_back(std::nullopt);
    Click(form->Button6);
    EXPECT_EQ(fileRequests.back().fileName, picture);

    const std::string palette = Path("colours.palbmp");
    fileAnswers.push_back(palette);
    Click(form->Button7);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    fileAnswers.push_back(std::nullopt);
    Click(form->Button4);
    EXPECT_EQ(fileRequests.back().fileName, palette);
    EXPECT_EQ(fileRequests.back().nameFilters, QStringLiteral("Изображение bmp (.bmp) (*.bmp)"));
}

TEST_F(PictureFilesTest, ReloadBringsBackTheOpenedPictureEvenWhenTheFileIsGone) {
    const TPixels pixels = {{kA, kB, PackColor(0, 0, 0)}};
    const std::string path = WriteFile(MakePicture(pixels), "gone.bmp");
    Open(path);
    Click(form->Button2);
    ASSERT_NE(PixelsOf(form->Image2->Picture()), pixels);
    fs::remove(path);

    Click(form->Button8);
    ASSERT_TRUE(failures.empty()) << failures[0].text.toStdString();
    EXPECT_EQ(PixelsOf(form->Image2->Picture()), pixels);
    EXPECT_TRUE(TopStatusLine().endsWith(QStringLiteral(" Изображение перезагружено.")));
    // Shared until the next pass, which leaves the source view alone.
    EXPECT_TRUE(form->Image2->Picture().SharesPixelsWith(form->Image1->Picture()));
    Click(form->Button2);
    EXPECT_FALSE(form->Image2->Picture().SharesPixelsWith(form->Image1->Picture()));
    EXPECT_EQ(PixelsOf(form->Image1->Picture()), pixels);
    EXPECT_EQ(form->Image2->Picture().Pixel(0, 0), PackColor(230, 52, 52));
}

}  // namespace
