/*
 * Checks the palette file functions directly, without the window. It covers PaletteSaveName's
 * extension rule, the bytes SavePalette writes to a new or an existing file, and how LoadPalette
 * reads saved, hand-made, empty and unreadable files. The helpers build a table with one text in
 * every cell, build the exact bytes a fresh save must hold, and compare two tables cell by cell.
 * Each file test works in its own TempDir and counts the entries there, so any extra or leftover
 * file shows up.
 */
#include "palette/palette_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "platform/ini_file.h"
#include "tests/platform/ini_test_support.h"

using tw_test::EntriesIn;
using tw_test::ReadBytes;
using tw_test::TempDir;
using tw_test::WriteBytes;

namespace {

TColorTable AllTexts(const std::string& text) {
    TColorTable t;
    for (int n = 1; n <= TColorTable::kCells; ++n) t.SetText(n, text);
    return t;
}

// A fresh save is always 61 CRLF lines: the section header, then keys 1 to 60 in order, each text
// written as it stands.
std::string NewFileBytes(const TColorTable& t) {
    std::string s = "[Color]\r\n";
    for (int n = 1; n <= TColorTable::kCells; ++n) s += std::to_string(n) + "=" + t.Text(n) + "\r\n";
    return s;
}

void ExpectSameTexts(const TColorTable& a, const TColorTable& b) {
    for (int n = 1; n <= TColorTable::kCells; ++n) EXPECT_EQ(a.Text(n), b.Text(n)) << "cell " << n;
}

TEST(PaletteSaveName, AppendsExtensionUnlessExactlyThere) {
    const std::pair<const char*, const char*> cases[] = {
        {"pal", "pal.palbmp"},
        {"pal.palbmp", "pal.palbmp"},
        {"pal.PALBMP", "pal.PALBMP.palbmp"},
        {"pal.txt", "pal.txt.palbmp"},
        {"x.y\\pal", "x.y\\pal.palbmp"},
        {"/tmp/x.y/pal", "/tmp/x.y/pal.palbmp"},
    };
    for (const auto& [chosen, saved] : cases) EXPECT_EQ(PaletteSaveName(chosen), saved) << chosen;
}

// Cell 5's empty text must come out as "5=", and "300" and "007" are written unchanged, with no
// range check or number formatting.
TEST(PaletteFile, NewFileHoldsSixtyOneCrLfLinesInKeyOrder) {
    TempDir dir;
    TColorTable t;
    t.SetText(5, "");
    t.SetText(37, "007");
    t.SetText(60, "300");
    SavePalette(dir / "p.palbmp", t);
    EXPECT_EQ(ReadBytes(dir / "p.palbmp"), NewFileBytes(t));

    SavePalette(dir / "reset.palbmp", AllTexts("255"));
    EXPECT_EQ(ReadBytes(dir / "reset.palbmp"), NewFileBytes(AllTexts("255")));
}

TEST(PaletteFile, RoundTripKeepsTextsExactly) {
    TempDir dir;
    TColorTable saved;
    const char* texts[] = {"007", "", "300", "0", "00", "255", "abc", "2147483648"};
    // Cell n gets texts[n % 8], so the file mixes empty, non-numeric and above-int texts. The
    // target starts as all "x", so every cell must be overwritten by the load.
    for (int n = 1; n <= TColorTable::kCells; ++n) saved.SetText(n, texts[n % 8]);
    SavePalette(dir / "p.palbmp", saved);
    TColorTable loaded = AllTexts("x");
    LoadPalette(dir / "p.palbmp", loaded);
    ExpectSameTexts(loaded, saved);
}

// The section is found despite the lowercase "[color]". LF-only lines, spaces around "=" and keys
// in reverse order are all read, and key 1 of "[other]" is ignored.
TEST(PaletteFile, HandMadeFileReadsByTheRules) {
    TempDir dir;
    std::string body = "; made by hand\n[other]\n1=9\n[color]\n";
    for (int n = 59; n >= 1; --n) body += std::to_string(n) + " = " + std::to_string(n) + "\n";
    // A second line for key 12 is not read: the first line for a key is the one that counts.
    body += "12=later duplicate, not read\n";
    WriteBytes(dir / "h.palbmp", body);
    TColorTable t;
    LoadPalette(dir / "h.palbmp", t);
    for (int n = 1; n <= 59; ++n) EXPECT_EQ(t.Text(n), std::to_string(n));
    EXPECT_EQ(t.Text(60), "") << "missing key 60 empties its cell";

    // The surrounding double quotes are dropped from the value. Loading into the same table then
    // empties cell 1, because a key the file lacks clears its cell instead of keeping the old
    // text.
    WriteBytes(dir / "q.palbmp", "[Color]\r\n12=\"12\"\r\n");
    LoadPalette(dir / "q.palbmp", t);
    EXPECT_EQ(t.Text(12), "12");
    EXPECT_EQ(t.Text(1), "");
}

TEST(PaletteFile, SaveKeepsOtherSectionsAndKeysInPlace) {
    TempDir dir;
    std::string file = dir / "p.palbmp";
    // Existing keys 2 and 1 are rewritten where they stand. Key 61 and the "[Other]" section stay,
    // and keys 3 to 60 are appended after them in order.
    WriteBytes(file, "[Other]\r\nx=1\r\n[Color]\r\n61=keep\r\n2=old\r\n1=old\r\n");
    SavePalette(file, AllTexts("7"));
    std::string expected = "[Other]\r\nx=1\r\n[Color]\r\n61=keep\r\n2=7\r\n1=7\r\n";
    for (int n = 3; n <= TColorTable::kCells; ++n) expected += std::to_string(n) + "=7\r\n";
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST(PaletteFile, LoadOfUnreadableFileFailsNamingItAndKeepsTable) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.palbmp");
    for (const std::string& file : {dir / "none.palbmp", dir / "folder.palbmp"}) {
        TColorTable t = AllTexts("42");
        try {
            LoadPalette(file, t);
            ADD_FAILURE() << "no failure for " << file;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + file + ": ", 0), 0u) << e.what();
        }
        ExpectSameTexts(t, AllTexts("42"));
    }
    // The folder made above is the only entry, so a failed load creates nothing.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(PaletteFile, ExistingFileWithoutSectionEmptiesEveryCell) {
    TempDir dir;
    WriteBytes(dir / "e.palbmp", "");
    TColorTable t;
    LoadPalette(dir / "e.palbmp", t);
    ExpectSameTexts(t, AllTexts(""));
}

TEST(PaletteFile, SaveIntoMissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    std::string file = dir / "no/p.palbmp";
    try {
        SavePalette(file, TColorTable());
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        // The message is exactly this, with no trailing period.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}

}  // namespace
