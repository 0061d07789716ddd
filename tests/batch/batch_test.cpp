// End-to-end runs of the built tintwright-batch on temporary files.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/recolour_picture.h"
#include "core/colour_map.h"
#include "core/colour_table.h"
#include "core/recolour.h"
#include "palette/palette_file.h"
#include "platform/bitmap.h"
#include "tests/batch/batch_fixture.h"
#include "tests/platform/bmp_builder.h"
#include "tests/platform/png_builder.h"
#include "tests/support/special_files.h"
#include "tests/support/uncopyable_attribute.h"

namespace fs = std::filesystem;

namespace nlohmann {
// GoogleTest shows a JSON value as its text (it would otherwise walk it as
// a container of JSON values without end).
void PrintTo(const json& value, std::ostream* os) { *os << value.dump(); }
}  // namespace nlohmann

namespace {

using namespace tw_batch_test;

enum class TMode { Change, Restore, Simultaneous };

class BatchTest : public TBatchFolderTest {
protected:
    // How a run's standard streams are connected.
    struct TIo {
        std::string input;          // standard input's bytes
        int stdinFd = -1;           // instead of `input`: this descriptor (a pipe kept open)
        std::string stdoutPath;     // instead of a file of the folder ("/dev/full")
        std::string stderrPath;
        bool closedPipeOut = false;  // standard output a pipe nobody reads
    };

    // Starts the program in the temporary folder with `args`.
    pid_t Start(const std::vector<std::string>& args, const TIo& io) const {
        const fs::path inFile = dir_ / ".stdin";
        WriteAll(inFile, io.input);
        int pipeFds[2] = {-1, -1};
        if (io.closedPipeOut && ::pipe(pipeFds) != 0) return -1;
        const std::string outFile = io.stdoutPath.empty() ? (dir_ / ".stdout").string() : io.stdoutPath;
        const std::string errFile = io.stderrPath.empty() ? (dir_ / ".stderr").string() : io.stderrPath;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            const int in = io.stdinFd >= 0 ? io.stdinFd : ::open(inFile.c_str(), O_RDONLY);
            const int out = io.closedPipeOut ? pipeFds[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (io.closedPipeOut) ::close(pipeFds[0]);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // As from a shell: the signals a run takes have their default action.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
            std::vector<char*> argv{const_cast<char*>(TW_BATCH_EXE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TW_BATCH_EXE, argv.data());
            ::_exit(127);
        }
        if (io.closedPipeOut) ::close(pipeFds[0]), ::close(pipeFds[1]);
        return pid;
    }

    TRun Wait(pid_t pid) const {
        TRun r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.out = ReadAll(dir_ / ".stdout");
        r.err = ReadAll(dir_ / ".stderr");
        for (const char* f : {".stdin", ".stdout", ".stderr"}) fs::remove(dir_ / f);
        return r;
    }

    // As Wait, but a run still going after `seconds` is killed and fails
    // the test, so a run that blocks cannot hang the tests.
    TRun WaitAtMost(pid_t pid, int seconds) const {
        for (int i = 0; i < seconds * 100; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return Wait(pid);
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "the run was still going after " << seconds << " s";
        return Wait(pid);
    }

    // Waits until the process `pid` has read at least `bytes` (its rchar
    // in /proc), at most 20 s; false when it did not, or ended first.
    static bool WaitUntilRead(pid_t pid, std::uint64_t bytes) {
        const std::string io = "/proc/" + std::to_string(pid) + "/io";
        for (int i = 0; i < 4000; ++i) {
            std::ifstream in(io);
            std::string key;
            std::uint64_t value = 0;
            while (in >> key >> value)
                if (key == "rchar:" && value >= bytes) return true;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return false;
            ::usleep(5000);
        }
        return false;
    }

    void ExpectStopGivesUp(const std::vector<std::string>& args, const std::string& picture, std::uint64_t readFirst,
                           const std::string& what) const;
    int CheckNearMisses(std::vector<std::string> args, const std::vector<TColor>& colours, const TColorTable& table,
                        TMode mode) const;

    TRun Run(const std::vector<std::string>& args, const TIo& io) const { return Wait(Start(args, io)); }
    TRun Run(const std::vector<std::string>& args) const { return Run(args, TIo{}); }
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

// A picture of 64 bits per pixel, a depth no BMP reader here takes.
std::string DeepPicture() {
    TBmpBuilder b;
    b.width = 2;
    b.height = 2;
    b.bits = 64;
    b.pixels.assign(32, 0x11);
    const std::vector<std::uint8_t> bytes = b.Build();
    return std::string(bytes.begin(), bytes.end());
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
        // Row 4's nearest colour is H: at its turn the A and B pixels are C.
        R"({"row": 4, "from": [200,0,0], "to": [0,200,0], "changed": 0, "warnings": ["from_absent"], "nearest": [250,5,5], "nearest_pixels": 1})",
        R"({"row": 5, "from": [250,5,5], "to": [5,5,250], "changed": 1, "warnings": ["to_present"]})",
    };
    for (const char* row : rows) EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
    EXPECT_NE(run.out.find(R"("file": "a.bmp", "output": "out/a.bmp", "ok": true, "width": 10, "height": 2, "bits": 24, "changed": 6)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("done": 1, "unchanged": 0, "failed": 0, "pixels_changed": 6)"), std::string::npos);
    EXPECT_EQ(run.err, "");  // the JSON report replaces the text one

    // The same facts in the text report: by default a line for the picture
    // and one per warning, with -v a line per row.
    const TRun text = Run({"-p", "p.palbmp", "-o", "out", "a.bmp"});
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.err,
              "tintwright-batch: warning: row 1's new colour (40,50,60) is replaced again by row 2\n"
              "tintwright-batch: warning: row 3 replaces (10,20,30), which row 1 replaces already\n"
              "a.bmp -> out/a.bmp: 10x2 24-bit, 6 pixels changed\n"
              "  warning: row 1: (40,50,60) already occurs in the picture, the opposite sequence cannot give the "
              "original back\n"
              "  warning: row 3 found no pixel of (10,20,30)\n"
              "  warning: row 4 found no pixel of (200,0,0); nearest (250,5,5), 1 pixel\n"
              "  warning: row 5: (5,5,250) already occurs in the picture, the opposite sequence cannot give the "
              "original back\n"
              "tintwright-batch: 1 done, 0 unchanged, 0 failed, 6 pixels changed, " +
                  text.err.substr(text.err.rfind(", ") + 2));
    EXPECT_EQ(text.out, "");
    const TRun verbose = Run({"-p", "p.palbmp", "-o", "out", "--verbose", "a.bmp"});
    ASSERT_EQ(verbose.status, 0);
    for (const char* line : {"a.bmp -> out/a.bmp: 10x2 24-bit, 6 pixels changed\n",
                             "  row 2 (40,50,60) -> (70,80,90): 5 changed\n",
                             "  row 4 (200,0,0) -> (0,200,0): 0 changed; warning: found no pixel of (200,0,0); "
                             "nearest (250,5,5), 1 pixel\n",
                             "  row 5 (250,5,5) -> (5,5,250): 1 changed; warning: (5,5,250) already occurs"})
        EXPECT_NE(verbose.err.find(line), std::string::npos) << line << "\n" << verbose.err;
}

// A picture that cannot be read or recoloured is named with its error; the
// others are still written, and the exit status says something failed.
TEST_F(BatchTest, BadPicturesFailAloneNamingTheirFiles) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("good1.bmp").string());
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("good2.bmp").string());
    WriteAll(Path("deep.bmp"), DeepPicture());
    WriteAll(Path("junk.bmp"), "this is no picture");
    fs::create_directory(Path("a_x.bmp"));  // the output name of a.bmp is a folder
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("a.bmp").string());
    const std::string aBytes = ReadAll(Path("a.bmp"));

    const TRun run = Run({"--suffix", "_x", "-j", "2", "-p", "p.palbmp", "good1.bmp", "deep.bmp", "missing.bmp",
                          "junk.bmp", "a.bmp", "good2.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tintwright-batch: Cannot read deep.bmp: unsupported bit depth 64\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("missing.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("junk.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("a_x.bmp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tintwright-batch: 2 done, 0 unchanged, 4 failed, "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Path("good1_x.bmp")));
    EXPECT_TRUE(fs::exists(Path("good2_x.bmp")));
    EXPECT_FALSE(fs::exists(Path("deep_x.bmp")));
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
        {{"-p", "bad.palbmp", "-i", "a.bmp"},
         "tintwright-batch: bad.palbmp: key 44 (row 4, target green): '12a' is not a valid integer value\n"},
        {{"-p", "short.palbmp", "-i", "a.bmp"},
         "tintwright-batch: short.palbmp: key 11 (row 1, source green): '' is not a valid integer value\n"},
        {{"-p", "p.palbmp", "-i", "--files-from", "none.txt"}, "tintwright-batch: Cannot read the list none.txt"},
        {{"-p", "p.palbmp", "-i", "--files-from", "sub"}, "tintwright-batch: Cannot read the list sub: Is a directory"},
        {{"-p", "p.palbmp", "-o", "nowhere", "a.bmp"}, "output folder nowhere does not exist"},
        {{"-p", "p.palbmp", "-o", "a.bmp", "b.bmp"}, "output folder a.bmp is not a folder"},
        {{"-p", "p.palbmp", "-o", ".", "a.bmp"}, "the result of a.bmp would overwrite the picture a.bmp"},
        {{"-p", "p.palbmp", "-o", "out", "a.bmp", "sub/a.bmp"}, "would both be written to out/a.bmp"},
        {{"-p", "p.palbmp", "-i", "a.bmp", "./a.bmp"}, "picture ./a.bmp is given twice (also as a.bmp)"},
        {{"-p", "p.palbmp", "-i", "a.bmp", "to_a.bmp"}, "picture to_a.bmp is given twice (also as a.bmp)"},
        {{"-p", "p.palbmp", "-i", "sub/up.bmp", "a.bmp"}, "picture a.bmp is given twice (also as sub/up.bmp)"},
        {{"-p", "p.palbmp", "-i", "a.bmp", "here/a.bmp"}, "picture here/a.bmp is given twice (also as a.bmp)"},
        {{"-p", "p.palbmp", "--suffix", "_x", "a.bmp", "a_x.bmp"},
         "the result of a.bmp would overwrite the picture a_x.bmp"},
    };
    fs::copy_file(Path("b.bmp"), Path("a_x.bmp"));
    fs::create_symlink("a.bmp", Path("to_a.bmp"));
    fs::create_symlink("../to_a.bmp", Path("sub/up.bmp"));  // a link to a link, from another folder
    fs::create_symlink(".", Path("here"));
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
        {{"-p", "p.palbmp", "-i", "-j", "-1", "a.bmp"}, "--jobs needs a number of threads from 1 to 1024 (0: one per processor), not '-1'"},
        {{"-p", "p.palbmp", "-i", "-j", "1025", "a.bmp"}, "not '1025'"},
        {{"-p", "p.palbmp", "-i", "-0", "a.bmp"}, "-0/--null is for the names of --files-from"},
        {{"-p", "p.palbmp", "-i", "-q", "-v", "a.bmp"}, "choose only one of -q/--quiet and -v/--verbose"},
        {{"-p", "p.palbmp", "-i", "--files-from="}, "--files-from needs a file name"},
        {{"-p", "p.palbmp", "-i", "--jobs=many", "a.bmp"}, "not 'many'"},
        {{"-p", "p.palbmp", "-i", "--report=xml", "a.bmp"}, "--report takes text, json or jsonl, not 'xml'"},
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
    // Every option and exit status is told in --help and in the manual page.
    const std::string manual = ReadAll(fs::path(TW_SOURCE_DIR) / "batch" / "tintwright-batch.1");
    for (std::string option : {"--palette", "--restore", "--simultaneous", "--output-dir", "--suffix", "--in-place",
                               "--jobs", "--report", "--quiet", "--verbose", "--dry-run", "--files-from", "--null",
                               "--help", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
        std::string roff;
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(roff), std::string::npos) << option;
    }
    // ... and so is every kind of picture.
    for (const char* kind : {"1, 4 and 8-bit", "RLE4", "RLE8", "colour table", "16-bit", "5-6-5", "alpha mask",
                             "core", "V5"}) {
        EXPECT_NE(help.out.find(kind), std::string::npos) << kind;
        EXPECT_NE(manual.find(kind), std::string::npos) << kind;
    }
    for (const char* status : {"0 if", "1 if", "2 if", "3 if"}) EXPECT_NE(help.out.find(status), std::string::npos) << status;
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n"}) EXPECT_NE(manual.find(status), std::string::npos) << status;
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
    fs::create_directory(Path("every"));
    ASSERT_EQ(Run(args("every", "0")).status, 0);  // one job per processor
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("one/" + n)), ReadAll(Path("every/" + n))) << n;
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("one/" + n)), ReadAll(Path("four/" + n))) << n;

    // One picture and eight jobs: the indices of an 8-bit picture of more
    // than twice 4 MiB are counted by two threads, each over its own rows,
    // comparing 32 indices a step with the two entries a row finds (A and
    // G) and with the end of the table (200 entries).
    TBmpBuilder big;
    big.width = 4096;
    big.height = 2100;
    big.bits = 8;
    for (int i = 0; i < 200; ++i) big.palette.push_back(i == 3 ? A : i == 6 ? G : PackColor(i, i, 7));
    big.colorsUsed = 200;
    big.pixels.resize(4096u * 2100u);
    std::uint64_t found = 0, past = 0;
    for (std::size_t i = 0; i < big.pixels.size(); ++i) {
        big.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 4096 * (i / 4096)) % 251);
        found += big.pixels[i] == 3 || big.pixels[i] == 6;
        past += big.pixels[i] >= 200;
    }
    const std::vector<std::uint8_t> bigBytes = big.Build();
    WriteAll(Path("big.bmp"), std::string(bigBytes.begin(), bigBytes.end()));
    const TRun split = Run({"--report=jsonl", "-p", "p.palbmp", "-o", "band", "-j", "8", "big.bmp"});
    const TRun whole = Run({"--report=jsonl", "-p", "p.palbmp", "-o", "one", "-j", "1", "big.bmp"});
    ASSERT_EQ(split.status, 0) << split.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(ReadAll(Path("one/big.bmp")), ReadAll(Path("band/big.bmp")));
    auto picture = [](std::string out, const std::string& folder) {
        out = out.substr(0, out.find('\n'));
        out.replace(out.find("\"output\": \"" + folder), 11 + folder.size(), "\"output\": \"");
        return out;
    };
    EXPECT_EQ(picture(split.out, "band"), picture(whole.out, "one"));
    EXPECT_NE(whole.out.find("\"changed\": " + std::to_string(found) + ", \"unchanged\": false"), std::string::npos)
        << whole.out;
    EXPECT_NE(whole.out.find("\"past_table\": " + std::to_string(past) + ","), std::string::npos) << whole.out;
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

