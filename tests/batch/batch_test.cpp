// End-to-end runs of the built tintwright-batch on temporary files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/colour_table.h"
#include "core/recolour.h"
#include "palette/palette_file.h"
#include "platform/bitmap.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tw-batch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs the program in the temporary folder with `args`.
    TRun Run(const std::vector<std::string>& args) const {
        const fs::path outFile = dir_ / ".stdout", errFile = dir_ / ".stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(TW_BATCH_EXE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TW_BATCH_EXE, argv.data());
            ::_exit(127);
        }
        TRun r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(outFile);
        r.err = ReadAll(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }

    fs::path dir_;
};

void SetPixel(TBitmap& b, int x, int y, TColor c) {
    std::uint8_t* p = b.ScanLine(y) + x * (b.BitsPerPixel() / 8);
    p[0] = static_cast<std::uint8_t>(BlueOf(c));
    p[1] = static_cast<std::uint8_t>(GreenOf(c));
    p[2] = static_cast<std::uint8_t>(RedOf(c));
}

// A picture whose pixels cycle through `colours`, with a few others mixed
// in; the fourth byte of a 32-bit pixel is set to a varying value.
TBitmap Picture(TPixelFormat format, int width, int height, const std::vector<TColor>& colours) {
    TBitmap b(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = x + y * width;
            SetPixel(b, x, y, i % 7 == 6 ? PackColor(i, 3 * i, 5 * i) : colours[i % colours.size()]);
            if (format == TPixelFormat::pf32bit) b.ScanLine(y)[x * 4 + 3] = static_cast<std::uint8_t>(i * 37);
        }
    return b;
}

TColorTable Table(const std::vector<std::pair<TColor, TColor>>& rows) {
    TColorTable t;
    for (int r = 1; r <= TColorTable::kRows; ++r) {
        // Rows not given: distinct colours that occur nowhere, to themselves.
        const auto [s, d] = r <= static_cast<int>(rows.size()) ? rows[r - 1] : std::pair{PackColor(r, 99, 99), PackColor(r, 99, 99)};
        t.SetSourceColor(r, s);
        t.SetTargetColor(r, d);
    }
    return t;
}

const TColor A = PackColor(10, 20, 30), B = PackColor(40, 50, 60), C = PackColor(70, 80, 90),
             D = PackColor(1, 2, 3), E = PackColor(200, 0, 0), F = PackColor(0, 200, 0), G = PackColor(5, 5, 250),
             H = PackColor(250, 5, 5);

}  // namespace

// The result equals the window's ten passes over the same picture, for both
// sequences and both pixel sizes, and the input stays as it was.
TEST_F(BatchTest, WritesWhatTheTenPassesGive) {
    const TColorTable table = Table({{A, B}, {B, C}, {C, D}, {D, A}, {E, F}});
    SavePalette(Path("p.palbmp").string(), table);
    fs::create_directory(Path("out"));
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        for (bool restore : {false, true}) {
            const TBitmap original = Picture(format, 67, 13, {A, B, C, D, E, F, G});
            original.SaveToFile(Path("in.bmp").string());
            const std::string inBytes = ReadAll(Path("in.bmp"));
            std::vector<std::string> args{"-p", "p.palbmp", "-o", "out", "-q", "in.bmp"};
            if (restore) args.insert(args.begin(), "--restore");
            const TRun run = Run(args);
            ASSERT_EQ(run.status, 0) << run.err;

            TBitmap want = original;
            if (restore)
                RestorePalette(table, [&]() -> TPixelRows& { return want; }, nullptr);
            else
                ChangePalette(table, [&]() -> TPixelRows& { return want; }, nullptr);
            EXPECT_EQ(ReadAll(Path("out/in.bmp")), std::string(reinterpret_cast<const char*>(want.SaveToMemory().data()),
                                                               want.SaveToMemory().size()))
                << "bits " << original.BitsPerPixel() << (restore ? " restore" : " change");
            EXPECT_EQ(ReadAll(Path("in.bmp")), inBytes);
        }
    }
}

TEST_F(BatchTest, SimultaneousSwapsColours) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {B, A}}));
    Picture(TPixelFormat::pf24bit, 4, 1, {A, B}).SaveToFile(Path("in.bmp").string());
    ASSERT_EQ(Run({"-p", "p.palbmp", "--suffix", "_seq", "-q", "in.bmp"}).status, 0);
    ASSERT_EQ(Run({"-p", "p.palbmp", "--suffix=_sim", "-s", "-q", "in.bmp"}).status, 0);
    TBitmap seq, sim;
    seq.LoadFromFile(Path("in_seq.bmp").string());
    sim.LoadFromFile(Path("in_sim.bmp").string());
    EXPECT_EQ(seq.Pixel(0, 0), A);  // A -> B -> A
    EXPECT_EQ(seq.Pixel(1, 0), A);  // B -> A
    EXPECT_EQ(sim.Pixel(0, 0), B);
    EXPECT_EQ(sim.Pixel(1, 0), A);
}

