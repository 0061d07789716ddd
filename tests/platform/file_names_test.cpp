/*
 * Checks how a chosen file name becomes the name a picture or palette is saved under, and how the
 * extension of a path is found. The cases give the rules: the extension is appended unless the
 * name already ends in exactly that text, case included, and a dot counts only when no slash,
 * backslash or colon follows it.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* chosen;
    const char* ext;
    const char* saved;
};

// The save-name rule shared by pictures and palettes.
TEST(WithExtension, AppendsUnlessTheExtensionIsExactlyThere) {
    // Worked cases: "pal.PALBMP" becomes "pal.PALBMP.palbmp" because the match is case-sensitive.
    // "/home/a.palbmp/pal" gains ".palbmp" because that dot is in a folder part. An empty name
    // becomes just ".bmp".
    const NameCase cases[] = {
        {"pal", ".palbmp", "pal.palbmp"},
        {"pal.palbmp", ".palbmp", "pal.palbmp"},
        {"pal.PALBMP", ".palbmp", "pal.PALBMP.palbmp"},
        {"pal.txt", ".palbmp", "pal.txt.palbmp"},
        {"pal.palbmp.txt", ".palbmp", "pal.palbmp.txt.palbmp"},
        {"pal.", ".palbmp", "pal..palbmp"},
        {".palbmp", ".palbmp", ".palbmp"},
        {"x.y\\pal", ".palbmp", "x.y\\pal.palbmp"},
        {"/home/a.b/pal", ".palbmp", "/home/a.b/pal.palbmp"},
        {"/home/a.palbmp/pal", ".palbmp", "/home/a.palbmp/pal.palbmp"},
        {"c:pal", ".palbmp", "c:pal.palbmp"},
        {"a.b:pal", ".palbmp", "a.b:pal.palbmp"},
        {"pic", ".bmp", "pic.bmp"},
        {"pic.bmp", ".bmp", "pic.bmp"},
        {"pic.BMP", ".bmp", "pic.BMP.bmp"},
        {"pic.bmpx", ".bmp", "pic.bmpx.bmp"},
        {"dir.x/pic.bmp", ".bmp", "dir.x/pic.bmp"},
        {"", ".bmp", ".bmp"},
    };
    // The chosen name is streamed after a failure, so the report shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(WithExtension(c.chosen, c.ext), c.saved) << c.chosen;
}

// The colon counts as a separator like the two slashes, so "a.b:c" has no extension, while
// ".hidden" after a slash is an extension in full.
TEST(ExtractFileExt, IsTextFromLastDotAfterEverySeparator) {
    EXPECT_EQ(ExtractFileExt("a.b.c"), ".c");
    EXPECT_EQ(ExtractFileExt("a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("a.b\\c"), "");
    EXPECT_EQ(ExtractFileExt("a.b:c"), "");
    EXPECT_EQ(ExtractFileExt("dir/.hidden"), ".hidden");
    EXPECT_EQ(ExtractFileExt("noext"), "");
}

}  // namespace