namespace {

// Pictures and a palette for the runs over many files: every picture has
// pixels of A, so each one's result differs from it.
void MakePictures(const fs::path& folder, const std::vector<std::string>& names, int size = 8) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < names.size(); ++i)
        Picture(i % 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit, size + static_cast<int>(i % 5), size,
                {A, B, C, PackColor(static_cast<int>(i), 1, 1)})
            .SaveToFile((folder / names[i]).string());
}

// The bytes the window's change command and save give for a picture file.
std::string Recoloured(const fs::path& file, const TColorTable& table) {
    TBitmap b;
    b.LoadFromFile(file.string());
    ChangePalette(table, [&]() -> TPixelRows& { return b; }, nullptr);
    const auto bytes = b.SaveToMemory();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// The last line of a report, or "" when there is none (a run killed before
// it wrote anything), so a failing run fails the check, not the test program.
std::string LastLine(const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
}

using Json = nlohmann::json;

// A JSON value parsed strictly (UTF-8 checked too); fails the test on any
// error.
Json ParseJson(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        ADD_FAILURE() << e.what() << " in\n" << text;
        return Json::object();
    }
}

std::string Str(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string Base64Decode(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char ch : text) {
        const std::size_t d = digits.find(ch);
        if (d == std::string::npos)
            break;  // '=' ends the data
        bits = (bits << 6) | static_cast<unsigned>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// The exact name a picture object stands for: "file", or "file_base64"
// when the name is not UTF-8.
std::string FileOf(const Json& o) {
    return o.contains("file_base64") ? Base64Decode(Str(o.at("file_base64"))) : Str(o.at("file"));
}

}  // namespace

// Names from a list, with the bytes that trip up tools: blanks, a leading
// dash, a byte that is not UTF-8, and with -0 a line break. Each is
// recoloured under its own name, and the JSON report stays valid JSON that
// gives every name back exactly.
TEST_F(BatchTest, ListsOfAwkwardNames) {
    SavePalette(Path("p.palbmp").string(), Table({{A, E}}));
    const std::vector<std::string> plain{"a b.bmp", "-dash.bmp", "bad\xff.bmp", "caf\xc3\xa9 \xed\xa0\x80.bmp"};
    std::vector<std::string> all = plain;
    all.push_back("line\nbreak.bmp");
    MakePictures(Path("in"), all);

    std::string newlineList, nulList;
    for (const auto& n : plain) newlineList += "in/" + n + "\n";
    for (const auto& n : all) nulList += "in/" + n + std::string(1, '\0');
    WriteAll(Path("names.txt"), newlineList);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"--files-from", "names.txt"}, "", plain},
        {{"--files-from=-"}, newlineList.substr(0, newlineList.size() - 1), plain},  // no line end after the last
        {{"--files-from", "-", "-0"}, nulList, all},
        {{"--null", "--files-from=-"}, nulList.substr(0, nulList.size() - 1), all},
    };
    for (const Case& c : cases) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        std::vector<std::string> args{"-p", "p.palbmp", "-o", "out", "-j", "2", "--report=json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TIo io;
        io.input = c.input;
        const TRun run = Run(args, io);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& n : c.names) EXPECT_EQ(ReadAll(Path("out/" + n)), Recoloured(Path("in/" + n), Table({{A, E}}))) << n;
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()),
                  static_cast<long>(c.names.size()));
        const Json pictures = ParseJson(run.out).value("pictures", Json::array());
        ASSERT_EQ(pictures.size(), c.names.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Json& p = pictures[i];
            EXPECT_EQ(FileOf(p), "in/" + c.names[i]);
            EXPECT_EQ(p.contains("file_base64"), c.names[i].find('\xff') != std::string::npos ||
                                                     c.names[i].find('\xed') != std::string::npos);
        }
    }
    // The documented form, checked by bytes: U+FFFD for each stray byte.
    const TRun run = Run({"-p", "p.palbmp", "-o", "out", "--report=jsonl", "in/bad\xff.bmp"});
    EXPECT_NE(run.out.find(R"("file": "in/bad\ufffd.bmp", "file_base64": "aW4vYmFk/y5ibXA=")"), std::string::npos)
        << run.out;
}

// A list is checked as it is read: a picture that would overwrite an
// earlier one's result, or is given twice, fails alone; the rest are done.
// A name longer than the system allows fails alone too.
TEST_F(BatchTest, ListConflictsFailThePictureAlone) {
    SavePalette(Path("p.palbmp").string(), Table({{A, E}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp"});
    MakePictures(Path("in/sub"), {"a.bmp"});
    fs::create_directory(Path("out"));
    WriteAll(Path("list"), "in/a.bmp\nin/sub/a.bmp\n" + std::string(5000, 'x') + "\nin/b.bmp\n./in/b.bmp\n");
    const TRun run = Run({"-p", "p.palbmp", "-o", "out", "-j", "2", "--files-from", "list"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 6u) << run.err;
    EXPECT_EQ(lines[0], "in/a.bmp -> out/a.bmp: 8x8 32-bit, 14 pixels changed");
    EXPECT_EQ(lines[1], "tintwright-batch: the result of in/sub/a.bmp would be written to out/a.bmp, where an earlier "
                        "picture's result goes");
    EXPECT_EQ(lines[2].rfind("tintwright-batch: a name in list is longer than 4096 bytes: xxxx", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "in/b.bmp -> out/b.bmp: 9x8 24-bit, 16 pixels changed");
    EXPECT_EQ(lines[4], "tintwright-batch: the result of ./in/b.bmp would be written to out/b.bmp, where an earlier "
                        "picture's result goes");
    EXPECT_EQ(lines[5].rfind("tintwright-batch: 2 done, 0 unchanged, 3 failed, ", 0), 0u) << lines[5];
    EXPECT_EQ(ReadAll(Path("out/a.bmp")).size(), ReadAll(Path("in/a.bmp")).size());

    // With -i the same file under two names is given twice.
    WriteAll(Path("twice"), "in/b.bmp\nin/sub/../b.bmp\n");
    const TRun twice = Run({"-p", "p.palbmp", "-i", "-q", "--files-from", "twice"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("picture in/sub/../b.bmp is given twice"), std::string::npos) << twice.err;
}

// A row that finds no pixel names the colour nearest to its own among the
// colours its pass meets (largest channel difference, then most pixels),
// in every report form.
TEST_F(BatchTest, RowsThatFindNothingNameTheNearestColour) {
    const TColor far = PackColor(200, 200, 200), near1 = PackColor(101, 100, 100), find = PackColor(100, 100, 100);
    const TColor q = PackColor(102, 100, 100), r = PackColor(100, 98, 100);  // both 2 off, 3 and 5 pixels
    // Row 1 turns `far` (10 pixels) into near1, which row 2 then meets 1 off
    // its colour; judged by the original colours, row 2 meets r first.
    SavePalette(Path("p.palbmp").string(), Table({{far, near1}, {find, D}}));
    std::vector<TColor> pixels(10, far);
    pixels.insert(pixels.end(), 3, q);
    pixels.insert(pixels.end(), 5, r);
    // A small picture, and one large enough to be counted in a table of
    // every colour, the rest of it a colour far from all of them.
    for (const int width : {6, 1200}) {
    SCOPED_TRACE(width);
    const int height = width == 6 ? 3 : 1000;
    const std::size_t apart = width == 6 ? 1 : 7;
    TBitmap pic(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            // In the large picture no two of the named pixels touch.
            const std::size_t k = i / apart;
            SetPixel(pic, x, y, i % apart == 0 && k < pixels.size() ? pixels[k] : PackColor(0, 0, 0));
        }
    pic.SaveToFile(Path("a.bmp").string());
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{}, "warning: row 2 found no pixel of (100,100,100); nearest (101,100,100), 10 pixels\n"},
        {{"-v"}, "row 2 (100,100,100) -> (1,2,3): 0 changed; warning: found no pixel of (100,100,100); nearest "
                 "(101,100,100), 10 pixels\n"},
        {{"--report=json"}, R"("warnings": ["from_absent"], "nearest": [101,100,100], "nearest_pixels": 10})"},
        {{"--report=jsonl"}, R"("warnings": ["from_absent"], "nearest": [101,100,100], "nearest_pixels": 10})"},
        {{"-s"}, "warning: row 2 found no pixel of (100,100,100); nearest (100,98,100), 5 pixels\n"},
        {{"-s", "--report=jsonl"}, R"("warnings": ["from_absent"], "nearest": [100,98,100], "nearest_pixels": 5})"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-p", "p.palbmp", "--suffix", "_x", "a.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE((run.out + run.err).find(c.want), std::string::npos) << c.want << "\n" << run.out << run.err;
    }
    // Rows that change nothing and rows that find their colour are not searched.
    const TRun json = Run({"-p", "p.palbmp", "--suffix", "_x", "--report=jsonl", "a.bmp"});
    const std::string line = Lines(json.out)[0];
    EXPECT_EQ(line.find(R"("nearest":)"), line.rfind(R"("nearest":)")) << line;
    }
    // Without a report nothing is searched: -q -i on the large picture
    // still succeeds and changes it.
    const TRun quiet = Run({"-p", "p.palbmp", "-q", "-i", "a.bmp"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// A dry run reads and reports as a real run would, and writes nothing:
// every file keeps its bytes and its times.
TEST_F(BatchTest, DryRunWritesNothing) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {G, H}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp", "c.bmp"});
    WriteAll(Path("in/deep.bmp"), DeepPicture());
    fs::create_directory(Path("out"));
    struct stat before[4];
    const char* names[] = {"in/a.bmp", "in/b.bmp", "in/c.bmp", "in/deep.bmp"};
    std::string bytes[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(::stat(Path(names[i]).c_str(), &before[i]), 0);
        bytes[i] = ReadAll(Path(names[i]));
    }
    std::vector<std::string> files(names, names + 4);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-i"}, {"-o", "out"}, {"--suffix", "_x"}}) {
        std::vector<std::string> args{"-p", "p.palbmp", "--dry-run", "--report=jsonl"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.insert(args.end(), files.begin(), files.end());
        const TRun dry = Run(args);
        EXPECT_EQ(dry.status, 1) << dry.err;  // the 64-bit picture cannot be recoloured
        for (int i = 0; i < 4; ++i) {
            struct stat after {};
            ASSERT_EQ(::stat(Path(names[i]).c_str(), &after), 0);
            EXPECT_EQ(ReadAll(Path(names[i])), bytes[i]) << names[i];
            EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before[i].st_ctim.tv_nsec);
            EXPECT_EQ(after.st_ino, before[i].st_ino);
        }
        EXPECT_TRUE(fs::is_empty(Path("out")));
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("in")), fs::directory_iterator()), 4);
        // The same report as a real run, but for the dry-run flag and time.
        if (mode[0] != "-o") continue;
        args.erase(args.begin() + 2);
        const TRun real = Run(args);
        auto strip = [](std::string s) {
            for (const std::string& key : {std::string("\"seconds\": "), std::string("\"dry_run\": ")}) {
                const std::size_t at = s.find(key);
                s.erase(at, s.find(',', at) - at);
            }
            return s;
        };
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        auto dryLines = Lines(dry.out), realLines = Lines(real.out);  // in the order the pictures were done
        std::sort(dryLines.begin(), dryLines.end() - 1);
        std::sort(realLines.begin(), realLines.end() - 1);
        ASSERT_EQ(dryLines.size(), 5u);
        for (std::size_t i = 0; i + 1 < dryLines.size(); ++i) EXPECT_EQ(dryLines[i], realLines[i]);
        EXPECT_EQ(strip(dryLines.back()), strip(realLines.back()));
        EXPECT_NE(dryLines.back().find("\"dry_run\": true"), std::string::npos);
    }
}

// The JSON lines parse one by one, say what the JSON document says, and
// the text report lists the pictures in the order given, whichever thread
// finishes first.
TEST_F(BatchTest, ReportFormsAgreeAndKeepTheGivenOrder) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {H, G}}));
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(39 - i) + ".bmp");
    fs::create_directory(Path("in"));
    for (std::size_t i = 0; i < names.size(); ++i)  // every fifth picture is large: the others overtake it
        Picture(TPixelFormat::pf24bit, i % 5 ? 8 : 600, i % 5 ? 8 : 400, {A, B, C, PackColor(static_cast<int>(i), 0, 0)})
            .SaveToFile(Path("in/" + names[i]).string());
    names.push_back("missing.bmp");
    std::string list;
    for (const auto& n : names) list += "in/" + n + "\n";
    WriteAll(Path("list"), list);
    fs::create_directory(Path("out"));
    const std::vector<std::string> common{"-p", "p.palbmp", "-o", "out", "-j", "2", "--files-from", "list"};
    auto with = [&](const std::string& option) {
        std::vector<std::string> a = common;
        a.push_back(option);
        return Run(a);
    };
    const TRun text = with("--report=text"), json = with("--report=json"), jsonl = with("--report=jsonl");
    for (const TRun* r : {&text, &json, &jsonl}) EXPECT_EQ(r->status, 1);

    const std::vector<std::string> lines = Lines(text.err);
    std::vector<std::string> order;
    for (const auto& line : lines)
        if (line.rfind("in/", 0) == 0) order.push_back(line.substr(3, line.find(' ') - 3));
    order.push_back("missing.bmp");
    EXPECT_EQ(order, names);
    ASSERT_GE(lines.size(), 2u) << text.err;
    EXPECT_EQ(lines[lines.size() - 2].rfind("tintwright-batch: Cannot read in/missing.bmp", 0), 0u) << text.err;
    EXPECT_EQ(lines.back().rfind("tintwright-batch: 40 done, 0 unchanged, 1 failed, ", 0), 0u) << lines.back();

    const Json doc = ParseJson(json.out);
    const Json pictures = doc.value("pictures", Json::array());
    ASSERT_EQ(pictures.size(), 41u);
    std::map<std::string, Json> fromLines;
    Json summary;
    for (const auto& line : Lines(jsonl.out)) {
        Json o = ParseJson(line);
        const std::string type = Str(o["type"]);
        o.erase("type");
        if (type == "summary")
            summary = o;
        else
            EXPECT_TRUE(fromLines.emplace(Str(o["file"]), o).second);
    }
    ASSERT_EQ(fromLines.size(), 41u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Json& p = pictures[i];
        EXPECT_EQ(Str(p.at("file")), "in/" + names[i]);
        EXPECT_EQ(fromLines[Str(p.at("file"))], p) << Str(p.at("file"));
    }
    for (const char* key : {"palette", "sequence", "simultaneous", "dry_run", "done", "unchanged", "failed",
                            "pixels_changed", "interrupted_by"})
        EXPECT_EQ(summary.value(key, Json()), doc.value(key, Json())) << key;
    EXPECT_EQ(doc.at("done"), 40);
    EXPECT_EQ(doc.at("failed"), 1);
}

