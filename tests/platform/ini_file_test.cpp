/*
 * Tests TIniFile and ReadIniValues against the exact bytes on disk. Write cases seed a file, or
 * leave none, then queue writes, flush them with UpdateFile and compare every byte. The same
 * writes are then repeated through a fresh object to show the result does not change. Read cases
 * run each lookup through both TIniFile::ReadString and ReadIniValues. They cover case-blind
 * names, trimming, quote removal, line ends, NUL bytes and the 2047-byte value limit. Further
 * tests cover missing, unreadable and oversized files, writes that must fail and leave the folder
 * untouched, and large inputs.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "ini_test_support.h"
#include "tests/support/special_files.h"

using namespace std::string_literals;
using tw_test::AsUnprivileged;
using tw_test::EntriesIn;
using tw_test::Exists;
using tw_test::ReadBytes;
using tw_test::TempDir;
using tw_test::WriteBytes;

namespace {

// ---- Writing: the exact bytes after a save ----------------------------------

struct Write {
    std::string section, key, value;
};

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<Write> writes;
    // The whole file content expected after UpdateFile, byte for byte.
    std::string after;
};

// gtest finds this overload by argument lookup and prints only the case name when a parameter is
// shown in a failure.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Worked case KeyUpdatedInPlaceKeepingFileSpelling: the section "[color]" matches "Color" without
// regard to case. The line "  1 = old  " keeps its text up to and including "=", and only the
// value is replaced, so its trailing blanks go. Added lines always end in CRLF, whatever the file
// uses, as LfFileGetsCrLfLinesAdded shows. Strings holding NUL use the s suffix; without it the
// string would stop at the first NUL.
const WriteCase kWriteCases[] = {
    {"NewFile", std::nullopt, {{"Color", "1", "5"}, {"Color", "2", ""}, {"Color", "3", "007"}},
     "[Color]\r\n1=5\r\n2=\r\n3=007\r\n"},
    {"EmptyFile", ""s, {{"Color", "1", "5"}, {"Color", "2", "6"}}, "[Color]\r\n1=5\r\n2=6\r\n"},
    {"MissingSectionAppended", "[Other]\r\na=1\r\n"s, {{"Color", "1", "5"}},
     "[Other]\r\na=1\r\n[Color]\r\n1=5\r\n"},
    {"MissingSectionAfterUnterminatedLine", "[Other]\r\na=1"s, {{"Color", "1", "5"}},
     "[Other]\r\na=1\r\n[Color]\r\n1=5\r\n"},
    {"MissingSectionAfterBlankLines", "[Other]\r\na=1\r\n\r\n\n"s, {{"Color", "1", "5"}},
     "[Other]\r\na=1\r\n\r\n\n[Color]\r\n1=5\r\n"},
    {"SimilarSectionNameIsAnotherSection", "[Colors]\r\n1=a\r\n"s, {{"Color", "1", "5"}},
     "[Colors]\r\n1=a\r\n[Color]\r\n1=5\r\n"},
    {"MissingKeysAfterLastKeyLineInOrderWritten",
     "[Color]\r\n1=a\r\n; note\r\n\r\n[Other]\r\nx=y\r\n"s,
     {{"Color", "3", "c"}, {"Color", "2", "b"}},
     "[Color]\r\n1=a\r\n3=c\r\n2=b\r\n; note\r\n\r\n[Other]\r\nx=y\r\n"},
    {"MissingKeyInLastSectionUnterminated", "[Color]\r\n1=a"s, {{"Color", "2", "b"}},
     "[Color]\r\n1=a\r\n2=b\r\n"},
    // A rewritten key line gets its line end, as Windows writes it.
    {"UpdateOfUnterminatedLastLineEndsIt", "[Color]\r\n1=a"s, {{"Color", "1", "b"}},
     "[Color]\r\n1=b\r\n"},
    {"UpdateAndAddAfterUnterminatedLastLine", "[Color]\r\n1=a"s, {{"Color", "1", "b"}, {"Color", "2", "c"}},
     "[Color]\r\n1=b\r\n2=c\r\n"},
    {"UnterminatedLastLineNotWrittenStaysSo", "[Color]\r\n1=a\r\n2=z"s, {{"Color", "1", "b"}},
     "[Color]\r\n1=b\r\n2=z"},
    {"SectionWithoutKeysGetsThemAfterHeader", "[Color]\r\n; c\r\n\r\n"s, {{"Color", "1", "a"}},
     "[Color]\r\n1=a\r\n; c\r\n\r\n"},
    {"UnterminatedHeaderOnly", "[Color]"s, {{"Color", "1", "a"}}, "[Color]\r\n1=a\r\n"},
    {"KeyUpdatedInPlaceKeepingFileSpelling", "[color]\r\n  1 = old  \r\nX=1\r\n"s,
     {{"Color", "1", "new"}}, "[color]\r\n  1 =new\r\nX=1\r\n"},
    {"KeyNameCaseKept", "[COLOR]\r\nKey=1\r\n"s, {{"color", "KEY", "2"}}, "[COLOR]\r\nKey=2\r\n"},
    {"WholeNamesOnly", "[Color]\r\n01=a\r\n10=b\r\n"s, {{"Color", "1", "x"}},
     "[Color]\r\n01=a\r\n10=b\r\n1=x\r\n"},
    {"OnlyFirstDuplicateKeyAndSection", "[Color]\r\n1=a\r\n1=b\r\n[color]\r\n2=c\r\n"s,
     {{"Color", "1", "x"}, {"Color", "2", "y"}},
     "[Color]\r\n1=x\r\n1=b\r\n2=y\r\n[color]\r\n2=c\r\n"},
    {"CommentsStay", "; top\r\n[Color]\r\n;1=c\r\n1=a\r\n# 2=hash\r\n"s,
     {{"Color", "1", "x"}, {"Color", "2", "y"}},
     "; top\r\n[Color]\r\n;1=c\r\n1=x\r\n# 2=hash\r\n2=y\r\n"},
    // A line without "=" is no key line: a new key goes before it.
    {"LineWithoutEqualsIsNoKeyLine", "[Color]\r\n1=a\r\n2\r\n"s, {{"Color", "2", "b"}},
     "[Color]\r\n1=a\r\n2=b\r\n2\r\n"},
    {"LfFileGetsCrLfLinesAdded", "[Color]\n1=a\n"s, {{"Color", "1", "b"}, {"Color", "2", "c"}},
     "[Color]\n1=b\n2=c\r\n"},
    {"CrFile", "[Color]\r1=a\r"s, {{"Color", "2", "c"}}, "[Color]\r1=a\r2=c\r\n"},
    {"MixedLineEnds", "[A]\nx=1\r[Color]\r\n1=a\n\r2=b\r"s,
     {{"Color", "1", "p"}, {"Color", "2", "q"}, {"Color", "3", "r"}},
     "[A]\nx=1\r[Color]\r\n1=p\n\r2=q\r3=r\r\n"},
    {"OtherSectionsAndKey61Kept", "[Other]\r\nk=v\r\n[Color]\r\n61=z\r\n1=a\r\n[Tail]\r\nt=1"s,
     {{"Color", "1", "b"}, {"Color", "2", "c"}},
     "[Other]\r\nk=v\r\n[Color]\r\n61=z\r\n1=b\r\n2=c\r\n[Tail]\r\nt=1"},
    {"ValuesWrittenExactly", ""s, {{"Color", "1", " 5 "}, {"Color", "2", "\"q\""}, {"Color", "3", "a=b;c"}},
     "[Color]\r\n1= 5 \r\n2=\"q\"\r\n3=a=b;c\r\n"},
    {"HeaderWithBlanksAndTrailingText", "[ Color ] tail\r\n1=a\r\n"s, {{"Color", "1", "b"}},
     "[ Color ] tail\r\n1=b\r\n"},
    {"HeaderWithoutBracket", "[Color\r\n1=a\r\n"s, {{"Color", "1", "b"}}, "[Color\r\n1=b\r\n"},
    {"KeysBeforeFirstHeaderBelongNowhere", "1=a\r\n[Color]\r\n"s, {{"Color", "1", "b"}},
     "1=a\r\n[Color]\r\n1=b\r\n"},
    {"Utf8BomHidesFirstHeader", "\xEF\xBB\xBF[Color]\r\n1=a\r\n"s, {{"Color", "1", "b"}},
     "\xEF\xBB\xBF[Color]\r\n1=a\r\n[Color]\r\n1=b\r\n"},
    {"SameKeyTwiceLastValueFirstPlace", ""s,
     {{"Color", "1", "a"}, {"Color", "2", "b"}, {"color", "1", "c"}}, "[Color]\r\n1=c\r\n2=b\r\n"},
    {"NulInReplacedValueGoes", "[Color]\r\n1=a\0b\r\n2=\0\r\n"s, {{"Color", "1", "x"}},
     "[Color]\r\n1=x\r\n2=\0\r\n"s},
    {"HighBytesPassThrough", "[\xC4\xE2]\r\n\xF0=\xFF\r\n"s, {{"Color", "1", "\xE9"}},
     "[\xC4\xE2]\r\n\xF0=\xFF\r\n[Color]\r\n1=\xE9\r\n"},
    {"TwoSectionsOneExisting", "[B]\r\nx=1\r\n"s, {{"A", "k", "1"}, {"B", "y", "2"}, {"C", "z", "3"}},
     "[B]\r\nx=1\r\ny=2\r\n[A]\r\nk=1\r\n[C]\r\nz=3\r\n"},
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// Each run gets a fresh TempDir, so cases cannot see each other's files.
TEST_P(IniWrite, GivesExactBytes) {
    const auto& c = GetParam();
    TempDir dir;
    std::string file = dir / "pal.palbmp";
    // A nullopt `before` means no file exists when TIniFile opens it, which is different from an
    // empty file.
    if (c.before) WriteBytes(file, *c.before);
    TIniFile ini(file);
    for (const auto& w : c.writes) ini.WriteString(w.section, w.key, w.value);
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(file), c.after);
    // The folder held only pal.palbmp, so a count of one means the save created nothing else
    // beside it.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "no temporary file left behind";

    // Writing the same values again changes nothing.
    TIniFile again(file);
    for (const auto& w : c.writes) again.WriteString(w.section, w.key, w.value);
    again.UpdateFile();
    EXPECT_EQ(ReadBytes(file), c.after);
}

// Each case's name becomes the test name, so names must be unique and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, IniWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reading one value ----------------------------------------------------

struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;  // "<def>" is the default passed
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// At 3000 bytes this is longer than the 2047 bytes a read returns, so the last cases check the
// cut.
const std::string kLong(3000, 'x');

// Worked cases: BlanksTrimmed drops spaces, tabs and vertical tabs around the key and the value
// and keeps the inner blank, giving "a b". LongQuotedValueCutAfterUnquoting starts from 3002 bytes
// with the quotes. Removing the quotes leaves 3000 bytes, and the cut then keeps the first 2047.
// NulEndsValue shows that a NUL ends a value, while NulInKeyNameIsAByte shows that in a key name
// it is an ordinary byte.
const ReadCase kReadCases[] = {
    {"Plain", "[Color]\r\n1=12\r\n", "Color", "1", "12"},
    {"SectionAnyCase", "[cOLOR]\r\n1=12\r\n", "Color", "1", "12"},
    {"KeyAnyCase", "[Color]\r\nAbC=12\r\n", "Color", "aBc", "12"},
    {"KeyWholeNameOnly", "[Color]\r\n01=1\r\n10=2\r\n", "Color", "1", "<def>"},
    {"KeysInAnyOrder", "[Color]\r\n2=b\r\n1=a\r\n", "Color", "1", "a"},
    {"FirstSectionOnly", "[Color]\r\n1=a\r\n[Color]\r\n1=b\r\n2=c\r\n", "Color", "2", "<def>"},
    {"FirstKeyWins", "[Color]\r\n1=a\r\n1=b\r\n", "Color", "1", "a"},
    {"OtherSectionsPassedOver", "[A]\r\n1=a\r\n[Color]\r\n1=b\r\n", "Color", "1", "b"},
    {"MissingSection", "[A]\r\n1=a\r\n", "Color", "1", "<def>"},
    {"EmptyValue", "[Color]\r\n1=\r\n", "Color", "1", ""},
    {"BlanksTrimmed", "[Color]\r\n \t1\v = a b \t\r\n", "Color", "1", "a b"},
    {"ValueHoldsEquals", "[Color]\r\n1=a=b\r\n", "Color", "1", "a=b"},
    {"NoInlineComments", "[Color]\r\n1=5 ; c # d\r\n", "Color", "1", "5 ; c # d"},
    {"CommentLine", "[Color]\r\n;1=5\r\n", "Color", "1", "<def>"},
    {"IndentedCommentLine", "[Color]\r\n  ;1=5\r\n", "Color", "1", "<def>"},
    {"HashIsNoComment", "[Color]\r\n#1=5\r\n", "Color", "#1", "5"},
    {"DoubleQuotes", "[Color]\r\n1=\"12\"\r\n", "Color", "1", "12"},
    {"SingleQuotes", "[Color]\r\n1= '12' \r\n", "Color", "1", "12"},
    {"OnlyOnePairOfQuotes", "[Color]\r\n1=\"\"12\"\"\r\n", "Color", "1", "\"12\""},
    {"EmptyQuotes", "[Color]\r\n1=\"\"\r\n", "Color", "1", ""},
    {"MismatchedQuotesStay", "[Color]\r\n1=\"12'\r\n", "Color", "1", "\"12'"},
    {"LoneQuoteStays", "[Color]\r\n1=\"\r\n", "Color", "1", "\""},
    {"BlanksInsideQuotesKept", "[Color]\r\n1=\" 1 \"\r\n", "Color", "1", " 1 "},
    {"LfLines", "[Color]\n1=a\n2=b\n", "Color", "2", "b"},
    {"CrLines", "[Color]\r1=a\r2=b\r", "Color", "2", "b"},
    {"BlankLinesIgnored", "\r\n\r\n[Color]\r\n\n\r1=a\r\n", "Color", "1", "a"},
    {"UnterminatedLastLine", "[Color]\r\n1=a", "Color", "1", "a"},
    {"HeaderBlanksAndTail", "  [ Color ]tail\r\n1=a\r\n", "Color", "1", "a"},
    {"HeaderWithoutBracket", "[ Color \r\n1=a\r\n", "Color", "1", "a"},
    {"KeysBeforeFirstHeader", "1=a\r\n[Color]\r\n", "Color", "1", "<def>"},
    {"LineWithoutEquals", "[Color]\r\n1\r\n", "Color", "1", "<def>"},
    {"Utf8BomNotRecognised", "\xEF\xBB\xBF[Color]\r\n1=a\r\n", "Color", "1", "<def>"},
    {"HighBytesPassThrough", "[Color]\r\n1=\xC0\xFF\r\n", "Color", "1", "\xC0\xFF"},
    {"NulEndsValue", "[Color]\r\n1=ab\0cd\r\n2=z\r\n"s, "Color", "1", "ab"},
    {"NulEndsValueBeforeQuoteCheck", "[Color]\r\n1=\"ab\"\0\"\r\n"s, "Color", "1", "ab"},
    {"NulInKeyNameIsAByte", "[Color]\r\n1\0=x\r\n1=y\r\n"s, "Color", "1", "y"},
    {"Utf16FileReadsAsBytes",
     "\xFF\xFE[\0C\0o\0l\0o\0r\0]\0\r\0\n\0001\0=\0005\0\r\0\n\0"s, "Color", "1", "<def>"},
    {"Exactly2047Kept", "[Color]\r\n1=" + std::string(2047, 'y') + "\r\n", "Color", "1",
     std::string(2047, 'y')},
    {"LongValueCut", "[Color]\r\n1=" + kLong + "\r\n", "Color", "1", kLong.substr(0, 2047)},
    {"LongQuotedValueCutAfterUnquoting", "[Color]\r\n1=\"" + kLong + "\"\r\n", "Color", "1",
     kLong.substr(0, 2047)},
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValue) {
    const auto& c = GetParam();
    TempDir dir;
    std::string file = dir / "pal.palbmp";
    WriteBytes(file, c.content);
    // "<def>" is the default passed, so an expected "<def>" means the key was not found.
    EXPECT_EQ(TIniFile(file).ReadString(c.section, c.key, "<def>"), c.expected);
    // The key is asked for twice in one call, so a repeated key must give the same value in each
    // slot.
    EXPECT_EQ(ReadIniValues(c.content, c.section, {c.key, c.key}, "<def>"),
              (std::vector<std::string>{c.expected, c.expected}));
}

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The key "1" in [A] must be passed over. "two" matches "TWO", and the first "3" wins over "dup".
// The missing "4" gives the default. The repeated "1" comes back unquoted both times. Every answer
// must also equal a single ReadString of the same key.
TEST(IniRead, ManyKeysInOnePassMatchSingleReads) {
    std::string content = "[A]\r\n1=no\r\n[color]\r\n3=c\r\nTWO=b\r\n1=\"a\"\r\n3=dup\r\n";
    std::vector<std::string> keys = {"1", "two", "3", "4", "1"};
    TempDir dir;
    WriteBytes(dir / "f", content);
    TIniFile ini(dir / "f");
    auto all = ini.ReadStrings("Color", keys, "-");
    ASSERT_EQ(all, (std::vector<std::string>{"a", "b", "c", "-", "a"}));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(ini.ReadString("Color", keys[i], "-"), all[i]);
}

// ---- Files that cannot be read ----------------------------------------------

TEST(IniRead, MissingFileGivesDefaultAndCreatesNothing) {
    // A missing file, even in a folder that does not exist, reads as all defaults and leaves the
    // folder empty. Only CheckReadable reports it, by throwing Exception.
    TempDir dir;
    TIniFile ini(dir / "none.palbmp");
    EXPECT_EQ(ini.ReadString("Color", "1", "d"), "d");
    EXPECT_EQ(TIniFile(dir / "no/such/folder/x").ReadString("Color", "1", ""), "");
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
    EXPECT_THROW(CheckReadable(dir / "none.palbmp"), Exception);
}

TEST(IniRead, UnreadableFilesGiveDefaultAndCheckNamesFileAndCause) {
    TempDir dir;
    std::string locked = dir / "locked.palbmp";
    // The file is made write-only, which root could still read; that is why the checks below run
    // through AsUnprivileged.
    WriteBytes(locked, "[Color]\r\n1=5\r\n");
    ::chmod(locked.c_str(), 0200);

    struct Case {
        std::string file, message;
    };
    // Each message has the form "Cannot read <path>: <cause>"; the cause is either "the file does
    // not exist" or the system's error text.
    std::vector<Case> cases{
        {dir / "none.palbmp", "Cannot read " + (dir / "none.palbmp") + ": the file does not exist"},
        {locked, "Cannot read " + locked + ": Permission denied"},
    };
    // Opening a pipe that nobody writes must not block.
    for (const tw_test::TSpecialFile& f : tw_test::MakeSpecialFiles(dir.Path(), ".palbmp"))
        cases.push_back({f.path, "Cannot read " + f.path + ": " + f.cause});
    for (const auto& c : cases) {
        // The lambda returns its result as a string, so the outcome can come back from the child
        // process that AsUnprivileged uses under root.
        std::string seen = AsUnprivileged([&] {
            const tw_test::TDeadline deadline(10, "reading the palette " + c.file);
            // The "|" joins the read result to the check result, so one comparison covers both,
            // for example "d|Cannot read ...".
            std::string out = TIniFile(c.file).ReadString("Color", "1", "d") + "|";
            try {
                CheckReadable(c.file);
                out += "no failure";
            } catch (const Exception& e) {
                out += e.what();
            }
            return out;
        });
        EXPECT_EQ(seen, "d|" + c.message);
    }
}

// truncate makes the file one byte longer than kMaxFileSize without writing data. Reading then
// gives the default, and CheckReadable and UpdateFile both throw. The unchanged size shows the
// queued write was not applied.
TEST(IniRead, FileOverTheLimitReadsAsMissingAndIsNotRewritten) {
    TempDir dir;
    std::string file = dir / "huge.palbmp";
    WriteBytes(file, "[Color]\r\n1=5\r\n");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(TIniFile::kMaxFileSize + 1)), 0);  // sparse
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Color", "1", "d"), "d");
    EXPECT_THROW(CheckReadable(file), Exception);
    ini.WriteString("Color", "1", "6");
    EXPECT_THROW(ini.UpdateFile(), Exception);
    EXPECT_EQ(std::filesystem::file_size(file), TIniFile::kMaxFileSize + 1);
}

// ---- Lifetime of writes --------------------------------------------------------

TEST(IniWrite, NothingTouchesDiskBeforeUpdateFile) {
    TempDir dir;
    std::string file = dir / "pal.palbmp";
    {
        TIniFile ini(file);
        // With nothing queued, UpdateFile creates no file.
        ini.UpdateFile();  // nothing to write
        ini.WriteString("Color", "1", "5");
        EXPECT_FALSE(Exists(file));
    }  // dropped unflushed
    // The object was destroyed with a write still queued, and the folder is still empty, so
    // destruction does not flush.
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}

TEST(IniWrite, ReadsSeeUnflushedWritesAsTheFileWillHoldThem) {
    TempDir dir;
    std::string file = dir / "pal.palbmp";
    WriteBytes(file, "[Color]\r\n1=old\r\n2=two\r\n");
    TIniFile ini(file);
    // Reads see queued writes as they will be read back from the file. " \"new\" " is trimmed and
    // unquoted to "new". The value "a\r\nb" reads as "a" because the line end finishes it.
    ini.WriteString("color", "1", " \"new\" ");
    ini.WriteString("Color", "3", "a\r\nb");
    EXPECT_EQ(ini.ReadStrings("Color", {"1", "2", "3"}, "d"),
              (std::vector<std::string>{"new", "two", "a"}));
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(file).ReadStrings("Color", {"1", "2", "3"}, "d"),
              (std::vector<std::string>{"new", "two", "a"}));
}

// After the first flush the file is replaced from outside. The second UpdateFile reads the current
// content and applies only key 2, so key 1 keeps "z" and flushed writes are not written again.
TEST(IniWrite, SecondUpdateWritesOnlyNewValues) {
    TempDir dir;
    std::string file = dir / "pal.palbmp";
    TIniFile ini(file);
    ini.WriteString("Color", "1", "a");
    ini.UpdateFile();
    WriteBytes(file, "; edited meanwhile\r\n[Color]\r\n1=z\r\n");
    ini.WriteString("Color", "2", "b");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(file), "; edited meanwhile\r\n[Color]\r\n1=z\r\n2=b\r\n");
}

// ---- Writes that cannot be carried out --------------------------------------

TEST(IniWrite, FailuresNameTheFileAndLeaveEverythingAsItWas) {
    TempDir dir;
    const std::string before = "[Color]\r\n1=keep\r\n; comment\r\n";
    std::string readOnly = dir / "ro.palbmp";
    WriteBytes(readOnly, before);
    ::chmod(readOnly.c_str(), 0444);
    std::string unreadable = dir / "wo.palbmp";  // writable, but its content cannot be kept
    WriteBytes(unreadable, before);
    ::chmod(unreadable.c_str(), 0200);
    std::string folder = dir / "folder.palbmp";
    std::filesystem::create_directory(folder);
    std::string lockedDir = dir / "locked";
    std::filesystem::create_directory(lockedDir);
    ::chmod(lockedDir.c_str(), 0555);

    // Each path must fail: a missing parent folder, a read-only file, a write-only file whose
    // content cannot be read to be kept, a folder with the file's name, a folder without write
    // permission, and a path that passes through a regular file.
    const std::string files[] = {dir / "missing/pal.palbmp", readOnly, unreadable, folder,
                                 lockedDir + "/pal.palbmp", dir / "ro.palbmp/x"};
    for (const auto& file : files) {
        std::string seen = AsUnprivileged([&] {
            TIniFile ini(file);
            ini.WriteString("Color", "1", "new");
            try {
                ini.UpdateFile();
                return std::string("no failure");
            } catch (const Exception& e) {
                return std::string(e.what());
            }
        });
        // Every failure gives the same message, naming the file.
        EXPECT_EQ(seen, "Unable to write to " + file);
    }
    ::chmod(unreadable.c_str(), 0600);
    // Neither file changed, and neither folder gained an entry.
    EXPECT_EQ(ReadBytes(readOnly), before);
    EXPECT_EQ(ReadBytes(unreadable), before);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_empty(lockedDir));
    // The four entries are ro.palbmp, wo.palbmp, folder.palbmp and locked.
    EXPECT_EQ(EntriesIn(dir.Path()), 4u) << "nothing created";
}

// ---- Bad input ------------------------------------------------------------------

// Shapes that make a careless line splitter quadratic or a careless reader
// allocate per line; none must hang (the test would time out) or crash.
TEST(IniRead, PathologicalContentsReadAndRewrite) {
    // n is 8 << 20, that is 8,388,608 bytes per shape.
    const std::size_t n = 8u << 20;
    std::string shapes[] = {
        std::string(n, '\r'),
        std::string(n, '\n'),
        "[Color]\r\n1=" + std::string(n, 'v'),
        "[Color]\r\n" + std::string(n, '='),
        "[Color]\r\n" + std::string(n, '['),
        "[" + std::string(n, 'C'),
        std::string(n, '\0'),
    };
    std::string lines;
    // Lines "k0=1\n", "k1=1\n" and so on are added until the text holds at least n bytes.
    for (std::size_t i = 0; lines.size() < n; ++i) lines += "k" + std::to_string(i) + "=1\n";
    std::string manyKeys = "[Color]\n" + lines;
    for (const auto& s : shapes) {
        // Only the length is checked; for example, the 8 MiB run of 'v' must come back no longer
        // than kMaxValueLength.
        auto v = ReadIniValues(s, "Color", {"1", "60"}, "d");
        EXPECT_LE(v[0].size(), TIniFile::kMaxValueLength);
    }
    // "k3" is found among the many keys, while "1" is absent and gives "d".
    EXPECT_EQ(ReadIniValues(manyKeys, "Color", {"1", "k3"}, "d"),
              (std::vector<std::string>{"d", "1"}));
    TIniFile ini("unused");
    ini.WriteString("Color", "1", "x");
    // ApplyWrites works on content in memory, so the file name "unused" is never opened. The new
    // key goes after the last key line, with CRLF even though the lines end in LF.
    std::string out = ini.ApplyWrites(manyKeys);
    EXPECT_EQ(out, manyKeys + "1=x\r\n");
}

}  // namespace