// A picture read with the 12-byte core header is written back with it.
TEST_F(BatchTest, KeepsTheHeaderKind) {
    // 2 x 1, 24-bit, core header: 14 + 12 bytes, one row of 6 bytes + 2 padding.
    std::string bmp = std::string("BM") + std::string("\x22\0\0\0\0\0\0\0\x1a\0\0\0", 12) +
                      std::string("\x0c\0\0\0\x02\0\x01\0\x01\0\x18\0", 12) +
                      std::string("\x1e\x14\x0a\x00\x00\x00\x00\x00", 8);  // A, black
    WriteAll(Path("core.bmp"), bmp);
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    ASSERT_EQ(Run({"-p", "p.palbmp", "-i", "-q", "core.bmp"}).status, 0);
    const std::string out = ReadAll(Path("core.bmp"));
    ASSERT_EQ(out.size(), bmp.size());
    EXPECT_EQ(out.substr(14, 4), std::string("\x0c\0\0\0", 4));
    EXPECT_EQ(out.substr(26, 3), std::string("\x3c\x32\x28", 3));  // B as blue, green, red
}

TEST_F(BatchTest, JsonReportCountsAndWarns) {
    // Row 1 chains into row 2 and its new colour B already occurs, row 3
    // repeats row 1's colour, row 4's colour does not occur, row 5's new
    // colour G already does.
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {B, C}, {A, D}, {E, F}, {H, G}}));
    // 10 x 2: A three times, B twice, H once, G once, the rest other colours.
    TBitmap pic(10, 2, TPixelFormat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) SetPixel(pic, x, y, PackColor(x, y, 77));
    SetPixel(pic, 0, 0, A), SetPixel(pic, 5, 0, A), SetPixel(pic, 9, 1, A);
    SetPixel(pic, 1, 0, B), SetPixel(pic, 2, 1, B);
    SetPixel(pic, 3, 1, H), SetPixel(pic, 4, 1, G);
    pic.SaveToFile(Path("a.bmp").string());
    fs::create_directory(Path("out"));
    // Rows change 3 + 5 + 1 pixels, but the three A pixels are changed by
    // rows 1 and 2: six pixels differ in the end.

    const TRun run = Run({"-p", "p.palbmp", "-o", "out", "--report", "json", "a.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    const char* rows[] = {
        R"({"row": 1, "from": [10,20,30], "to": [40,50,60], "changed": 3, "warnings": ["chain", "to_present"], "chain_to": 2})",
        R"({"row": 2, "from": [40,50,60], "to": [70,80,90], "changed": 5, "warnings": []})",
        R"({"row": 3, "from": [10,20,30], "to": [1,2,3], "changed": 0, "warnings": ["from_absent", "duplicate"], "duplicate_of": 1})",
        R"({"row": 4, "from": [200,0,0], "to": [0,200,0], "changed": 0, "warnings": ["from_absent"]})",
        R"({"row": 5, "from": [250,5,5], "to": [5,5,250], "changed": 1, "warnings": ["to_present"]})",
    };
    for (const char* row : rows) EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
    EXPECT_NE(run.out.find(R"("file": "a.bmp", "output": "out/a.bmp", "ok": true, "width": 10, "height": 2, "bits": 24, "changed": 6)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("succeeded": 1)"), std::string::npos);
    EXPECT_EQ(run.err, "");  // the JSON report replaces the text one

    // The same facts in the text report.
    const TRun text = Run({"-p", "p.palbmp", "-o", "out", "a.bmp"});
    ASSERT_EQ(text.status, 0);
    for (const char* line : {"warning: row 3 replaces (10,20,30), which row 1 replaces already",
                             "warning: row 1's new colour (40,50,60) is replaced again by row 2",
                             "a.bmp -> out/a.bmp: 10x2 24-bit, 6 pixels changed",
                             "row 2 (40,50,60) -> (70,80,90): 5 changed\n",
                             "row 4 (200,0,0) -> (0,200,0): 0 changed; warning: found no pixel of (200,0,0)",
                             "row 5 (250,5,5) -> (5,5,250): 1 changed; warning: (5,5,250) already occurs"})
        EXPECT_NE(text.err.find(line), std::string::npos) << line << "\n" << text.err;
    EXPECT_EQ(text.out, "");
}