// GNU parallel splits a list over two job slots: the pictures and the
// merged JSON lines are those of one single run.
TEST_F(BatchTest, GnuParallelRunEqualsOneRun) {
    if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {B, C}}));
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("p" + std::to_string(i) + (i % 7 ? ".bmp" : " x.bmp"));
    MakePictures(Path("in"), names, 6);
    fs::create_directory(Path("one"));
    fs::create_directory(Path("many"));
    ASSERT_EQ(Shell("find in -name '*.bmp' -print0 | " + std::string(TW_BATCH_EXE) +
                    " -p p.palbmp -o one --report=jsonl --files-from=- -0 > one.jsonl"),
              0);
    ASSERT_EQ(Shell("find in -name '*.bmp' -print0 | parallel -0 -X -j 2 -n 100 " + std::string(TW_BATCH_EXE) +
                    " -p p.palbmp -o many --report=jsonl > many.jsonl"),
              0);
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("one/" + n)), ReadAll(Path("many/" + n))) << n;
    auto pictureLines = [&](const std::string& file, const std::string& out, int& summaries) {
        std::multiset<std::string> set;
        for (auto line : Lines(ReadAll(Path(file)))) {
            ParseJson(line);
            if (line.find(R"("type": "summary")") != std::string::npos) {
                ++summaries;
                continue;
            }
            const std::string field = "\"output\": \"" + out + "/";
            line.replace(line.find(field), field.size(), "\"output\": \"DIR/");
            set.insert(line);
        }
        return set;
    };
    int oneSummaries = 0, manySummaries = 0;
    const auto one = pictureLines("one.jsonl", "one", oneSummaries), many = pictureLines("many.jsonl", "many", manySummaries);
    EXPECT_EQ(one.size(), 200u);
    EXPECT_EQ(one, many);
    EXPECT_EQ(oneSummaries, 1);
    EXPECT_GE(manySummaries, 2);  // one per run, of at most 100 names
}

// -i through a symbolic link writes the file it leads to and keeps the
// link; the names of a file with two hard links are each replaced, once,
// as sed -i does, and a name given again after its file was replaced is
// still known as given twice.
TEST_F(BatchTest, InPlaceFollowsSymbolicLinksAndReplacesEachHardLink) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp"});
    fs::create_symlink("a.bmp", Path("in/link.bmp"));
    fs::create_hard_link(Path("in/b.bmp"), Path("in/hard.bmp"));
    const std::string a = Recoloured(Path("in/a.bmp"), Table({{A, B}}));
    const std::string b = Recoloured(Path("in/b.bmp"), Table({{A, B}}));
    ASSERT_EQ(Run({"-p", "p.palbmp", "-i", "-q", "in/link.bmp", "in/b.bmp", "in/hard.bmp"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("in/link.bmp")));
    EXPECT_EQ(ReadAll(Path("in/a.bmp")), a);
    EXPECT_EQ(ReadAll(Path("in/b.bmp")), b);
    EXPECT_EQ(ReadAll(Path("in/hard.bmp")), b);
    EXPECT_FALSE(fs::equivalent(Path("in/b.bmp"), Path("in/hard.bmp")));

    // From a list, the second name may come after the first is replaced.
    MakePictures(Path("in"), {"c.bmp"});
    const std::string c = Recoloured(Path("in/c.bmp"), Table({{A, B}}));
    WriteAll(Path("list"), "in/c.bmp\nin/./c.bmp\n");
    const TRun run = Run({"-p", "p.palbmp", "-i", "-q", "-j", "1", "--files-from", "list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("picture in/./c.bmp is given twice"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(Path("in/c.bmp")), c);
}

// With -i a picture in which no pixel changes keeps its file untouched
// (same inode, same time), whichever way its kind is recoloured, and every
// report form says so; with -o or --suffix its result is still written.
// (That the file was left alone is told in words by the text report; the
// JSON forms say "unchanged", which with -i means not rewritten.)
TEST_F(BatchTest, UnchangedPicturesAreNotRewrittenInPlace) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {E, F}}));
    const std::vector<std::string> kept{"plain.bmp", "indexed.bmp", "masked.bmp"};
    auto make = [&] {
        fs::remove_all(Path("in"));
        MakePictures(Path("in"), {"changes.bmp"});
        Picture(TPixelFormat::pf24bit, 6, 4, {C, D}).SaveToFile(Path("in/plain.bmp").string());
        TBitmap(5, 3, TPixelFormat::pf8bit).SaveToFile(Path("in/indexed.bmp").string());
        TBitmap(5, 3, TPixelFormat::pf16bit).SaveToFile(Path("in/masked.bmp").string());
        for (const auto& n : kept) fs::last_write_time(Path("in/" + n), fs::file_time_type{});
    };
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> a{"-p", "p.palbmp", "in/changes.bmp"};
        for (const auto& n : kept) a.push_back("in/" + n);
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct TFile {
        std::string bytes;
        ino_t inode;
    };
    auto look = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
        return TFile{ReadAll(Path(name)), st.st_ino};
    };

    for (const char* report : {"--report=text", "--report=json", "--report=jsonl", "-q"}) {
        make();
        std::map<std::string, TFile> before;
        for (const auto& n : kept) before[n] = look("in/" + n);
        const ino_t changedInode = look("in/changes.bmp").inode;
        const TRun run = Run(args({"-i", report}));
        ASSERT_EQ(run.status, 0) << report << "\n" << run.err;
        for (const auto& n : kept) {
            const TFile now = look("in/" + n);
            EXPECT_EQ(now.inode, before[n].inode) << report << " " << n;
            EXPECT_EQ(now.bytes, before[n].bytes) << report << " " << n;
            EXPECT_EQ(fs::last_write_time(Path("in/" + n)), fs::file_time_type{}) << report << " " << n;
        }
        EXPECT_NE(look("in/changes.bmp").inode, changedInode) << report;
        if (std::string(report) == "-q") continue;
        if (std::string(report) == "--report=text") {
            std::vector<std::string> lines;  // warnings apart
            for (const auto& line : Lines(run.err))
                if (line.rfind("  ", 0) != 0) lines.push_back(line);
            ASSERT_EQ(lines.size(), 5u) << run.err;
            EXPECT_EQ(lines[1], "in/plain.bmp: 6x4 24-bit, 0 pixels changed: unchanged, not rewritten");
            EXPECT_NE(lines[2].find(", 0 pixels changed: unchanged, not rewritten"), std::string::npos) << lines[2];
            EXPECT_NE(lines[3].find(", 0 pixels changed: unchanged, not rewritten"), std::string::npos) << lines[3];
            EXPECT_EQ(lines[4].rfind("tintwright-batch: 1 done, 3 unchanged, 0 failed, ", 0), 0u) << lines[4];
            continue;
        }
        Json pictures = Json::array();
        Json summary = Json::object();
        if (std::string(report) == "--report=json") {
            const Json doc = ParseJson(run.out);
            pictures = doc.value("pictures", Json::array());
            summary = doc;
        } else {
            for (const auto& line : Lines(run.out)) {
                const Json o = ParseJson(line);
                if (o.value("type", "") == "summary") summary = o;
                else pictures.push_back(o);
            }
        }
        ASSERT_EQ(pictures.size(), 4u) << run.out;
        for (const Json& o : pictures) {  // JSON lines come as the pictures are done
            const bool changes = o.value("file", "") == "in/changes.bmp";
            EXPECT_EQ(o.value("unchanged", Json()), !changes) << report << " " << o.value("file", "");
        }
        EXPECT_EQ(summary.value("unchanged", Json()), 3) << report;
        EXPECT_EQ(summary.value("done", Json()), 1) << report;
    }

    // A result under another name is written even when it equals its picture.
    make();
    fs::create_directory(Path("out"));
    const TRun toFolder = Run(args({"-o", "out"}));
    ASSERT_EQ(toFolder.status, 0) << toFolder.err;
    const TRun withSuffix = Run(args({"--suffix=_x"}));
    ASSERT_EQ(withSuffix.status, 0) << withSuffix.err;
    for (const auto& n : kept) {
        EXPECT_EQ(ReadAll(Path("out/" + n)), ReadAll(Path("in/" + n))) << n;
        const std::string stem = n.substr(0, n.size() - 4);
        EXPECT_EQ(ReadAll(Path("in/" + stem + "_x.bmp")), ReadAll(Path("in/" + n))) << n;
    }
    EXPECT_NE(withSuffix.err.find("in/plain.bmp -> in/plain_x.bmp: 6x4 24-bit, 0 pixels changed: unchanged\n"),
              std::string::npos)
        << withSuffix.err;
}

// A picture name that leads to a pipe nobody writes, a socket, a folder or
// a device fails alone, at once, naming the cause, however the run reads
// and writes; the others are done.
TEST_F(BatchTest, SpecialFilesFailAloneAtOnce) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    fs::create_directory(Path("in"));
    const std::vector<tw_test::TSpecialFile> special = tw_test::MakeSpecialFiles(Path("in").string(), ".bmp");
    const std::vector<std::vector<std::string>> modes{{"-o", "out"}, {"-i"}, {"-i", "-n"}, {"-o", "out", "-j", "2"}};
    for (const auto& mode : modes) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        MakePictures(Path("in"), {"good.bmp"});
        std::vector<std::string> args{"-p", "p.palbmp"};
        args.insert(args.end(), mode.begin(), mode.end());
        for (const auto& f : special) args.push_back(f.path);
        args.push_back("in/good.bmp");
        const TRun run = WaitAtMost(Start(args, TIo{}), 10);
        EXPECT_EQ(run.status, 1) << mode[0] << "\n" << run.err;
        for (const auto& f : special)
            EXPECT_NE(run.err.find("tintwright-batch: Cannot read " + f.path + ": " + f.cause + "\n"), std::string::npos)
                << mode[0] << "\n" << run.err;
        EXPECT_NE(run.err.find(", 4 failed, "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("in/good.bmp"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::is_fifo(special[0].path));
    EXPECT_TRUE(fs::is_socket(special[1].path));
    EXPECT_TRUE(fs::is_directory(special[2].path));
    EXPECT_TRUE(fs::is_symlink(special[3].path));
}

// SIGTERM, SIGINT, SIGHUP during an in-place run, and a reader that closes
// the pipe of the JSON lines: the run stops starting pictures, lets those
// in progress end, reports what was done and ends by the signal. Every
// picture is then its old or its new self, and no temporary file is left.
TEST_F(BatchTest, SignalsStopTheRunCleanly) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {C, D}}));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("p" + std::to_string(i) + ".bmp");
    MakePictures(Path("orig"), names, 60);
    std::map<std::string, std::string> old, recoloured;
    fs::create_directory(Path("new"));
    ASSERT_EQ(Shell("cd orig && " + std::string(TW_BATCH_EXE) + " -q -p ../p.palbmp -o ../new *.bmp"), 0);
    for (const auto& n : names) {
        old[n] = ReadAll(Path("orig/" + n));
        recoloured[n] = ReadAll(Path("new/" + n));
        ASSERT_NE(old[n], recoloured[n]);
    }
    struct Case {
        int signal;
        bool pipe;  // the signal comes from writing into a closed pipe
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGPIPE, true}}) {
        fs::remove_all(Path("in"));
        fs::copy(Path("orig"), Path("in"));
        std::vector<std::string> args{"-p", "p.palbmp", "-i", "-j", "2"};
        if (c.pipe) args.push_back("--report=jsonl");
        for (const auto& n : names) args.push_back("in/" + n);
        TIo io;
        io.closedPipeOut = c.pipe;
        const pid_t pid = Start(args, io);
        if (!c.pipe) {
            // Once the first pictures are reported, the run is under way.
            for (int i = 0; i < 2000 && ReadAll(Path(".stderr")).find("in/p1.bmp") == std::string::npos; ++i)
                ::usleep(1000);
            ::kill(pid, c.signal);
        }
        const TRun run = Wait(pid);
        EXPECT_EQ(run.signal, c.signal) << run.status << run.err;
        std::size_t changed = 0;
        for (const auto& n : names) {
            const std::string now = ReadAll(Path("in/" + n));
            EXPECT_TRUE(now == old[n] || now == recoloured[n]) << n;
            changed += now == recoloured[n];
        }
        EXPECT_LT(changed, names.size()) << "the run ended before the signal";
        for (const auto& e : fs::directory_iterator(Path("in")))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("in")), fs::directory_iterator()), 300);
        if (c.pipe) continue;
        // The report tells what was done.
        const std::string summary = LastLine(run.err);
        EXPECT_EQ(summary.rfind("tintwright-batch: " + std::to_string(changed) + " done, 0 unchanged, 0 failed", 0), 0u)
            << summary;
        EXPECT_NE(summary.find(std::string("(stopped by SIG") + sigabbrev_np(c.signal)), std::string::npos) << summary;
    }
}

