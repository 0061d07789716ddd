// The palette buttons of the real main window on Qt's offscreen platform,
// clicked with Qt Test; the file dialogs and the failure box are answered
// by test doubles.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QTest>

#include "palette/palette_file.h"
#include "tests/platform/ini_test_support.h"
#include "tests/support/form_fixture.h"

using tw_test::EntriesIn;
using tw_test::ReadBytes;
using tw_test::TempDir;
using tw_test::WriteBytes;

namespace {

// Builds the exact bytes a fresh save writes: "[Color]", then "k=text" for each text with k
// counting from 1, each line ending in CRLF. For example, {"7","0"} gives
// "[Color]\r\n1=7\r\n2=0\r\n". Only the keys that are given appear, so 59 texts leave key 60 out.
std::string PaletteBytes(const std::vector<std::string>& texts) {
    std::string s = "[Color]\r\n";
    for (std::size_t k = 0; k < texts.size(); ++k) s += std::to_string(k + 1) + "=" + texts[k] + "\r\n";
    return s;
}

class PaletteCommands : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // Counts the lines already in the status log after start-up, so ExpectNewStatusMessages
        // looks only at the lines a test adds.
        startLines = form->StatusLines().size();
    }

    std::vector<std::string> FailureTexts() const {
        std::vector<std::string> out;
        for (const auto& f : failures) {
            // Every failure box must carry the program's caption; the check runs on each call.
            EXPECT_EQ(f.caption, QStringLiteral("Tintwright"));
            out.push_back(f.text.toStdString());
        }
        return out;
    }

    // Reads all 60 cells from the table and checks at the same time that each field shows its
    // cell's text, so any test calling it also catches a field out of step with the table.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (int n = 1; n <= TColorTable::kCells; ++n) {
            t.push_back(form->Table().Text(n));
            EXPECT_EQ(form->Edit[n]->text().toStdString(), t.back()) << "field " << n << " shows its cell";
        }
        return t;
    }

    void SetTexts(const std::vector<std::string>& texts) {
        for (int n = 1; n <= TColorTable::kCells; ++n) form->SetCellText(n, texts[n - 1]);
    }

    // Every field painted in its row's colour, read from the table.
    void ExpectSwatchesMatchTable() const {
        for (int n = 1; n <= TColorTable::kCells; ++n) {
            // Fields 1 to 30 are source cells and 31 to 60 are target cells, ten per channel. For
            // example, field 34 gives row (33 % 10) + 1 = 4, a target cell, and field 12 gives row
            // 2, a source cell.
            int row = (n - 1) % 10 + 1;
            TColor c = n <= 30 ? form->Table().SourceColor(row) : form->Table().TargetColor(row);
            EXPECT_EQ(form->Edit[n]->Color(), c) << "field " << n;
        }
    }

    // The lines added since start-up, newest first: each is the time of day
    // followed directly by its message.
    void ExpectNewStatusMessages(const std::vector<std::string>& messages) const {
        QStringList lines = form->StatusLines();
        // The newest line is at index 0. The count is asserted first so the loop never reads past
        // the added lines.
        ASSERT_EQ(static_cast<std::size_t>(lines.size() - startLines), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_TRUE(lines[static_cast<qsizetype>(i)].endsWith(QString::fromStdString(messages[i])))
                << lines[static_cast<qsizetype>(i)].toStdString();
    }

    TempDir dir;
    qsizetype startLines = 0;
};

// The filter as the Qt dialog gets it. The dialog components keep the pipe-separated form, which
// is checked separately.
const QString kQtFilter = QStringLiteral("Файл палитры (.palbmp) (*.palbmp)");

TEST_F(PaletteCommands, SaveNameRule) {
    // A real folder "x.y" lets "x.y/pal" be saved, and shows that a dot in the folder name is not
    // taken as the file's extension. "x.y\\pal" is a single file name in dir, because the
    // backslash is not a separator here.
    std::filesystem::create_directory(dir / "x.y");
    const std::pair<std::string, std::string> cases[] = {
        {"pal", "pal.palbmp"},
        {"b.palbmp", "b.palbmp"},
        {"c.PALBMP", "c.PALBMP.palbmp"},
        {"d.txt", "d.txt.palbmp"},
        {"x.y/pal", "x.y/pal.palbmp"},
        {"x.y\\pal", "x.y\\pal.palbmp"},
    };
    for (const auto& [chosen, saved] : cases) {
        fileAnswers.push_back(dir / chosen);
        Click("Button7");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / saved)) << chosen;
        // When the extension was added, the name as chosen must not appear as well.
        if (chosen != saved) {
            EXPECT_FALSE(std::filesystem::exists(dir / chosen)) << chosen;
        }
        EXPECT_EQ(form->SaveDialog1.FileName, dir / chosen) << "the dialog keeps the chosen name";
    }
    ASSERT_EQ(fileRequests.size(), std::size(cases));
    for (const auto& r : fileRequests) {
        EXPECT_EQ(r.kind, TFileDialogKind::Save);
        EXPECT_EQ(r.nameFilters, kQtFilter);
    }
    // The second dialog opens with the first chosen name, "pal", not with the "pal.palbmp" that
    // was saved.
    EXPECT_EQ(fileRequests[1].fileName, dir / "pal") << "opens with the last chosen name";
    EXPECT_EQ(form->SaveDialog1.Filter, "Файл палитры (.palbmp)|*.palbmp|");
    ExpectNewStatusMessages(std::vector<std::string>(std::size(cases), " Палитра сохранена!"));
    EXPECT_TRUE(FailureTexts().empty());
}