// A picture that cannot be read or recoloured is named with its error; the
// others are still written, and the exit status says something failed.
TEST_F(BatchTest, BadPicturesFailAloneNamingTheirFiles) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("good1.bmp").string());
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("good2.bmp").string());
    TBitmap(4, 4, TPixelFormat::pf8bit).SaveToFile(Path("gray.bmp").string());
    WriteAll(Path("junk.bmp"), "this is no picture");
    fs::create_directory(Path("a_x.bmp"));  // the output name of a.bmp is a folder
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("a.bmp").string());
    const std::string aBytes = ReadAll(Path("a.bmp"));

    const TRun run = Run({"--suffix", "_x", "-j", "2", "-p", "p.palbmp", "good1.bmp", "gray.bmp", "missing.bmp",
                          "junk.bmp", "a.bmp", "good2.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tintwright-batch: gray.bmp: Bitmap must be 24-bit or 32-bit format!"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("missing.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("junk.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("a_x.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 of 6 pictures recoloured, 4 failed"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Path("good1_x.bmp")));
    EXPECT_TRUE(fs::exists(Path("good2_x.bmp")));
    EXPECT_FALSE(fs::exists(Path("gray_x.bmp")));
    EXPECT_FALSE(fs::exists(Path("junk_x.bmp")));
    EXPECT_EQ(ReadAll(Path("a.bmp")), aBytes);
    EXPECT_TRUE(fs::is_directory(Path("a_x.bmp")));
    for (const auto& e : fs::directory_iterator(dir_))  // no temporary file left behind
        EXPECT_NE(e.path().filename().string().rfind(".a_x", 0), 0u) << e.path();
}

// Nothing is touched when the palette cannot be used or the plan would
// overwrite pictures; the message names the cause.
TEST_F(BatchTest, RefusesTheWholeRunBeforeTouchingAnyPicture) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    TColorTable bad = Table({{A, B}});
    bad.SetText(TColorTable::CellNumber(4, TSide::Target, TChannel::Green), "12a");
    SavePalette(Path("bad.palbmp").string(), bad);
    WriteAll(Path("short.palbmp"), "[Color]\r\n1=10\r\n");
    fs::create_directory(Path("folder.palbmp"));
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("a.bmp").string());
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("b.bmp").string());
    fs::create_directory(Path("sub"));
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("sub/a.bmp").string());
    fs::create_directory(Path("out"));
    const std::string aBytes = ReadAll(Path("a.bmp"));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-p", "none.palbmp", "-i", "a.bmp"}, "tintwright-batch: Cannot read none.palbmp"},
        {{"-p", "folder.palbmp", "-i", "a.bmp"}, "tintwright-batch: Cannot read folder.palbmp"},
        {{"-p", "bad.palbmp", "-i", "a.bmp"}, "tintwright-batch: bad.palbmp: '12a' is not a valid integer value\n"},
        {{"-p", "short.palbmp", "-i", "a.bmp"}, "tintwright-batch: short.palbmp: '' is not a valid integer value\n"},
        {{"-p", "p.palbmp", "-o", "nowhere", "a.bmp"}, "output folder nowhere does not exist"},
        {{"-p", "p.palbmp", "-o", "a.bmp", "b.bmp"}, "output folder a.bmp is not a folder"},
        {{"-p", "p.palbmp", "-o", ".", "a.bmp"}, "the result of a.bmp would overwrite the picture a.bmp"},
        {{"-p", "p.palbmp", "-o", "out", "a.bmp", "sub/a.bmp"}, "would both be written to out/a.bmp"},
        {{"-p", "p.palbmp", "-i", "a.bmp", "./a.bmp"}, "picture ./a.bmp is given twice (also as a.bmp)"},
        {{"-p", "p.palbmp", "--suffix", "_x", "a.bmp", "a_x.bmp"},
         "the result of a.bmp would overwrite the picture a_x.bmp"},
    };
    fs::copy_file(Path("b.bmp"), Path("a_x.bmp"));
    for (const Case& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << run.err;
        EXPECT_EQ(ReadAll(Path("a.bmp")), aBytes) << c.message;
        EXPECT_TRUE(fs::is_empty(Path("out"))) << c.message;
    }
}