// kill -9 at random moments of an in-place run: every picture is then its
// old or its new self, and once the naming child the kill may have found
// at work has ended, no hidden file is left in the folder.
TEST_F(BatchTest, KillDuringAnInPlaceRunLeavesEveryPictureOldOrNew) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {C, D}}));
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("p" + std::to_string(i) + ".bmp");
    MakePictures(Path("orig"), names, 60);
    fs::create_directory(Path("new"));
    std::map<std::string, std::string> old, recoloured;
    // How long a whole run takes, to kill within it.
    fs::copy(Path("orig"), Path("in"));
    std::vector<std::string> args{"-q", "-p", "p.palbmp", "-i", "-j", "2"};
    for (const auto& n : names) args.push_back("in/" + n);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(args).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (const auto& n : names) {
        old[n] = ReadAll(Path("orig/" + n));
        recoloured[n] = ReadAll(Path("in/" + n));
        ASSERT_NE(old[n], recoloured[n]);
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole.count()) + " us");
    // The child that names a result outlives the killed run by a few
    // steps: adopted here, it is waited for before the folder is looked at.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int trial = 0; trial < 5; ++trial) {
        fs::remove_all(Path("in"));
        fs::copy(Path("orig"), Path("in"));
        const auto at = std::uniform_int_distribution<long>(0, whole.count())(random);
        const pid_t pid = Start(args, TIo{});
        ::usleep(static_cast<useconds_t>(at));
        ::kill(pid, SIGKILL);
        Wait(pid);
        while (::waitpid(-1, nullptr, __WALL) > 0) {
        }
        std::size_t changed = 0;
        for (const auto& n : names) {
            const std::string now = ReadAll(Path("in/" + n));
            EXPECT_TRUE(now == old[n] || now == recoloured[n]) << n << " after " << at << " us";
            changed += now == recoloured[n];
        }
        std::vector<std::string> hidden;
        for (const auto& e : fs::directory_iterator(Path("in")))
            if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename().string());
        EXPECT_TRUE(hidden.empty()) << hidden.size() << " hidden, first " << hidden[0] << ", after " << at << " us";
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("in")), fs::directory_iterator()), 200);
        std::printf("killed after %ld us: %zu of %zu pictures new\n", at, changed, names.size());
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A picture replaced by another program (a `mv`) after it was read and
// before its result is put in its place: the picture fails saying so and
// the other program's file stays, for pixels and tables alike.
TEST_F(BatchTest, InPlaceResultNeverReplacesAPictureReplacedMeanwhile) {
    const TColourMap map = TColourMap::Sequential(ReadPasses(Table({{A, B}}), TSequence::Change));
    Picture(TPixelFormat::pf24bit, 6, 4, {A, C}).SaveToFile(Path("pixels.bmp").string());
    TBitmap indexed(6, 4, TPixelFormat::pf8bit);
    indexed.SaveToFile(Path("table.bmp").string());
    for (const char* name : {"pixels.bmp", "table.bmp"}) {
        SCOPED_TRACE(name);
        WriteAll(Path("other.bmp"), "the other program's picture");
        TRecolourOptions options;
        options.replacesInput = true;
        TPictureOutcome outcome;
        std::string failure;
        try {
            RecolourPicture(Path(name).string(), Path(name).string(), map, options, outcome, [&](const TPictureOutcome&) {
                fs::rename(Path("other.bmp"), Path(name));
                return true;
            });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find(Path(name).string() + ": the file changed since it was read"), std::string::npos)
            << failure;
        EXPECT_EQ(ReadAll(Path(name)), "the other program's picture");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    }
}

// Two in-place runs with different palettes over the same pictures at
// once: every picture holds exactly the changes of the runs that report it
// done; a run that lost the race says the picture changed since it was
// read.
TEST_F(BatchTest, ConcurrentInPlaceRunsLoseNoChange) {
    SavePalette(Path("p1.palbmp").string(), Table({{A, E}}));
    SavePalette(Path("p2.palbmp").string(), Table({{C, F}}));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("p" + std::to_string(i) + ".bmp");
    MakePictures(Path("in"), names);
    // What each picture must hold for each set of runs done: none, the
    // first, the second, both (the two palettes touch different colours).
    std::map<std::string, std::array<std::string, 4>> want;
    for (const auto& n : names) {
        const fs::path tmp = Path("tmp.bmp");
        auto& w = want[n];
        w[0] = ReadAll(Path("in/" + n));
        w[1] = Recoloured(Path("in/" + n), Table({{A, E}}));
        w[2] = Recoloured(Path("in/" + n), Table({{C, F}}));
        WriteAll(tmp, w[1]);
        w[3] = Recoloured(tmp, Table({{C, F}}));
    }
    auto args = [&](const char* palette) {
        std::vector<std::string> a{"--report=jsonl", "-p", palette, "-i", "-j", "2"};
        for (const auto& n : names) a.push_back("in/" + n);
        return a;
    };
    TIo io1, io2;
    io1.stdoutPath = Path("report1").string();
    io2.stdoutPath = Path("report2").string();
    const pid_t first = Start(args("p1.palbmp"), io1);
    const pid_t second = Start(args("p2.palbmp"), io2);
    WaitAtMost(first, 60);
    WaitAtMost(second, 60);
    std::map<std::string, int> done;
    int lost = 0;
    for (int run = 1; run <= 2; ++run)
        for (const std::string& line : Lines(ReadAll(Path("report" + std::to_string(run))))) {
            const Json o = Json::parse(line, nullptr, false);
            if (!o.is_object() || o.value("type", "") != "picture") continue;
            const std::string file = o.value("file", "").substr(3);
            if (o.value("ok", false)) {
                done[file] |= run;
            } else {
                ++lost;
                EXPECT_NE(o.value("error", "").find("changed since it was read"), std::string::npos) << line;
            }
        }
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("in/" + n)) == want[n][done[n]], true) << n << " done by " << done[n];
    std::printf("%d of %zu pictures lost the race\n", lost, 2 * names.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("in")), fs::directory_iterator()), 300);
}

// Results are never written through a symbolic link at their name,
// whatever it points to: the picture fails, the link and what it leads to
// stay; -i still follows the picture's own link.
TEST_F(BatchTest, ResultsAreNeverWrittenThroughLinks) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp"});
    MakePictures(Path("out"), {});
    const std::string a = ReadAll(Path("in/a.bmp")), b = ReadAll(Path("in/b.bmp"));
    fs::create_symlink("../in/a.bmp", Path("out/a.bmp"));
    fs::create_symlink("../in/a.bmp", Path("out/b.bmp"));
    fs::create_symlink("b.bmp", Path("in/a_x.bmp"));
    fs::create_symlink("nowhere.bmp", Path("in/b_x.bmp"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", "p.palbmp", "-o", "out", "in/a.bmp", "in/b.bmp"},
          std::vector<std::string>{"-p", "p.palbmp", "--suffix=_x", "in/a.bmp", "in/b.bmp"}}) {
        const TRun run = Run(args);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string output = args[2] == "-o" ? "out/" : "in/";
        for (const char* n : {"a", "b"}) {
            const std::string name = output + n + (args[2] == "-o" ? "" : "_x") + ".bmp";
            EXPECT_NE(run.err.find(name + ": it is a symbolic link"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
        }
        EXPECT_EQ(ReadAll(Path("in/a.bmp")), a);
        EXPECT_EQ(ReadAll(Path("in/b.bmp")), b);
        EXPECT_FALSE(fs::exists(Path("in/nowhere.bmp")));
    }
}

// -i keeps the picture's ACL and extended attributes; one the run may not
// set is a warning on the picture's report line, and the picture is done.
TEST_F(BatchTest, InPlaceKeepsAttributesAndWarnsOfThoseItCannot) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp"});
    const std::string pic = Path("in/a.bmp").string();
    if (const std::string why = tw_test::GiveUncopyableAttribute(pic); !why.empty()) GTEST_SKIP() << why;
    if (::lsetxattr(pic.c_str(), "user.origin", "camera", 6, 0) != 0) GTEST_SKIP() << "no extended attributes here";
    for (const fs::path& p : {dir_, Path("in")}) fs::permissions(p, fs::perms::all);
    ASSERT_EQ(::chown(Path("p.palbmp").c_str(), tw_test::kSaver, tw_test::kSaver), 0);
    const std::string want = Recoloured(pic, Table({{A, B}}));
    const std::string saver = std::to_string(tw_test::kSaver);
    const int status = Shell("setpriv --reuid=" + saver + " --regid=" + saver + " --clear-groups " +
                             std::string(TW_BATCH_EXE) + " -p p.palbmp -i in/a.bmp 2> err");
    const std::string err = ReadAll(Path("err"));
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(ReadAll(Path("in/a.bmp")), want);
    char value[16] = {};
    EXPECT_EQ(::lgetxattr(pic.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "camera");
    EXPECT_NE(err.find("  warning: " + tw_test::UncopyableAttributeWarning("in/a.bmp") + "\n"), std::string::npos)
        << err;
}

// A report that cannot be written is an error, told where it can be.
TEST_F(BatchTest, LostReportsFailTheRun) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp"});
    fs::create_directory(Path("out"));
    auto to = [](const char* out, const char* err) {
        TIo io;
        io.stdoutPath = out;
        io.stderrPath = err;
        return io;
    };
    struct Case {
        std::vector<std::string> args;
        TIo io;
        std::string message;  // on standard error; empty when it cannot be written either
    };
    const Case cases[] = {
        {{"--report=json"}, to("/dev/full", ""),
         "tintwright-batch: cannot write the report to standard output: No space left on device\n"},
        {{"--report=jsonl"}, to("/dev/full", ""),
         "tintwright-batch: cannot write the report to standard output: No space left on device\n"},
        {{}, to("", "/dev/full"), ""},
        {{"--help"}, to("/dev/full", ""), "tintwright-batch: cannot write to standard output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-p", "p.palbmp", "-o", "out", "in/a.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Run(args, c.io);
        EXPECT_EQ(run.status, 3) << c.message;
        if (!c.message.empty()) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
    }
}

// Failures outside a picture's own work: a list that cannot be read on
// (reading /proc/self/mem fails at its first byte) stops the run with a
// message and status 3, after the pictures already done; threads that
// cannot be started leave the work to those that can.
TEST_F(BatchTest, FailuresOutsideAPictureEndTheRunWithAMessage) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) names.push_back("p" + std::to_string(i) + ".bmp");
    MakePictures(Path("in"), names);
    fs::create_directory(Path("out"));
    const TRun run = Run({"-p", "p.palbmp", "-o", "out", "in/p0.bmp", "--files-from", "/proc/self/mem"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("tintwright-batch: Cannot read the list /proc/self/mem: Input/output error; the run was "
                           "stopped\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(Path("out/p0.bmp")));

#if !defined(__SANITIZE_ADDRESS__)
    // 30 MB of address space leave no room for six threads' stacks.
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    std::string command = "ulimit -v 30000 && " + std::string(TW_BATCH_EXE) + " -q -j 64 -p p.palbmp -o out";
    for (const auto& n : names) command += " in/" + n;
    ASSERT_EQ(Shell(command), 0);
    for (const auto& n : names) EXPECT_EQ(ReadAll(Path("out/" + n)), Recoloured(Path("in/" + n), Table({{A, B}}))) << n;
#endif
}

namespace {

// Colours every kind below can hold exactly: each channel is a value both
// 5 and 6 bits scale to.
const TColor K1 = PackColor(8, 16, 49), K2 = PackColor(206, 239, 247), K3 = PackColor(255, 0, 8),
             K4 = PackColor(16, 49, 206), K5 = PackColor(239, 8, 0), K6 = PackColor(49, 255, 16),
             K7 = PackColor(0, 0, 0), K8 = PackColor(247, 206, 239);

// A chain (K1 -> K2 -> K3), a swap (K4 <-> K5, which only --simultaneous
// keeps), a repeated colour (row 5) and a row to itself.
TColorTable KindsTable() { return Table({{K1, K2}, {K2, K3}, {K4, K5}, {K5, K4}, {K1, K6}, {K7, K7}, {K8, K1}}); }

// What the window's ten passes (or, simultaneously, the first row whose
// colour a pixel has) make of each colour.
std::vector<TColor> Reference(const std::vector<TColor>& colours, const TColorTable& table, TMode mode) {
    std::vector<TColor> out = colours;
    if (mode == TMode::Simultaneous) {
        for (TColor& c : out)
            for (int r = 1; r <= TColorTable::kRows; ++r)
                if (c == table.SourceColor(r)) {
                    c = table.TargetColor(r);
                    break;
                }
        return out;
    }
    TBitmap b(static_cast<int>(colours.size()), 1, TPixelFormat::pf24bit);
    for (std::size_t i = 0; i < colours.size(); ++i) SetPixel(b, static_cast<int>(i), 0, colours[i]);
    if (mode == TMode::Change)
        ChangePalette(table, [&]() -> TPixelRows& { return b; }, nullptr);
    else
        RestorePalette(table, [&]() -> TPixelRows& { return b; }, nullptr);
    for (std::size_t i = 0; i < colours.size(); ++i) out[i] = b.Pixel(static_cast<int>(i), 0);
    return out;
}

// A test picture and where its bytes are.
struct TFixture {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0, bits = 0;
    bool topDown = false;
    std::uint64_t pixelOffset = 0, stride = 0;
    std::uint32_t masks[3] = {0, 0, 0};  // pixel kinds with bit fields
    bool ownDecoder = false;             // 32-bit bit fields: read here, not by TBitmap
    int entries = 0, entryBytes = 4;     // indexed kinds
    std::uint64_t tableOffset = 0;
};

constexpr int kFixtureWidth = 13, kFixtureHeight = 6;

std::uint32_t ChannelValue(std::uint32_t v, std::uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint64_t max = mask >> shift;
    return static_cast<std::uint32_t>((((v & mask) >> shift) * 255 + max / 2) / max);
}

// The stored bits of a colour under three masks, found by search.
std::uint32_t ChannelBits(TColor c, const std::uint32_t* masks) {
    const int want[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        int shift = 0;
        while (!((masks[i] >> shift) & 1)) ++shift;
        for (std::uint32_t s = 0; s <= (masks[i] >> shift); ++s)
            if (ChannelValue(s << shift, masks[i]) == static_cast<std::uint32_t>(want[i])) {
                v |= s << shift;
                break;
            }
    }
    return v;
}

// An RLE stream of `rows` (top row first): the bottom row's first pixels
// as an absolute run, the rest as encoded runs, and in the second stored
// row a delta skipping three pixels (shown as index 0).
std::vector<std::uint8_t> EncodeRle(const std::vector<std::vector<int>>& rows, bool four) {
    std::vector<std::uint8_t> s;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::vector<int>& p = rows[rows.size() - 1 - k];
        std::size_t x = 0;
        if (k == 1) {
            s.insert(s.end(), {0, 2, 3, 0});
            x = 3;
        }
        if (p.size() - x >= 5) {
            s.insert(s.end(), {0, 5});
            if (four) {
                s.push_back(static_cast<std::uint8_t>(p[x] << 4 | p[x + 1]));
                s.push_back(static_cast<std::uint8_t>(p[x + 2] << 4 | p[x + 3]));
                s.push_back(static_cast<std::uint8_t>(p[x + 4] << 4));
                s.push_back(0);
            } else {
                for (int i = 0; i < 5; ++i) s.push_back(static_cast<std::uint8_t>(p[x + i]));
                s.push_back(0);
            }
            x += 5;
        }
        while (x < p.size()) {
            std::size_t n = 1;
            while (x + n < p.size() && p[x + n] == p[x]) ++n;
            s.push_back(static_cast<std::uint8_t>(n));
            s.push_back(static_cast<std::uint8_t>(four ? (p[x] << 4 | p[x]) : p[x]));
            x += n;
        }
        s.insert(s.end(), {0, static_cast<std::uint8_t>(k + 1 == rows.size() ? 1 : 0)});
    }
    return s;
}

const std::vector<std::uint8_t> kGap = {'G', 'A', 'P', 0x1e, 0x14, 0x0a};
const std::string kTrailer = "TRAILER";

TFixture Finish(TFixture f, TBmpBuilder b) {
    b.gap = kGap;
    f.bytes = b.Build();
    f.bytes.insert(f.bytes.end(), kTrailer.begin(), kTrailer.end());
    f.width = b.width;
    f.height = b.height < 0 ? -b.height : b.height;
    f.topDown = b.height < 0;
    f.bits = b.bits;
    f.pixelOffset = f.bytes.size() - kTrailer.size() - b.pixels.size();
    f.stride = (static_cast<std::uint64_t>(f.width) * f.bits + 31) / 32 * 4;
    f.entryBytes = b.headerSize == 12 ? 3 : 4;
    f.tableOffset = 14 + b.headerSize;
    f.entries = static_cast<int>(b.palette.size());
    // A core header has no count of entries: the table fills the room
    // before the pixels, the gap too.
    if (b.headerSize == 12 && f.entries)
        f.entries = std::min(1 << f.bits, static_cast<int>((f.pixelOffset - f.tableOffset) / 3));
    return f;
}

TFixture IndexedFixture(const std::string& name, int bits, std::uint32_t compression, std::uint32_t headerSize) {
    // Every key colour, one twice, then others; 1-bit tables hold two.
    std::vector<TColor> table = {K1, K4, K2, K5, K8, K7, K3, K6, K1};
    const int full = 1 << bits;
    for (int i = static_cast<int>(table.size()); i < std::min(full, 40); ++i) table.push_back(PackColor(i, 2 * i, 3 * i));
    table.resize(static_cast<std::size_t>(std::min<int>(full, static_cast<int>(table.size()))));
    TBmpBuilder b;
    b.headerSize = headerSize;
    b.width = kFixtureWidth;
    b.height = kFixtureHeight;
    b.bits = static_cast<std::uint16_t>(bits);
    b.compression = compression;
    b.palette = table;
    b.colorsUsed = headerSize == 12 || static_cast<int>(table.size()) == full ? 0 : static_cast<std::uint32_t>(table.size());
    std::vector<std::vector<int>> rows(kFixtureHeight, std::vector<int>(kFixtureWidth));
    for (int y = 0; y < kFixtureHeight; ++y)
        for (int x = 0; x < kFixtureWidth; ++x) rows[y][x] = (x / 3 + 2 * y + x * y) % static_cast<int>(table.size());
    if (compression) {
        b.pixels = EncodeRle(rows, bits == 4);
    } else {
        const std::size_t stride = (kFixtureWidth * bits + 31) / 32 * 4;
        for (int k = 0; k < kFixtureHeight; ++k) {
            std::vector<std::uint8_t> row(stride, 0xA5);  // padding that is no index of the row
            for (int x = 0; x < kFixtureWidth; ++x) {
                const int bit = x * bits, shift = 8 - bits - bit % 8;
                std::uint8_t& byte = row[static_cast<std::size_t>(bit / 8)];
                if (bit % 8 == 0) byte = 0;
                byte = static_cast<std::uint8_t>(byte | rows[kFixtureHeight - 1 - k][x] << shift);
            }
            b.pixels.insert(b.pixels.end(), row.begin(), row.end());
        }
    }
    TFixture f;
    f.name = name;
    return Finish(f, b);
}

// A pixel kind: the keys, their neighbours and other colours; every bit
// outside the colour masks (alpha, unused, fourth byte) varies.
TFixture PixelFixture(const std::string& name, int bits, std::uint32_t compression, std::uint32_t headerSize,
                      std::vector<std::uint32_t> masks, bool topDown, int width = kFixtureWidth,
                      int height = kFixtureHeight) {
    const std::uint32_t colour[3] = {masks.size() > 0 ? masks[0] : (bits == 16 ? 0x7C00u : 0xFF0000u),
                                     masks.size() > 1 ? masks[1] : (bits == 16 ? 0x03E0u : 0xFF00u),
                                     masks.size() > 2 ? masks[2] : (bits == 16 ? 0x001Fu : 0xFFu)};
    const std::uint32_t colourBits = colour[0] | colour[1] | colour[2];
    const TColor keys[] = {K1, K2, K3, K4, K5, K6, K7, K8};
    TBmpBuilder b;
    b.headerSize = headerSize;
    b.width = width;
    b.height = topDown ? -height : height;
    b.bits = static_cast<std::uint16_t>(bits);
    b.compression = compression;
    b.masks = masks;
    const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    std::uint32_t state = 7;
    for (int k = 0; k < height; ++k) {
        std::vector<std::uint8_t> row(stride, 0x1e);  // padding that starts like K1's bytes
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int i = x + k * width;
            std::uint32_t v = i % 5 == 4 ? (state >> 7) & colourBits : ChannelBits(keys[i % 8], colour);
            v |= state & ~colourBits & (bits == 16 ? 0xFFFFu : 0xFFFFFFFFu);
            for (int byte = 0; byte < bits / 8; ++byte) row[static_cast<std::size_t>(x * bits / 8 + byte)] = static_cast<std::uint8_t>(v >> (8 * byte));
        }
        b.pixels.insert(b.pixels.end(), row.begin(), row.end());
    }
    TFixture f;
    f.name = name;
    for (int i = 0; i < 3; ++i) f.masks[i] = colour[i];
    f.ownDecoder = bits == 32 && compression != 0;
    return Finish(f, b);
}

std::vector<TFixture> Fixtures() {
    return {
        IndexedFixture("1-bit", 1, 0, 40),
        IndexedFixture("4-bit", 4, 0, 40),
        IndexedFixture("8-bit", 8, 0, 40),
        IndexedFixture("RLE4", 4, 2, 40),
        IndexedFixture("RLE8", 8, 1, 108),
        IndexedFixture("8-bit core header", 8, 0, 12),
        IndexedFixture("4-bit V5 header", 4, 0, 124),
        PixelFixture("24-bit core header", 24, 0, 12, {}, false),
        PixelFixture("16-bit 5-5-5", 16, 0, 40, {}, false),
        PixelFixture("16-bit 5-6-5", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, false),
        PixelFixture("16-bit 5-5-5 alpha V5 top-down", 16, 3, 124, {0x7C00, 0x03E0, 0x001F, 0x8000}, true),
        PixelFixture("32-bit masked", 32, 3, 40, {0xFF0000, 0xFF00, 0xFF}, false),
        PixelFixture("32-bit RGBA masks V4", 32, 3, 108, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false),
        PixelFixture("32-bit V5 alpha", 32, 3, 124, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false),
        PixelFixture("32-bit 10-10-10 alpha", 32, 6, 56, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, false),
        PixelFixture("top-down 24-bit", 24, 0, 124, {}, true),
        PixelFixture("top-down 32-bit", 32, 0, 40, {}, true),
    };
}

// The colours of a picture, top row first: read by TBitmap, or for 32-bit
// bit fields here.
std::vector<TColor> ColoursOf(const TFixture& f, const std::string& bytes) {
    std::vector<TColor> out;
    if (!f.ownDecoder) {
        TBitmap b;
        b.LoadFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), f.name);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) out.push_back(b.Pixel(x, y));
        return out;
    }
    for (int y = 0; y < f.height; ++y) {
        const std::uint64_t row = f.pixelOffset + static_cast<std::uint64_t>(f.topDown ? y : f.height - 1 - y) * f.stride;
        for (int x = 0; x < f.width; ++x) {
            std::uint32_t v = 0;
            std::memcpy(&v, bytes.data() + row + 4 * x, 4);
            out.push_back(PackColor(static_cast<int>(ChannelValue(v, f.masks[0])),
                                    static_cast<int>(ChannelValue(v, f.masks[1])),
                                    static_cast<int>(ChannelValue(v, f.masks[2]))));
        }
    }
    return out;
}