TEST_F(PaletteCommands, SaveThenLoadBringsBackAllSixtyTexts) {
    std::vector<std::string> texts;
    const char* pool[] = {"007", "0", "000", "255", "010", "1", "99", "00255"};
    // Cell n gets pool[n % 8], so row 4's source cells 4, 14 and 24 get "010", "99" and "007".
    // This is the colour checked below, and the leading zeros must survive the load.
    for (int n = 1; n <= TColorTable::kCells; ++n) texts.push_back(pool[n % 8]);
    SetTexts(texts);
    fileAnswers.push_back(dir / "round");
    Click("Button7");
    EXPECT_EQ(ReadBytes(dir / "round.palbmp"), PaletteBytes(texts));

    // The reset changes every cell first, so the load has to bring back each text.
    Click("Button5");  // something else in every cell
    fileAnswers.push_back(dir / "round.palbmp");
    Click("Button6");
    EXPECT_TRUE(FailureTexts().empty());
    EXPECT_EQ(Texts(), texts);
    ExpectSwatchesMatchTable();
    EXPECT_EQ(form->Edit[4]->Color(), PackColor(10, 99, 7)) << "row 4 source: 010, 99, 007";
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[1].kind, TFileDialogKind::Open);
    EXPECT_EQ(fileRequests[1].nameFilters, kQtFilter);
    EXPECT_EQ(form->OpenDialog1.Filter, "Файл палитры (.palbmp)|*.palbmp|");
    // Newest first: load, reset, then the save at the start.
    ExpectNewStatusMessages({" Палитра успешно загружена!", " Палитры сброшены!", " Палитра сохранена!"});
}

// A value is kept byte for byte through load, field and save. Bytes that
// are not UTF-8 show as the Windows-1251 text a Russian system shows, in
// the field and in the error box, and go back to the file as they were.
TEST_F(PaletteCommands, ValuesThatAreNotUtf8KeepTheirBytes) {
    std::vector<std::string> texts(60, "100");
    texts[0] = "\xE9";            // "й"
    texts[1] = "\xC0\xE1\x98";    // "Аб" and the one byte Windows-1251 leaves unnamed
    texts[2] = "\xC3\xA9";        // UTF-8 "é"
    texts[3] = "12\xFF";          // "12я"
    texts[40] = "\xD0";           // a cut UTF-8 sequence: "Р"
    WriteBytes(dir / "ansi.palbmp", PaletteBytes(texts));
    fileAnswers.push_back(dir / "ansi.palbmp");
    Click("Button6");
    // A single failure box appears, naming cell 1's text as it is shown. Even so, all 60 table
    // cells keep the file's bytes, as the loop below checks.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.at(0).text, QStringLiteral("'й' is not a valid integer value."));
    for (int n = 1; n <= TColorTable::kCells; ++n)
        EXPECT_EQ(form->Table().Text(n), texts[n - 1]) << "cell " << n;
    EXPECT_EQ(form->Edit[1]->text(), QStringLiteral("й"));
    EXPECT_EQ(form->Edit[2]->text(), QStringLiteral("Аб\u0098"));
    EXPECT_EQ(form->Edit[3]->text(), QStringLiteral("é"));
    EXPECT_EQ(form->Edit[4]->text(), QStringLiteral("12я"));
    EXPECT_EQ(form->Edit[41]->text(), QStringLiteral("Р"));

    fileAnswers.push_back(dir / "again.palbmp");
    Click("Button7");
    EXPECT_EQ(ReadBytes(dir / "again.palbmp"), PaletteBytes(texts));

    // Typed into: the field's bytes stay as they were around the new digit.
    for (int n : {1, 3}) {
        form->Edit[n]->setFocus();
        // End places the cursor after the loaded text, so the digit is appended and the table cell
        // becomes the old bytes plus "5".
        QTest::keyClick(form->Edit[n], Qt::Key_End);
        QTest::keyClicks(form->Edit[n], QStringLiteral("5"));
        texts[static_cast<std::size_t>(n - 1)] += "5";
        EXPECT_EQ(form->Table().Text(n), texts[static_cast<std::size_t>(n - 1)]) << "cell " << n;
    }
    // Calling the timer handler directly makes field 1's tool tip give the conversion error for
    // its edited text.
    form->Timer1Timer();
    EXPECT_EQ(form->Edit[1]->toolTip(), QStringLiteral("'й5' is not a valid integer value."));
    fileAnswers.push_back(dir / "again.palbmp");
    Click("Button7");
    EXPECT_EQ(ReadBytes(dir / "again.palbmp"), PaletteBytes(texts));
}