TEST_F(BatchTest, CommandLineErrors) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no palette given"},
        {{"-i", "a.bmp"}, "no palette given"},
        {{"-p", "p.palbmp", "a.bmp"}, "say where the results go"},
        {{"-p", "p.palbmp", "-i"}, "no pictures given"},
        {{"-p", "p.palbmp", "-i", "-o", "out", "a.bmp"}, "choose only one of"},
        {{"-p", "p.palbmp", "--suffix", "", "a.bmp"}, "--suffix needs a text"},
        {{"-p", "p.palbmp", "-i", "-j", "0", "a.bmp"}, "--jobs needs a number of threads from 1 to 1024, not '0'"},
        {{"-p", "p.palbmp", "-i", "--jobs=many", "a.bmp"}, "not 'many'"},
        {{"-p", "p.palbmp", "-i", "--report=xml", "a.bmp"}, "--report takes text or json, not 'xml'"},
        {{"-p", "p.palbmp", "-i", "--colour", "a.bmp"}, "unknown option '--colour'"},
        {{"-p", "p.palbmp", "-i", "-x", "a.bmp"}, "unknown option '-x'"},
        {{"-i", "a.bmp", "-p"}, "option '-p' needs a value"},
        {{"-i", "a.bmp", "--palette"}, "option '--palette' needs a value"},
    };
    for (const Case& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << run.err;
        EXPECT_NE(run.err.find("Try 'tintwright-batch --help'"), std::string::npos);
    }
    const TRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--simultaneous"), std::string::npos);
    EXPECT_NE(help.out.find("rows A->B and B->A swap A and B"), std::string::npos);
    const TRun version = Run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tintwright-batch (Tintwright) ", 0), 0u) << version.out;
}

// Threads over pictures and over row bands give the same files as one thread.
TEST_F(BatchTest, JobsDoNotChangeResults) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {B, C}, {G, H}}));
    fs::create_directory(Path("one"));
    fs::create_directory(Path("four"));
    fs::create_directory(Path("band"));
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("p" + std::to_string(i) + ".bmp");
        Picture(i % 2 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, 40 + i, 70 + i, {A, B, C, G, H})
            .SaveToFile(Path(names.back()).string());
    }
    auto args = [&](const std::string& out, const std::string& jobs) {
        std::vector<std::string> a{"-q", "-p", "p.palbmp", "-o", out, "-j", jobs};
        a.insert(a.end(), names.begin(), names.end());
        return a;
    };
    ASSERT_EQ(Run(args("one", "1")).status, 0);
    ASSERT_EQ(Run(args("four", "4")).status, 0);
    ASSERT_EQ(Run({"-q", "-p", "p.palbmp", "-o", "band", "-j", "8", "p3.bmp"}).status, 0);
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("one/" + n)), ReadAll(Path("four/" + n))) << n;
    EXPECT_EQ(ReadAll(Path("one/p3.bmp")), ReadAll(Path("band/p3.bmp")));
}

// A plain 24-bit file in a layout the bitmap writer would not produce
// (124-byte header, top-down rows, bytes between the header and the rows
// and after them) comes back byte for byte but for the recoloured pixels:
// padding that looks like a pixel colour is left alone too.
TEST_F(BatchTest, PlainFilesKeepEveryByteButTheirPixels) {
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const std::string a = "\x1e\x14\x0a", b = "\x3c\x32\x28", other = "\x01\x02\x03";  // A, B, a colour of no row
    const std::string gap = "GAPGAP", trailer = "TRAILER";
    const std::uint32_t offset = 14 + 124 + static_cast<std::uint32_t>(gap.size());
    std::string header = le32(124) + le32(3) + le32(static_cast<std::uint32_t>(-2)) + std::string("\x01\0\x18\0", 4) +
                         le32(0) + le32(24) + le32(2835) + le32(2835) + le32(0) + le32(0);
    header += std::string(124 - header.size(), '\0');
    // Rows of 3 pixels (9 bytes) and 3 bytes of padding that repeat A's first bytes.
    const std::string rows = a + other + a + a.substr(0, 3) + other + a + b + a.substr(0, 3);
    auto file = [&](const std::string& pixels) {
        return "BM" + le32(static_cast<std::uint32_t>(offset + pixels.size() + trailer.size())) + le32(0) +
               le32(offset) + header + gap + pixels + trailer;
    };
    WriteAll(Path("v5.bmp"), file(rows));
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    ASSERT_EQ(Run({"-p", "p.palbmp", "--suffix", "_out", "-q", "v5.bmp"}).status, 0);
    const std::string want = b + other + b + a.substr(0, 3) + other + b + b + a.substr(0, 3);
    EXPECT_EQ(ReadAll(Path("v5_out.bmp")), file(want));

    // The same picture cut short inside its rows is refused, naming it.
    WriteAll(Path("short.bmp"), file(rows).substr(0, offset + 10));
    const TRun run = Run({"-p", "p.palbmp", "--suffix", "_out", "-q", "short.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("short.bmp"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("short_out.bmp")));
}