// Where the result may differ from the picture: the colour bytes of a
// table entry whose colour changes, or the colour bits of a pixel whose
// colour changes. Empty when it differs nowhere else.
std::string UnexpectedChanges(const TFixture& f, const std::string& in, const std::string& out, const TColorTable& table,
                              TMode mode, const std::vector<TColor>& before, const std::vector<TColor>& after) {
    if (in.size() != out.size()) return "size " + std::to_string(out.size()) + " instead of " + std::to_string(in.size());
    std::string problems;
    if (f.entries) {
        std::vector<TColor> entries;
        for (int e = 0; e < f.entries; ++e) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(in.data() + f.tableOffset + e * f.entryBytes);
            entries.push_back(PackColor(p[2], p[1], p[0]));
        }
        const std::vector<TColor> want = Reference(entries, table, mode);
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == out[i]) continue;
            const std::int64_t at = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(f.tableOffset);
            const std::int64_t e = at / f.entryBytes;
            if (at < 0 || e >= f.entries || at % f.entryBytes >= 3 || want[e] == entries[e])
                problems += " byte " + std::to_string(i);
        }
        for (int e = 0; e < f.entries; ++e) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(out.data() + f.tableOffset + e * f.entryBytes);
            if (PackColor(p[2], p[1], p[0]) != want[e]) problems += " entry " + std::to_string(e);
        }
        return problems;
    }
    const int bytesPerPixel = f.bits / 8;
    const std::uint32_t colourBits = f.bits == 24 ? 0xFFFFFFu : f.masks[0] | f.masks[1] | f.masks[2];
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i]) continue;
        const std::int64_t at = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(f.pixelOffset);
        const std::int64_t storedRow = at / static_cast<std::int64_t>(f.stride), x = at % static_cast<std::int64_t>(f.stride) / bytesPerPixel;
        if (at < 0 || storedRow >= f.height || x >= f.width) {
            problems += " byte " + std::to_string(i);
            continue;
        }
        const std::int64_t y = f.topDown ? storedRow : f.height - 1 - storedRow;
        const std::size_t pixel = static_cast<std::size_t>(y * f.width + x);
        const int byte = static_cast<int>(at % static_cast<std::int64_t>(f.stride) % bytesPerPixel);
        const std::uint8_t outside = static_cast<std::uint8_t>(~(colourBits >> (8 * byte)));
        if (before[pixel] == after[pixel] || ((in[i] ^ out[i]) & outside))
            problems += " byte " + std::to_string(i) + " (pixel " + std::to_string(x) + "," + std::to_string(y) + ")";
    }
    return problems;
}

}  // namespace

// Every kind of BMP file, for the change, the restore and the simultaneous
// sequence: the result's colours are the picture's colours through the
// ten passes, its bytes differ only where a colour had to change, every
// report counts the changed pixels, a quiet run (which copies a table
// picture's pixels unread) writes the same file, and a dry run reports
// the same and writes nothing.
TEST_F(BatchTest, EveryKindGetsTheColoursOfTheTenPasses) {
    const TColorTable table = KindsTable();
    SavePalette(Path("p.palbmp").string(), table);
    fs::create_directory(Path("out"));
    fs::create_directory(Path("quiet"));
    for (const TFixture& f : Fixtures()) {
        const std::string in(f.bytes.begin(), f.bytes.end());
        WriteAll(Path("in.bmp"), in);
        const std::vector<TColor> before = ColoursOf(f, in);
        ASSERT_EQ(before.size(), static_cast<std::size_t>(kFixtureWidth * kFixtureHeight)) << f.name;
        for (TMode mode : {TMode::Change, TMode::Restore, TMode::Simultaneous}) {
            const char* modeName = mode == TMode::Change ? "change" : mode == TMode::Restore ? "restore" : "simultaneous";
            SCOPED_TRACE(f.name + ", " + modeName);
            std::vector<std::string> args{"-p", "p.palbmp", "--report=jsonl", "in.bmp"};
            if (mode == TMode::Restore) args.push_back("--restore");
            if (mode == TMode::Simultaneous) args.push_back("-s");
            std::vector<std::string> real = args, quiet = args, dry = args;
            real.insert(real.end(), {"-o", "out"});
            quiet.insert(quiet.end(), {"-o", "quiet", "-q", "--report=text"});
            dry.insert(dry.end(), {"-o", "out", "-n"});
            fs::remove(Path("out/in.bmp"));
            fs::remove(Path("quiet/in.bmp"));
            const TRun dryRun = Run(dry);
            ASSERT_EQ(dryRun.status, 0) << dryRun.err;
            EXPECT_FALSE(fs::exists(Path("out/in.bmp")));
            const TRun run = Run(real);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string out = ReadAll(Path("out/in.bmp"));
            const std::vector<TColor> want = Reference(before, table, mode);
            EXPECT_EQ(ColoursOf(f, out), want);
            EXPECT_EQ(UnexpectedChanges(f, in, out, table, mode, before, want), "");
            ASSERT_EQ(Run(quiet).status, 0);
            EXPECT_EQ(ReadAll(Path("quiet/in.bmp")), out);
            EXPECT_EQ(ReadAll(Path("in.bmp")), in);

            const Json line = ParseJson(Lines(run.out)[0]);
            std::size_t changed = 0;
            for (std::size_t i = 0; i < want.size(); ++i) changed += want[i] != before[i];
            EXPECT_GT(changed, 0u);
            EXPECT_EQ(line.value("changed", Json()), changed);
            EXPECT_EQ(line.value("recoloured", ""), f.entries ? "table" : "pixels");
            if (f.entries) {
                EXPECT_EQ(line.value("table_entries", Json()), f.entries);
                EXPECT_EQ(line.value("past_table", Json()), 0);
                EXPECT_EQ(line.value("data_cut_short", Json()), false);
            }
            EXPECT_EQ(Lines(dryRun.out)[0], Lines(run.out)[0]);

            // Replaced in place, and beside itself, the picture gets the same bytes.
            fs::copy_file(Path("in.bmp"), Path("again.bmp"), fs::copy_options::overwrite_existing);
            std::vector<std::string> inPlace = args, beside = args;
            *std::find(inPlace.begin(), inPlace.end(), "in.bmp") = "again.bmp";
            inPlace.insert(inPlace.end(), {"-i", "-q", "--report=text"});
            beside.insert(beside.end(), {"--suffix", "_new"});
            ASSERT_EQ(Run(inPlace).status, 0);
            ASSERT_EQ(Run(beside).status, 0);
            EXPECT_EQ(ReadAll(Path("again.bmp")), out);
            EXPECT_EQ(ReadAll(Path("in_new.bmp")), out);
            fs::remove(Path("in_new.bmp"));
        }
    }
}