TEST_F(PaletteCommands, LoadTakesTheNameUnchanged) {
    std::vector<std::string> texts(60, "12");
    // A ".txt" name is loaded as chosen: no extension is added on load.
    WriteBytes(dir / "plain.txt", PaletteBytes(texts));
    fileAnswers.push_back(dir / "plain.txt");
    Click("Button6");
    EXPECT_TRUE(FailureTexts().empty());
    EXPECT_EQ(Texts(), texts);
    ExpectSwatchesMatchTable();
}

TEST_F(PaletteCommands, LoadWithoutKey60EmptiesItAndStopsAtTheConversionError) {
    std::vector<std::string> texts(59, "100");
    WriteBytes(dir / "p.palbmp", PaletteBytes(texts));
    fileAnswers.push_back(dir / "p.palbmp");
    Click("Button6");
    // The missing key 60 empties cell 60, and that empty text is the conversion error. The fields
    // converted before it still show the new colours, as field 1's (100, 100, 100) shows.
    EXPECT_EQ(FailureTexts(), std::vector<std::string>{"'' is not a valid integer value."});
    texts.push_back("");
    EXPECT_EQ(Texts(), texts);
    EXPECT_EQ(form->Edit[1]->Color(), PackColor(100, 100, 100)) << "fields before the stop repainted";
    ExpectNewStatusMessages({});
}

TEST_F(PaletteCommands, LoadOfUnreadableFileLeavesTheTableAndFields) {
    std::filesystem::create_directory(dir / "folder.palbmp");
    SetTexts(std::vector<std::string>(60, "42"));
    form->Button10Click();
    // A missing file and a folder named like a palette both fail to read. Each leaves the table
    // texts at "42" and every field painted (42, 42, 42).
    for (const std::string& file : {dir / "none.palbmp", dir / "folder.palbmp"}) {
        fileAnswers.push_back(file);
        Click("Button6");
    }
    EXPECT_EQ(FailureTexts(),
              (std::vector<std::string>{"Cannot read " + (dir / "none.palbmp") + ": the file does not exist.",
                                        "Cannot read " + (dir / "folder.palbmp") + ": it is a folder."}));
    EXPECT_EQ(Texts(), std::vector<std::string>(60, "42"));
    for (int n = 1; n <= TColorTable::kCells; ++n) EXPECT_EQ(form->Edit[n]->Color(), PackColor(42, 42, 42));
    ExpectNewStatusMessages({});
    // The folder made at the start is the only entry.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "nothing created";
}

TEST_F(PaletteCommands, CancelTouchesNothing) {
    auto texts = Texts();
    // A null answer is a cancelled dialog. Both dialogs are still asked, but no file, text, status
    // line or failure results.
    fileAnswers.push_back(std::nullopt);
    Click("Button7");
    fileAnswers.push_back(std::nullopt);
    Click("Button6");
    EXPECT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(Texts(), texts);
    ExpectNewStatusMessages({});
    EXPECT_TRUE(FailureTexts().empty());
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}

TEST_F(PaletteCommands, ResetThenSaveWritesSixty255) {
    Click("Button5");
    EXPECT_EQ(Texts(), std::vector<std::string>(60, "255"));
    // After the reset all 60 texts are "255", so every field is white.
    for (int n = 1; n <= TColorTable::kCells; ++n) EXPECT_EQ(form->Edit[n]->Color(), 0xFFFFFFu) << n;
    fileAnswers.push_back(dir / "white");
    Click("Button7");
    EXPECT_EQ(ReadBytes(dir / "white.palbmp"), PaletteBytes(std::vector<std::string>(60, "255")));
    ExpectNewStatusMessages({" Палитра сохранена!", " Палитры сброшены!"});
}

TEST_F(PaletteCommands, FailedSaveReportsNamesFileAndAddsNoLine) {
    std::string existing = dir / "keep.palbmp";
    WriteBytes(existing, "; mine\r\n");
    // The chosen name gets ".palbmp" before the write, which is why the message names
    // "missing/pal.palbmp".
    fileAnswers.push_back(dir / "missing/pal");
    Click("Button7");
    fileAnswers.push_back(existing);
    std::filesystem::remove(existing);
    // The name is chosen as a file and then becomes a folder before the save. The failure must
    // leave the folder empty.
    std::filesystem::create_directory(existing);  // the name is a folder now
    Click("Button7");
    EXPECT_EQ(FailureTexts(), (std::vector<std::string>{"Unable to write to " + (dir / "missing/pal.palbmp") + ".",
                                                  "Unable to write to " + existing + "."}));
    ExpectNewStatusMessages({});
    EXPECT_TRUE(std::filesystem::is_empty(existing));
}

}  // namespace