// The nearest colour of every row worth a search that finds nothing,
// counted over every pixel as the row's pass meets it: rows that change a
// colour no earlier row finds.
std::map<int, std::pair<TColor, std::uint64_t>> NearestByBruteForce(const std::vector<TColor>& colours,
                                                                   const TColorTable& table, TMode mode) {
    std::vector<std::pair<TColor, TColor>> passes;
    for (int r = 1; r <= TColorTable::kRows; ++r) {
        const TColor s = table.SourceColor(r), t = table.TargetColor(r);
        passes.push_back(mode == TMode::Restore ? std::pair{t, s} : std::pair{s, t});
    }
    std::map<TColor, std::uint64_t> pixels;
    for (TColor c : colours) ++pixels[c];
    std::map<int, std::pair<TColor, std::uint64_t>> out;
    for (std::size_t r = 0; r < passes.size(); ++r) {
        bool searched = passes[r].first != passes[r].second;
        for (std::size_t e = 0; e < r; ++e) searched = searched && passes[e].first != passes[r].first;
        std::map<TColor, std::uint64_t> met;
        for (const auto& [colour, n] : pixels) {
            TColor c = colour;
            bool taken = false;
            for (std::size_t e = 0; e < r && !taken; ++e) {
                if (c != passes[e].first) continue;
                if (mode == TMode::Simultaneous)
                    taken = true;
                else
                    c = passes[e].second;
            }
            if (taken) continue;
            searched = searched && c != passes[r].first;
            met[c] += n;
        }
        if (!searched || met.empty()) continue;
        int best = 256;
        std::pair<TColor, std::uint64_t> nearest;
        for (const auto& [c, n] : met) {  // lower colour values first
            const TColor f = passes[r].first;
            const int d = std::max({std::abs(RedOf(c) - RedOf(f)), std::abs(GreenOf(c) - GreenOf(f)),
                                    std::abs(BlueOf(c) - BlueOf(f))});
            if (d < best || (d == best && n > nearest.second)) best = d, nearest = {c, n};
        }
        out[static_cast<int>(r + 1)] = nearest;
    }
    return out;
}

// Runs the program on in.bmp with `args` and a JSON report, in `mode`, and
// checks each row's near miss against a count of every pixel of `colours`;
// returns how many rows had one.
int BatchTest::CheckNearMisses(std::vector<std::string> args, const std::vector<TColor>& colours,
                               const TColorTable& table, TMode mode) const {
    for (const char* a : {"-p", "p.palbmp", "--report=jsonl", "in.bmp"}) args.push_back(a);
    if (mode == TMode::Restore) args.push_back("--restore");
    if (mode == TMode::Simultaneous) args.push_back("-s");
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return 0;
    const Json rows = ParseJson(Lines(run.out)[0]).at("rows");
    const auto want = NearestByBruteForce(colours, table, mode);
    int searched = 0;
    for (const Json& row : rows) {
        const int r = row.at("row").get<int>();
        SCOPED_TRACE("row " + std::to_string(r));
        const auto it = want.find(r);
        EXPECT_EQ(row.contains("nearest"), it != want.end());
        if (it == want.end() || !row.contains("nearest")) continue;
        ++searched;
        const Json& rgb = row.at("nearest");
        EXPECT_EQ(PackColor(rgb.at(0).get<int>(), rgb.at(1).get<int>(), rgb.at(2).get<int>()), it->second.first);
        EXPECT_EQ(row.at("nearest_pixels").get<std::uint64_t>(), it->second.second);
    }
    return searched;
}

// Every kind, small and (for the streamed kinds) large enough to be read in
// several chunks: the nearest colours the reports name are those a count of
// every pixel gives, in each sequence. The palette's rows finding nothing
// lie a few units off colours the picture has, or that a chain gives it,
// or far from every colour.
TEST_F(BatchTest, NearMissesOfEveryKindAreThoseOfACountOfEveryPixel) {
    auto off = [](TColor c, int d) {
        return PackColor(std::clamp(RedOf(c) + d, 0, 255), std::clamp(GreenOf(c) - d, 0, 255), BlueOf(c));
    };
    // Restored, the rows a few units off give colours that a 16-bit
    // picture cannot hold: they find nothing then either.
    const TColor x1 = PackColor(3, 5, 7), x2 = PackColor(250, 1, 100), x3 = PackColor(77, 200, 9);
    // Rows 9 and 10 have colours of 4-bit channels: their 64 values in a
    // 4-4-4 picture with four unused bits are too many to hash apart.
    const TColorTable table = Table({{K1, K2}, {off(K2, 1), x1}, {off(K4, 2), x2}, {K5, K6}, {off(K8, -3), x3},
                                     {PackColor(128, 128, 128), x1}, {off(K6, 4), x2}, {off(K2, 1), x3},
                                     {PackColor(17, 34, 51), PackColor(34, 51, 68)},
                                     {PackColor(68, 85, 102), PackColor(102, 119, 136)}});
    SavePalette(Path("p.palbmp").string(), table);
    std::vector<TFixture> fixtures = Fixtures();
    for (const TFixture& f : std::vector<TFixture>{
             PixelFixture("large 16-bit 5-6-5", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, false, 700, 900),
             PixelFixture("large 16-bit 4-4-4", 16, 3, 40, {0x0F00, 0x00F0, 0x000F}, false, 700, 900),
             PixelFixture("large 32-bit 10-10-10", 32, 6, 56, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, false, 500, 700),
             PixelFixture("large 32-bit RGBA masks", 32, 3, 108, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false, 500, 700),
             PixelFixture("large top-down 24-bit", 24, 0, 124, {}, true, 700, 600)})
        fixtures.push_back(f);
    int searchedRows = 0;
    fs::create_directory(Path("out"));
    for (const TFixture& f : fixtures) {
        const std::string in(f.bytes.begin(), f.bytes.end());
        WriteAll(Path("in.bmp"), in);
        const std::vector<TColor> before = ColoursOf(f, in);
        // The large pictures of whole colour bytes also written, by a
        // thread of their own that takes part in the search.
        const bool written = f.name == "large top-down 24-bit" || f.name == "large 32-bit RGBA masks";
        for (int i = 0; i < (written ? 6 : 3); ++i) {
            const TMode mode = std::array{TMode::Change, TMode::Restore, TMode::Simultaneous}[i % 3];
            SCOPED_TRACE(f.name + (mode == TMode::Change ? ", change" : mode == TMode::Restore ? ", restore" : ", at once") +
                         (i >= 3 ? ", written" : ""));
            const std::vector<std::string> where = i >= 3 ? std::vector<std::string>{"-o", "out", "-j", "2"}
                                                          : std::vector<std::string>{"-n", "-i"};
            searchedRows += CheckNearMisses(where, before, table, mode);
        }
    }
    EXPECT_GT(searchedRows, 100);
}

// An 8-bit picture whose table holds a row's colour that no pixel names:
// that row finds nothing, and its nearest colour is that of a count of
// every pixel, though at first only the entries of the palette's colours
// are counted.
TEST_F(BatchTest, ARowWhoseEntryNamesNoPixelGetsItsNearestColour) {
    const TColor nearA = PackColor(RedOf(A) + 2, GreenOf(A), BlueOf(A)), far = PackColor(100, 100, 100);
    SavePalette(Path("p.palbmp").string(), Table({{A, E}, {B, F}}));
    TBmpBuilder unused;
    unused.width = 4;
    unused.height = 2;
    unused.bits = 8;
    unused.palette = {A, nearA, far, B};
    unused.pixels = {1, 1, 2, 3, 1, 2, 2, 3};  // no pixel of entry 0
    const std::vector<std::uint8_t> bytes = unused.Build();
    WriteAll(Path("unused.bmp"), std::string(bytes.begin(), bytes.end()));
    const TRun run = Run({"-p", "p.palbmp", "-n", "-i", "--report=jsonl", "unused.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json row = ParseJson(Lines(run.out)[0]).at("rows").at(0);
    ASSERT_TRUE(row.contains("nearest")) << row.dump();
    const Json& rgb = row.at("nearest");
    EXPECT_EQ(PackColor(rgb.at(0).get<int>(), rgb.at(1).get<int>(), rgb.at(2).get<int>()), nearA);
    EXPECT_EQ(row.at("nearest_pixels").get<std::uint64_t>(), 3u);
}

// An 8-bit picture of `indices` (top row first), uncompressed or RLE8. The
// RLE rows are absolute runs of the lengths `runs` gives in turn (pixels
// left over too few for one go as encoded runs of one).
std::vector<std::uint8_t> EightBitPicture(const std::vector<TColor>& table, const std::vector<std::uint8_t>& indices,
                                          int width, bool rle, const std::vector<int>& runs) {
    const int height = static_cast<int>(indices.size()) / width;
    TBmpBuilder b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = rle ? 1 : 0;
    b.palette = table;
    b.colorsUsed = table.size() < 256 ? static_cast<std::uint32_t>(table.size()) : 0;
    std::size_t next = 0;
    for (int k = 0; k < height; ++k) {
        const std::uint8_t* row = indices.data() + static_cast<std::size_t>(height - 1 - k) * static_cast<std::size_t>(width);
        if (!rle) {
            b.pixels.insert(b.pixels.end(), row, row + width);
            b.pixels.resize(b.pixels.size() + static_cast<std::size_t>((4 - width % 4) % 4), 0);
            continue;
        }
        for (int x = 0; x < width;) {
            const int n = std::min(runs[next++ % runs.size()], width - x);
            if (n < 3) {
                for (int i = 0; i < n; ++i) b.pixels.insert(b.pixels.end(), {1, row[x + i]});
            } else {
                b.pixels.insert(b.pixels.end(), {0, static_cast<std::uint8_t>(n)});
                b.pixels.insert(b.pixels.end(), row + x, row + x + n);
                if (n % 2) b.pixels.push_back(0);
            }
            x += n;
        }
        b.pixels.insert(b.pixels.end(), {0, static_cast<std::uint8_t>(k + 1 == height ? 1 : 0)});
    }
    return b.Build();
}

// Rows whose colour no entry of the table has get the nearest colour a
// count of every pixel gives, uncompressed and RLE8, in each sequence:
// when the nearest entries name no pixel but farther ones do, when
// entries of one colour share the nearest difference, when an earlier row
// takes or changes the nearest entry, and when the nearest entries are
// more than can be counted apart.
TEST_F(BatchTest, RowsNoEntryReachesGetTheNearestColourOfACountOfEveryPixel) {
    const TColor far = PackColor(0, 0, 0);
    auto at = [](int r, int g, int b) { return PackColor(120 + r, 130 + g, 140 + b); };
    const TColor f = at(0, 0, 0);
    struct Case {
        const char* name;
        std::vector<std::pair<TColor, TColor>> rows;
        std::vector<std::pair<TColor, int>> entries;  // colour, pixels; entry 0 fills the rest
    };
    std::vector<std::pair<TColor, int>> crowd{{far, 0}};
    for (int i = 0; i < 30; ++i) {
        const int k = i % 26 < 13 ? i % 26 : i % 26 + 1;  // the 26 neighbours of f, some twice
        crowd.push_back({at(k % 3 - 1, k / 3 % 3 - 1, k / 9 - 1), i * 7 % 23});
    }
    const Case cases[] = {
        {"nearest entries name no pixel",
         {{f, A}, {B, C}},
         {{far, 0}, {at(1, 0, 0), 0}, {at(0, -1, 0), 0}, {at(4, 0, 0), 100}, {at(0, 0, -4), 150}, {at(9, 9, 9), 300}, {B, 50}}},
        {"a reached row's entry names no pixel too",
         {{f, A}, {B, C}},
         {{far, 0}, {at(1, 0, 0), 0}, {at(4, 0, 0), 100}, {at(0, 0, -4), 150}, {B, 0}, {at(9, 9, 9), 300}}},
        {"entries of one colour at the nearest difference",
         {{f, A}},
         {{far, 0}, {at(2, 0, 0), 40}, {at(0, 2, 0), 70}, {at(2, 0, 0), 35}, {at(5, 5, 5), 500}}},
        {"the nearest entry is an earlier row's",
         {{at(1, 0, 0), at(0, 0, 1)}, {f, A}},
         {{far, 0}, {at(1, 0, 0), 60}, {at(0, 3, 0), 80}, {at(0, 0, 1), 0}, {at(7, 7, 0), 90}}},
        {"more nearest entries than are counted apart", {{f, A}, {B, C}}, crowd},
    };
    constexpr int kWidth = 97, kHeight = 41;
    int searchedRows = 0;
    for (const Case& c : cases) {
        const TColorTable table = Table(c.rows);
        SavePalette(Path("p.palbmp").string(), table);
        std::vector<TColor> colours;
        std::vector<std::uint8_t> indices;
        for (std::size_t i = 1; i < c.entries.size(); ++i) indices.insert(indices.end(), c.entries[i].second, static_cast<std::uint8_t>(i));
        indices.resize(kWidth * kHeight, 0);
        std::uint32_t state = 5;
        for (std::size_t i = indices.size() - 1; i > 0; --i) {  // the entries spread over the rows
            state = state * 1664525u + 1013904223u;
            std::swap(indices[i], indices[(state >> 8) % (i + 1)]);
        }
        std::vector<TColor> table8;
        for (const auto& e : c.entries) table8.push_back(e.first);
        for (const std::uint8_t i : indices) colours.push_back(table8[i]);
        for (const bool rle : {false, true}) {
            WriteAll(Path("in.bmp"), EightBitPicture(table8, indices, kWidth, rle, {3, 31, 32, 33, 5, 40}));
            for (const TMode mode : {TMode::Change, TMode::Restore, TMode::Simultaneous}) {
                SCOPED_TRACE(std::string(c.name) + (rle ? ", RLE8" : ", uncompressed") +
                             (mode == TMode::Change ? ", change" : mode == TMode::Restore ? ", restore" : ", at once"));
                searchedRows += CheckNearMisses({"-n", "-i"}, colours, table, mode);
            }
        }
    }
    EXPECT_GT(searchedRows, 30);
}

// A chain is warned of in a picture where pixels went through it; where
// its first row changed none, the row still names the later row.
TEST_F(BatchTest, AChainWarnsOnlyWherePixelsWentThroughIt) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}, {B, C}}));
    fs::create_directory(Path("out"));
    for (const char* name : {"with.bmp", "without.bmp"}) {
        TBitmap pic(2, 1, TPixelFormat::pf24bit);
        SetPixel(pic, 0, 0, std::string(name) == "with.bmp" ? A : D);
        SetPixel(pic, 1, 0, B);
        pic.SaveToFile(Path(name).string());
    }
    const TRun run = Run({"-p", "p.palbmp", "-o", "out", "--report=jsonl", "with.bmp", "without.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, Json> rowOne;
    for (const auto& line : Lines(run.out)) {
        const Json o = ParseJson(line);
        if (o.contains("rows")) rowOne[o.value("file", "")] = o.at("rows").at(0);
    }
    ASSERT_EQ(rowOne.size(), 2u) << run.out;
    auto warns = [](const Json& row, const char* what) {
        const Json warnings = row.value("warnings", Json::array());
        return std::find(warnings.begin(), warnings.end(), Json(what)) != warnings.end();
    };
    EXPECT_TRUE(warns(rowOne["with.bmp"], "chain"));
    EXPECT_FALSE(warns(rowOne["without.bmp"], "chain"));
    EXPECT_TRUE(warns(rowOne["without.bmp"], "from_absent"));
    for (const auto& [file, row] : rowOne) EXPECT_EQ(row.value("chain_to", Json()), 2) << file;
}

// What a table or a bit-field picture cannot give: pixels whose index names
// no entry stay as they are and are warned about; RLE data cut short still
// gets its table recoloured, with a warning; a 16-bit picture whose
// channels cannot hold a row's new colour fails, naming the row and the
// nearest colour they can hold, and nothing is written, unless that row
// changes no pixel.
TEST_F(BatchTest, TablesAndBitFieldsTellWhatTheyCannotDo) {
    SavePalette(Path("p.palbmp").string(), Table({{K1, K2}, {K4, A}}));
    fs::create_directory(Path("out"));

    // 4-bit, a table of 3 entries; 6 of the 16 pixels name entry 5.
    TBmpBuilder past;
    past.width = 4;
    past.height = 4;
    past.bits = 4;
    past.palette = {K1, K3, K8};
    past.colorsUsed = 3;
    past.pixels = {0x05, 0x10, 0, 0, 0x25, 0x50, 0, 0, 0x00, 0x55, 0, 0, 0x12, 0x05, 0, 0};
    const std::vector<std::uint8_t> pastBytes = past.Build();
    WriteAll(Path("past.bmp"), std::string(pastBytes.begin(), pastBytes.end()));

    // RLE8 whose data ends inside its second row: 3 pixels of entry 0 and
    // 2 of entry 1 are coded, the other 11 are not reached.
    TBmpBuilder cut;
    cut.width = 8;
    cut.height = 2;
    cut.bits = 8;
    cut.compression = 1;
    cut.palette = {K1, K4, K3};
    cut.pixels = {3, 0, 2, 1, 0, 0, 4};
    const std::vector<std::uint8_t> cutBytes = cut.Build();
    WriteAll(Path("cut.bmp"), std::string(cutBytes.begin(), cutBytes.end()));

    const TRun json = Run({"-p", "p.palbmp", "-o", "out", "--report=jsonl", "past.bmp", "cut.bmp"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::map<std::string, Json> byFile;  // JSON lines come as the pictures are done
    for (const auto& line : Lines(json.out)) {
        const Json o = ParseJson(line);
        byFile[o.value("file", "")] = o;
    }
    const Json p = byFile["past.bmp"], c = byFile["cut.bmp"];
    EXPECT_EQ(p.value("past_table", Json()), 6);
    EXPECT_EQ(p.value("table_entries", Json()), 3);
    EXPECT_EQ(p.value("entries_changed", Json()), 1);
    EXPECT_EQ(p.value("changed", Json()), 6);  // the pixels of entry 0
    EXPECT_EQ(p.value("data_cut_short", Json()), false);
    EXPECT_EQ(c.value("data_cut_short", Json()), true);
    EXPECT_EQ(c.value("entries_changed", Json()), 2);
    EXPECT_EQ(c.value("changed", Json()), 16);  // 3 + 11 of entry 0, 2 of entry 1
    std::string want(pastBytes.begin(), pastBytes.end());
    want.replace(54, 3, "\xf7\xef\xce");  // entry 0 becomes K2; the pixels stay
    EXPECT_EQ(ReadAll(Path("out/past.bmp")), want);
    const std::string cutOut = ReadAll(Path("out/cut.bmp"));
    EXPECT_EQ(cutOut.substr(62), std::string(cutBytes.begin() + 62, cutBytes.end()));

    const TRun text = Run({"-p", "p.palbmp", "-o", "out", "past.bmp", "cut.bmp"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line :
         {"past.bmp -> out/past.bmp: 4x4 4-bit, colour table: 1 of 3 entries changed, 6 pixels changed\n",
          "  warning: 6 pixels name no entry of the colour table (3 entries); left as they are\n",
          // Counted by entry: the 6 pixels of K1 are K2 when row 2 comes.
          "  warning: row 2 found no pixel of (16,49,206); nearest (206,239,247), 6 pixels\n",
          "cut.bmp -> out/cut.bmp: 8x2 8-bit RLE8, colour table: 2 of 3 entries changed, 16 pixels changed\n",
          "  warning: the compressed pixel data ends before its end-of-picture code"})
        EXPECT_NE(text.err.find(line), std::string::npos) << line << "\n" << text.err;

    // 16-bit 5-5-5: K1 and K4 are there; A = (10,20,30) is no 5-bit colour.
    const std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    TBmpBuilder sixteen;
    sixteen.width = 2;
    sixteen.height = 1;
    sixteen.bits = 16;
    for (TColor k : {K1, K4}) {
        const std::uint32_t v = ChannelBits(k, masks);
        sixteen.pixels.push_back(static_cast<std::uint8_t>(v));
        sixteen.pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    const std::vector<std::uint8_t> sixteenBytes = sixteen.Build();
    WriteAll(Path("sixteen.bmp"), std::string(sixteenBytes.begin(), sixteenBytes.end()));
    // With or without a report: a quiet run tallies the rows that meet a
    // colour instead of counting pixels.
    for (const char* mode : {"--report=text", "-n", "-q"}) {
        const TRun fails = Run({"-p", "p.palbmp", "-o", "out", mode, "sixteen.bmp"});
        EXPECT_EQ(fails.status, 1);
        EXPECT_NE(fails.err.find("tintwright-batch: sixteen.bmp: row 2's new colour (10,20,30) cannot be held exactly "
                                 "by this 16-bit 5-5-5 picture; the nearest colour it can hold is (8,16,33); nothing "
                                 "was written\n"),
                  std::string::npos)
            << fails.err;
        EXPECT_FALSE(fs::exists(Path("out/sixteen.bmp")));
    }
    // The same row changes nothing in a picture without K4: no failure.
    sixteen.pixels[2] = sixteen.pixels[0], sixteen.pixels[3] = sixteen.pixels[1];
    const std::vector<std::uint8_t> onlyK1 = sixteen.Build();
    WriteAll(Path("sixteen.bmp"), std::string(onlyK1.begin(), onlyK1.end()));
    for (const char* mode : {"--report=text", "-q"}) {
        const TRun passes = Run({"-p", "p.palbmp", "-o", "out", mode, "sixteen.bmp"});
        EXPECT_EQ(passes.status, 0) << passes.err;
        TBitmap result;
        result.LoadFromFile(Path("out/sixteen.bmp").string());
        EXPECT_EQ(result.Pixel(1, 0), K2);
    }
    // A chain that takes K1 through that colour and back changes it on the
    // way: the picture fails, though no pixel ends in another colour.
    SavePalette(Path("chain.palbmp").string(), Table({{K1, A}, {A, K1}}));
    for (const char* mode : {"--report=text", "-q"}) {
        const TRun fails = Run({"-p", "chain.palbmp", "-o", "out", mode, "sixteen.bmp"});
        EXPECT_EQ(fails.status, 1) << mode;
        EXPECT_NE(fails.err.find("sixteen.bmp: row 1's new colour (10,20,30) cannot be held exactly"), std::string::npos)
            << fails.err;
    }
}

// A picture refused after its file was opened closes it: with room for
// few open files, a run over many refused pictures still does the last.
TEST_F(BatchTest, RefusedPicturesLeaveNoFileOpen) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    std::string command = "ulimit -n 32 && " + std::string(TW_BATCH_EXE) + " -q -j 1 -p p.palbmp -o out";
    for (int i = 0; i < 60; ++i) {
        WriteAll(Path("bad" + std::to_string(i) + ".bmp"), i % 2 ? DeepPicture() : "BM not a header");
        command += " bad" + std::to_string(i) + ".bmp";
    }
    Picture(TPixelFormat::pf24bit, 5, 5, {A, C}).SaveToFile(Path("good.bmp").string());
    fs::create_directory(Path("out"));
    EXPECT_EQ(Shell(command + " good.bmp 2>/dev/null"), 1 << 8);  // exit status 1: some failed
    EXPECT_EQ(ReadAll(Path("out/good.bmp")), Recoloured(Path("good.bmp"), Table({{A, B}})));
}

// 8-bit indices are compared 32 at a time with the entries the rows find,
// or all counted when those entries are many: rows that end inside a step,
// absolute runs of an RLE stream of every length, many of them together
// (counted a buffer at a time, runs straddling its end), rows read in
// pieces, and pixels past a short table are counted exactly, uncompressed
// and compressed alike.
TEST_F(BatchTest, EightBitCountsAreExact) {
    SavePalette(Path("p.palbmp").string(), Table({{K1, K2}, {K4, K5}}));
    constexpr int kEntries = 100;
    struct Case {
        int width, height;
        std::vector<int> runs;  // of the RLE stream
        bool manyEntries;       // more entries of the rows' colours than are counted apart
    };
    const std::vector<int> mixed{255, 254, 3, 31, 33, 100, 7, 128, 4, 200};
    const Case cases[] = {
        {77, 50, {255}, false},
        {77, 50, {255}, true},
        {999, 90, mixed, false},
        {999, 90, mixed, true},
        {131075, 3, mixed, false},  // rows longer than one read
        {131075, 3, mixed, true},
    };
    for (const Case& c : cases) {
        std::vector<TColor> table;
        for (int i = 0; i < kEntries; ++i)
            table.push_back(i == 3 || i == 50 || (c.manyEntries && i % 4 == 0) ? K1 : i == 7 ? K4 : PackColor(i, 1, 2));
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(c.width * c.height));
        std::uint64_t row1 = 0, row2 = 0, past = 0;
        std::uint32_t state = 99;
        for (auto& i : indices) {
            state = state * 1664525u + 1013904223u;
            i = static_cast<std::uint8_t>((state >> 9) % 4 ? (state >> 13) % 121 : (state >> 13) % 2 ? 3 : 7);
            row1 += i < kEntries && table[i] == K1;
            row2 += i < kEntries && table[i] == K4;
            past += i >= kEntries;
        }
        for (bool rle : {false, true}) {
            WriteAll(Path("e.bmp"), EightBitPicture(table, indices, c.width, rle, c.runs));
            const TRun run = Run({"-p", "p.palbmp", "-n", "-i", "--report=jsonl", "e.bmp"});
            ASSERT_EQ(run.status, 0) << run.err;
            const Json o = ParseJson(Lines(run.out)[0]);
            SCOPED_TRACE(std::to_string(c.width) + " wide, " + (c.manyEntries ? "many entries, " : "") +
                         (rle ? "RLE8" : "uncompressed"));
            EXPECT_EQ(o.value("changed", Json()), row1 + row2);
            EXPECT_EQ(o.at("rows").at(0).value("changed", Json()), row1);
            EXPECT_EQ(o.at("rows").at(1).value("changed", Json()), row2);
            EXPECT_EQ(o.value("past_table", Json()), past);
            EXPECT_GT(past, 0u);
        }
    }
}

// A list's name no file can have, empty or holding a NUL byte, stops the
// run there (status 3, the list and the entry named): the pictures before
// it are done, none after. A list of nothing but NUL bytes ends at once
// instead of being read for ever.
TEST_F(BatchTest, ListsWithImpossibleNamesStopTheRun) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp"});
    WriteAll(Path("nul-in-line"), std::string("in/a.bmp\nin/x\0y.bmp\nin/b.bmp\n", 29));
    WriteAll(Path("empty-nul"), std::string("in/a.bmp\0\0in/b.bmp\0", 20));
    WriteAll(Path("empty-line"), "in/a.bmp\n\nin/b.bmp\n");
    struct Case {
        std::vector<std::string> list;
        std::string message;
        bool firstDone;
    };
    const std::string withZero = "; names that end in NUL bytes are read with -0";
    const Case cases[] = {
        {{"--files-from=empty-line"}, "The list empty-line holds an empty name at entry 2", true},
        {{"--files-from=empty-nul", "-0"}, "The list empty-nul holds an empty name at entry 2", true},
        {{"--files-from=nul-in-line"}, "The list nul-in-line holds a NUL byte at entry 2" + withZero, true},
        {{"--files-from=/dev/zero", "-0"}, "The list /dev/zero holds an empty name at entry 1", false},
        {{"--files-from=/dev/zero"}, "The list /dev/zero holds a NUL byte at entry 1" + withZero, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        std::vector<std::string> args{"-p", "p.palbmp", "-o", "out"};
        args.insert(args.end(), c.list.begin(), c.list.end());
        const TRun run = WaitAtMost(Start(args, TIo{}), 10);
        EXPECT_EQ(run.status, 3) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find("tintwright-batch: " + c.message + "; the run was stopped\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(fs::exists(Path("out/a.bmp")), c.firstDone) << c.message;
        EXPECT_FALSE(fs::exists(Path("out/b.bmp"))) << c.message;
    }
}

// SIGINT, SIGTERM and SIGHUP while the run waits for the next name of a
// list on a pipe whose writer keeps it open: the run ends by the signal
// within a second, its report telling what was done.
TEST_F(BatchTest, SignalsActWhileTheListIsAwaited) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp"});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(fds[1], "in/a.bmp\n", 9), 9);
        TIo io;
        io.stdinFd = fds[0];
        const pid_t pid = Start({"-p", "p.palbmp", "-o", "out", "--files-from=-"}, io);
        ::close(fds[0]);
        for (int i = 0; i < 5000 && ReadAll(Path(".stderr")).find("in/a.bmp") == std::string::npos; ++i) ::usleep(1000);
        ::usleep(100000);  // well into the wait for the next name
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        const TRun run = WaitAtMost(pid, 10);
        const auto took = std::chrono::steady_clock::now() - sent;
        ::close(fds[1]);
        EXPECT_EQ(run.signal, signal) << run.status << run.err;
        EXPECT_LT(took, std::chrono::seconds(1)) << sigabbrev_np(signal);
        EXPECT_TRUE(fs::exists(Path("out/a.bmp")));
        const std::string summary = LastLine(run.err);
        EXPECT_EQ(summary.rfind("tintwright-batch: 1 done, 0 unchanged, 0 failed", 0), 0u) << summary;
        EXPECT_NE(summary.find(std::string("(stopped by SIG") + sigabbrev_np(signal)), std::string::npos) << summary;
    }
}

// Runs the program on `args` with the picture in/`picture` (in/ holding
// nothing else, out/ made empty), signals SIGTERM once the run has read
// `readFirst` bytes, well into the picture, and checks that the picture
// is given up: the run ends by the signal within a second, the picture
// left as it was, no result and no temporary file left, and the report
// does not count it.
void BatchTest::ExpectStopGivesUp(const std::vector<std::string>& args, const std::string& picture,
                                  std::uint64_t readFirst, const std::string& what) const {
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    const fs::path file = Path("in") / picture;
    fs::last_write_time(file, fs::file_time_type{});
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const pid_t pid = Start(args, TIo{});
    // The signal comes once the run is well into the picture, however
    // slowly a busy machine started it.
    EXPECT_TRUE(WaitUntilRead(pid, readFirst)) << what;
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const TRun run = WaitAtMost(pid, 30);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(run.signal, SIGTERM) << what << " " << run.status << run.err;
    EXPECT_LT(took, std::chrono::seconds(1)) << what;
    if (std::find(args.begin(), args.end(), "-q") != args.end()) {
        EXPECT_EQ(run.err, "") << what;  // quiet: no summary
    } else {
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines.back().rfind("tintwright-batch: 0 done, 0 unchanged, 0 failed, 0 pixels changed", 0), 0u)
            << what << ": " << run.err;
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << what;
    EXPECT_EQ(after.st_size, before.st_size) << what;
    EXPECT_EQ(fs::last_write_time(file), fs::file_time_type{}) << what;
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("in")), fs::directory_iterator()), 1) << what;
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 0) << what;
}

// A picture too big to end soon (sparse, so it costs no disk until
// copied) is given up half a second after a signal, while it is read (dry
// run) or its result written. A 4 GB picture of 32-bit pixels streams
// through the recolouring.
TEST_F(BatchTest, StopGivesUpAPictureThatWouldTakeLong) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    fs::create_directory(Path("in"));
    TBmpBuilder b;
    b.width = 32768;  // as large as the reader takes
    b.height = 32767;
    b.bits = 32;
    b.pixels.assign(16, 0);
    const std::vector<std::uint8_t> built = b.Build();
    const std::size_t pixelOffset = built.size() - b.pixels.size();
    WriteAll(Path("in/huge.bmp"), std::string(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(pixelOffset)));
    fs::resize_file(Path("in/huge.bmp"), pixelOffset + std::uint64_t{32768} * 4 * 32767);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"-n", "-i"}, {"-o", "out"}, {"-i"}}) {
        std::vector<std::string> args{"-p", "p.palbmp", "in/huge.bmp"};
        args.insert(args.end(), mode.begin(), mode.end());
        ExpectStopGivesUp(args, "huge.bmp", std::uint64_t{8} << 20, "32-bit " + mode[0] + " " + mode.back());
    }
}

// Pixel data of `total` zero bytes (every row filter 0, every sample 0),
// deflated as tightly as deflate can, without compressing gigabytes: a
// piece of zeros compressed up to a full flush leaves the compressor
// nothing of what came before, so every further piece compresses to the
// same bytes and is repeated; the rest is a raw stream of its own, and
// an empty final block and the Adler-32 of the zeros end the stream.
std::vector<std::uint8_t> DeflatedZeros(std::uint64_t total) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::vector<std::uint8_t> zeros(kPiece), out(kPiece);
    auto compress = [&](std::size_t size, int times) {
        z_stream z{};
        std::vector<std::uint8_t> piece;
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
        for (int i = 0; i < times; ++i) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(size);
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FULL_FLUSH);
            piece.assign(out.data(), z.next_out);
        }
        deflateEnd(&z);
        return piece;
    };
    const std::vector<std::uint8_t> again = compress(kPiece, 2);  // the second piece: as every later one
    std::vector<std::uint8_t> stream = {0x78, 0xDA};
    for (std::uint64_t i = 0; i < total / kPiece; ++i) stream.insert(stream.end(), again.begin(), again.end());
    const std::vector<std::uint8_t> rest = compress(static_cast<std::size_t>(total % kPiece), 1);
    stream.insert(stream.end(), rest.begin(), rest.end());
    stream.insert(stream.end(), {0x03, 0x00});
    // Adler-32 of n zeros: its sum of bytes plus one stays 1, its sum of those sums is n.
    PutBe32(stream, static_cast<std::uint32_t>((total % 65521) << 16 | 1));
    return stream;
}

// A PNG picture whose pixel data inflates to gigabytes is given up half a
// second after a signal as the BMP picture is: while its data is inflated
// and counted (dry run) or recoloured and deflated again. (An indexed
// picture's count, a byte per pixel, ends within the half second on an
// idle machine.)
TEST_F(BatchTest, StopGivesUpAHugePngPicture) {
    SavePalette(Path("p.palbmp").string(), Table({{PackColor(0, 0, 0), PackColor(9, 9, 9)}}));
    fs::create_directory(Path("in"));
    struct Kind {
        int type, depth, bytesPerPixel;
        std::uint32_t width, height;  // 2^30 pixels at most
        std::vector<std::vector<std::string>> modes;
    };
    const Kind kinds[] = {
        {2, 8, 3, 32768, 32767, {{"-n", "-i"}, {"-o", "out"}, {"-q", "-i"}}},
        {0, 16, 2, 32768, 32767, {{"-q", "-o", "out"}}},
        {2, 8, 3, 1u << 24, 64, {{"-o", "out"}}},  // rows of 48 MiB: a few take seconds
    };
    for (const Kind& kind : kinds) {
        TPngBuilder b;
        b.width = kind.width;
        b.height = kind.height;
        b.type = kind.type;
        b.depth = kind.depth;
        const std::vector<std::uint8_t> idat =
            DeflatedZeros((std::uint64_t{kind.width} * static_cast<std::uint64_t>(kind.bytesPerPixel) + 1) * kind.height);
        b.idat = &idat;
        const std::vector<std::uint8_t> built = b.Build();
        WriteAll(Path("in/huge.png"), std::string(built.begin(), built.end()));
        for (const auto& mode : kind.modes) {
            std::vector<std::string> args{"-p", "p.palbmp", "in/huge.png"};
            args.insert(args.end(), mode.begin(), mode.end());
            // 128 KiB of the data read: about 128 MB of rows inflated.
            ExpectStopGivesUp(args, "huge.png", std::uint64_t{128} << 10,
                              "PNG type " + std::to_string(kind.type) + " width " + std::to_string(kind.width) + " " +
                                  mode[0] + " " + mode.back());
        }
    }
}

// The summary counts the pixels of pictures written only: a picture whose
// result cannot be written (its name is a folder) adds none.
TEST_F(BatchTest, PixelTotalsCountOnlyWrittenPictures) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    MakePictures(Path("in"), {"a.bmp", "b.bmp"});
    fs::create_directories(Path("out/a.bmp"));
    const std::string b = Recoloured(Path("in/b.bmp"), Table({{A, B}}));
    const TRun text = Run({"-p", "p.palbmp", "-o", "out", "in/a.bmp", "in/b.bmp"});
    EXPECT_EQ(text.status, 1) << text.err;
    std::vector<std::string> lines;  // warnings apart
    for (const auto& line : Lines(text.err))
        if (line.rfind("  ", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << text.err;
    EXPECT_EQ(lines[1], "in/b.bmp -> out/b.bmp: 9x8 24-bit, 16 pixels changed");
    EXPECT_EQ(lines[2].rfind("tintwright-batch: 1 done, 0 unchanged, 1 failed, 16 pixels changed, ", 0), 0u) << lines[2];
    fs::remove(Path("out/b.bmp"));
    const TRun json = Run({"-p", "p.palbmp", "-o", "out", "--report=json", "in/a.bmp", "in/b.bmp"});
    EXPECT_EQ(ParseJson(json.out).value("pixels_changed", -1), 16) << json.out;
    EXPECT_EQ(ReadAll(Path("out/b.bmp")), b);
}

// An 8-bit picture whose changed table entry no pixel names changes no
// pixel: with -i it is left untouched under -q as without, whether its
// pixels are plain or RLE8; one whose changed entry is named is rewritten.
TEST_F(BatchTest, QuietInPlaceRunsLeaveUnusedTableChangesUnwritten) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    auto eightBit = [&](const std::string& name, bool rle, int index) {
        TBmpBuilder b;
        b.width = 8;
        b.height = 4;
        b.bits = 8;
        b.palette = {C, A, D};
        b.colorsUsed = 3;
        const std::vector<std::vector<int>> rows(4, std::vector<int>(8, index));
        if (rle) {
            b.compression = 1;
            b.pixels = EncodeRle(rows, false);
        } else {
            for (const auto& row : rows) b.pixels.insert(b.pixels.end(), row.begin(), row.end());
        }
        const std::vector<std::uint8_t> bytes = b.Build();
        WriteAll(Path(name), std::string(bytes.begin(), bytes.end()));
        fs::last_write_time(Path(name), fs::file_time_type{});
    };
    for (const char* report : {"-q", "--report=text"}) {
        fs::remove_all(Path("in"));
        fs::create_directory(Path("in"));
        eightBit("in/plain.bmp", false, 2);
        eightBit("in/rle.bmp", true, 2);
        eightBit("in/used.bmp", false, 1);
        const std::string plain = ReadAll(Path("in/plain.bmp")), rle = ReadAll(Path("in/rle.bmp"));
        const TRun run = Run({"-p", "p.palbmp", "-i", report, "in/plain.bmp", "in/rle.bmp", "in/used.bmp"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadAll(Path("in/plain.bmp")), plain) << report;
        EXPECT_EQ(ReadAll(Path("in/rle.bmp")), rle) << report;
        EXPECT_EQ(fs::last_write_time(Path("in/plain.bmp")), fs::file_time_type{}) << report;
        EXPECT_EQ(fs::last_write_time(Path("in/rle.bmp")), fs::file_time_type{}) << report;
        EXPECT_NE(fs::last_write_time(Path("in/used.bmp")), fs::file_time_type{}) << report;
    }
}

// Names in the text report are shown as GNU ls shows them: plain names as
// they are, others quoted so that a shell reads them back and no byte of
// them reaches the terminal raw; the names inside an error message too.
TEST_F(BatchTest, TextReportQuotesNames) {
    SavePalette(Path("p.palbmp").string(), Table({{A, B}}));
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"plain-1,2+x@y.bmp", "plain-1,2+x@y.bmp"},
        {"a b.bmp", "'a b.bmp'"},
        {"it's.bmp", "\"it's.bmp\""},
        {"it's $x.bmp", "'it'\\''s $x.bmp'"},
        {"\033[31m.bmp", "''$'\\033''[31m.bmp'"},
        {"line\nbreak.bmp", "'line'$'\\n''break.bmp'"},
        {"bad\xff.bmp", "'bad'$'\\377''.bmp'"},
        {"csi\xc2\x9b" "2J.bmp", "'csi'$'\\302\\233''2J.bmp'"},
        {"\xd0\xb4\xd0\xbe\xd0\xbc.bmp", "\xd0\xb4\xd0\xbe\xd0\xbc.bmp"},
        {"a=b;c.bmp", "'a=b;c.bmp'"},
    };
    fs::create_directory(Path("in"));
    std::vector<std::string> args{"-p", "p.palbmp", "--suffix=_x"};
    for (const Case& c : cases) {
        Picture(TPixelFormat::pf24bit, 4, 2, {A}).SaveToFile(Path("in/" + c.name).string());
        args.push_back("in/" + c.name);
    }
    WriteAll(Path("in/bad \033]0;x\a.bmp"), "not a picture");
    args.push_back("in/bad \033]0;x\a.bmp");
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), std::size(cases) + 2) << run.err;
    // "in/" and "_x" go inside the quotes.
    auto shownAs = [](const std::string& shown, const std::string& suffix) {
        const bool quoted = shown[0] == '\'' || shown[0] == '"';
        std::string s = quoted ? shown.substr(0, 1) + "in/" + shown.substr(1) : "in/" + shown;
        return s.insert(s.rfind(".bmp"), suffix);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string& shown = cases[i].shown;
        EXPECT_EQ(lines[i].rfind(shownAs(shown, "") + " -> " + shownAs(shown, "_x") + ": 4x2 24-bit, ", 0), 0u)
            << lines[i];
    }
    EXPECT_EQ(lines[std::size(cases)].rfind("tintwright-batch: Cannot read 'in/bad '$'\\033'']0;x'$'\\a''.bmp': ", 0), 0u)
        << lines[std::size(cases)];
    // A shell given a shown name finds the file.
    for (const Case& c : cases) {
        WriteAll(Path("find.sh"), "cd in && test -f " + c.shown + "\n");
        EXPECT_EQ(Shell("bash find.sh"), 0) << c.shown;
    }
}

// One picture of many buffers of rows and a processor to spare: its rows
// are written on a thread of their own while the next ones are recoloured.
// The file and the report are those of one thread, and a write that fails
// on that thread fails the picture as it would on one, naming the file and
// the cause and leaving nothing behind.
TEST_F(BatchTest, RowsWrittenBesideTheirRecolouringComeOutAsOnOneThread) {
    SavePalette(Path("p.palbmp").string(), KindsTable());
    std::vector<TFixture> fixtures{
        PixelFixture("large 24-bit", 24, 0, 40, {}, false, 900, 700),
        PixelFixture("large top-down 32-bit", 32, 0, 40, {}, true, 600, 900),
        PixelFixture("large 16-bit 5-6-5", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, false, 1100, 900)};
    for (const char* folder : {"one", "two", "cut"}) fs::create_directory(Path(folder));
    for (const TFixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_GE(f.bytes.size(), 1500000u);  // several buffers of rows
        WriteAll(Path("in.bmp"), std::string(f.bytes.begin(), f.bytes.end()));
        const TRun one = Run({"--report=jsonl", "-p", "p.palbmp", "-o", "one", "-j", "1", "in.bmp"});
        const TRun two = Run({"--report=jsonl", "-p", "p.palbmp", "-o", "two", "-j", "2", "in.bmp"});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(two.status, 0) << two.err;
        const std::string result = ReadAll(Path("one/in.bmp"));
        EXPECT_NE(result, std::string(f.bytes.begin(), f.bytes.end()));
        EXPECT_EQ(ReadAll(Path("two/in.bmp")), result);
        EXPECT_EQ(std::regex_replace(Lines(two.out)[0], std::regex("\"two/"), "\"one/"), Lines(one.out)[0]);

        // Files may grow to 1 MB: the write fails part way.
        const sighandler_t savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 1 << 20;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::vector<TRun> cut;
        for (const char* jobs : {"1", "2"}) cut.push_back(Run({"-q", "-p", "p.palbmp", "-o", "cut", "-j", jobs, "in.bmp"}));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        for (const TRun& run : cut) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("Cannot write cut/in.bmp: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("(File too large)"), std::string::npos) << run.err;
        }
        EXPECT_EQ(cut[0].err, cut[1].err);
        EXPECT_TRUE(fs::is_empty(Path("cut")));
    }
}
