// The batch on PNG pictures: results checked against libpng's reading of
// input and output, the bytes a result must keep, and broken files failing
// alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "batch/recolour_picture.h"
#include "core/colour_map.h"
#include "core/colour_table.h"
#include "palette/palette_file.h"
#include "platform/png_file.h"
#include "tests/batch/batch_fixture.h"
#include "tests/platform/png_builder.h"

namespace fs = std::filesystem;

namespace {

using namespace tw_batch_test;

// The folder of test pictures; the tests below read its subfolders "pngsuite", "testpngs",
// "testpngs/badpal" and "testpngs/crashers".
const fs::path kPngs = fs::path(TW_TESTDATA_DIR) / "pngsuite";

// The chunks of a file: name, offset, length.
struct TChunk {
    // The four-byte chunk type, taken as it stands in the file.
    std::string name;
    // offset is where the chunk's length field starts; length counts only its data, not the 12
    // bytes of length, type and CRC around it.
    std::size_t offset = 0, length = 0;
};
// Walks a PNG file's chunks after its 8-byte signature, reading each big-endian length and
// stepping 12 bytes past the data. For example, an IHDR at offset 8 with length 13 puts the next
// chunk at 8 + 12 + 13 = 33. The walk stops once fewer than 12 bytes remain, so a length that
// reaches past the end is still listed but ends the walk.
std::vector<TChunk> Chunks(const std::string& f) {
    std::vector<TChunk> v;
    for (std::size_t at = 8; at + 12 <= f.size();) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(f.data() + at);
        const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        v.push_back({f.substr(at + 4, 4), at, length});
        at += 12 + length;
    }
    return v;
}

// Turns pairs of find and new colours into a map through a colour table read with
// TSequence::Change; every map in these tests is built this way.
TColourMap MapOf(const std::vector<std::pair<TColor, TColor>>& rows) {
    return TColourMap::Sequential(ReadPasses(Table(rows), TSequence::Change));
}

// The fixture gives each test its folder (dir_), Path within it, and Run for the command line.
class PngBatchTest : public TBatchFolderTest {};

// A map that gives the first entries of a palette new colours, one of
// them the colour of another entry, and finds a colour no entry has.
TColourMap PaletteMap(const std::vector<TColor>& palette) {
    // The palette must have at least one entry: entry 0 always gets (1,2,3).
    std::vector<std::pair<TColor, TColor>> rows = {{palette[0], PackColor(1, 2, 3)}};
    // With three or more entries, entry 1 takes entry 2's colour, so the result holds two entries
    // of one colour.
    if (palette.size() > 2) rows.push_back({palette[1], palette[2]});
    // A row whose find colour the code does not look for in the palette; it only changes entries
    // that happen to be (7,7,7).
    rows.push_back({PackColor(7, 7, 7), PackColor(8, 8, 8)});
    return MapOf(rows);
}

TEST_F(PngBatchTest, IndexedPicturesChangeOnlyTheirPaletteAndCountEveryPixel) {
    std::vector<fs::path> files;
    // Indexed pictures are picked by libpng's reading of each file, not by their names.
    for (const char* dir : {"pngsuite", "testpngs", "testpngs/badpal"})
        for (const auto& e : fs::directory_iterator(kPngs / dir))
            if (e.path().extension() == ".png" && LibpngRead(e.path().string()).type == kPngIndexed) files.push_back(e.path());
    // The floor makes the test fail, rather than pass on nothing, if the folders are missing or
    // unread.
    ASSERT_GE(files.size(), 50u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const TLibpngPicture in = LibpngRead(path.string());
        const TColourMap map = PaletteMap(in.palette);
        TRecolourOptions options;
        options.nearMissRows = 0x3FF;
        TPictureOutcome outcome;
        const fs::path result = Path("out.png");
        ASSERT_NO_THROW(RecolourPicture(path.string(), result.string(), map, options, outcome, nullptr));

        // Every byte but the PLTE chunk's entries and CRC as it was.
        const std::string before = ReadAll(path), after = ReadAll(result);
        // Only palette entries change, so the result has exactly the input's size.
        ASSERT_EQ(after.size(), before.size());
        const std::vector<TChunk> chunks = Chunks(before);
        // Colour type 3 requires a PLTE chunk, so the search is expected to find one in each of
        // these pictures.
        const TChunk p = *std::find_if(chunks.begin(), chunks.end(), [](const TChunk& c) { return c.name == "PLTE"; });
        // Everything up to and including PLTE's length and type fields must match.
        EXPECT_EQ(after.substr(0, p.offset + 8), before.substr(0, p.offset + 8));
        // Everything after PLTE's data and 4-byte CRC must match; only those length + 4 bytes may
        // differ.
        EXPECT_EQ(after.substr(p.offset + 12 + p.length), before.substr(p.offset + 12 + p.length));

        // libpng reads the same indices and the palette the map gives.
        const TLibpngPicture out = LibpngRead(result.string());
        // The indices are untouched, so libpng decodes the same rows.
        EXPECT_EQ(out.rows, in.rows);
        std::vector<TColor> want = in.palette;
        for (TColor& c : want) c = map.Apply(c);
        EXPECT_EQ(out.palette, want);

        // The counts are those of libpng's pixels.
        std::uint64_t changed = 0, past = 0;
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x) {
                // For an indexed picture sample 0 is the palette index.
                const std::uint32_t i = in.Sample(x, y, 0);
                // Indices at or past the palette's end have no colour; they are counted apart as
                // pastTable and never as changed.
                if (i >= in.palette.size()) ++past;
                else if (map.Apply(in.palette[i]) != in.palette[i]) ++changed;
            }
        // PixelsChanged over the slot counts must equal the pixels whose entry's colour the map
        // alters.
        EXPECT_EQ(map.PixelsChanged(outcome.counts), changed);
        EXPECT_EQ(outcome.pastTable, past);
        EXPECT_TRUE(outcome.table);
        EXPECT_EQ(outcome.tableEntries, in.palette.size());
        // The kind must begin with the depth and "-bit ": for depth 2, "2-bit indexed PNG" puts
        // "indexed PNG" at 1 + 5 = 6.
        EXPECT_EQ(outcome.kind.find("indexed PNG"), std::to_string(in.depth).size() + 5);
    }
}

// A picture of 4-bit indices whose IDAT chunk is damaged past reading.
std::vector<std::uint8_t> DamagedIndexed() {
    // IDAT bytes that do not inflate to the picture's rows; the counting run below expects an
    // Inflate failure from them.
    static const std::vector<std::uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0x00};
    TPngBuilder b;
    b.width = 4;
    // Colour type 3 (indexed) at 4 bits, with two palette entries.
    b.type = 3;
    b.depth = 4;
    b.palette = {PackColor(10, 20, 30), PackColor(40, 50, 60)};
    b.idat = &garbage;
    return b.Build();
}

// With counts off, only the palette is rewritten, so damaged pixel data still gives a result; with
// counts on, the same file must fail.
TEST_F(PngBatchTest, AQuietRunNeverReadsThePixelDataOfAnIndexedPicture) {
    WriteAll(Path("in.png"), DamagedIndexed());
    const TColourMap map = MapOf({{PackColor(10, 20, 30), PackColor(1, 1, 1)}});
    TRecolourOptions quiet;
    quiet.countsWanted = false;
    TPictureOutcome outcome;
    ASSERT_NO_THROW(RecolourPicture(Path("in.png").string(), Path("out.png").string(), map, quiet, outcome, nullptr));
    // The one entry equal to (10,20,30) changes.
    EXPECT_EQ(outcome.entriesChanged, 1u);
    EXPECT_FALSE(outcome.counted);
    // Counting needs the data, and finds it damaged.
    TRecolourOptions counting;
    // Removing the first result lets the check at the end show that the failing run wrote nothing.
    fs::remove(Path("out.png"));
    try {
        RecolourPicture(Path("in.png").string(), Path("out.png").string(), map, counting, outcome, nullptr);
        ADD_FAILURE() << "counted";
    } catch (const EPngError& e) {
        EXPECT_EQ(e.Reason(), TPngError::Inflate);
        // The message names the input file.
        EXPECT_NE(std::string(e.what()).find(Path("in.png").string()), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(Path("out.png")));
}

// At 2 bits a pixel, each byte holds four pixels: 0x55 is 01 01 01 01 and 0x5A is 01 01 10 10, so
// entry 0 names no pixel.
TEST_F(PngBatchTest, InPlaceLeavesAPictureWhoseChangedEntriesNoPixelNames) {
    TPngBuilder b;
    b.width = 8;
    b.height = 2;
    b.type = 3;
    b.depth = 2;
    b.palette = {PackColor(10, 20, 30), PackColor(40, 50, 60), PackColor(70, 80, 90)};
    b.rows = {{0x55, 0x55}, {0x55, 0x5A}};  // entries 1 and, twice, 2
    WriteAll(Path("in.png"), b.Build());
    struct TCase {
        TColor find;
        bool change;
    };
    // Changing entry 0, which no pixel names, must report no pixel change; changing entry 2 must
    // report one.
    for (const TCase c : {TCase{PackColor(10, 20, 30), false}, TCase{PackColor(70, 80, 90), true}}) {
        TRecolourOptions options;
        // Counts are off, yet pixelsChange is still expected to answer whether any pixel names a
        // changed entry.
        options.countsWanted = false;
        options.changeWanted = true;
        options.replacesInput = true;
        TPictureOutcome outcome;
        // An in-place run with an empty output path.
        RecolourPicture(Path("in.png").string(), "", MapOf({{c.find, PackColor(0, 0, 0)}}), options, outcome, nullptr);
        EXPECT_EQ(outcome.entriesChanged, 1u);
        EXPECT_EQ(outcome.pixelsChange, c.change);
    }
}

// The callback moves another file over the input during the run; the in-place write must notice
// and keep that file.
TEST_F(PngBatchTest, InPlaceResultNeverReplacesAPictureReplacedMeanwhile) {
    fs::copy_file(kPngs / "pngsuite/basn3p08.png", Path("in.png"));
    const TLibpngPicture in = LibpngRead(Path("in.png").string());
    const TColourMap map = MapOf({{in.palette[0], PackColor(1, 2, 3)}});
    std::ofstream(Path("other.png")) << "the other program's picture";
    TRecolourOptions options;
    options.replacesInput = true;
    TPictureOutcome outcome;
    std::string failure;
    try {
        // The callback returns true and does nothing with the outcome; its only effect is the
        // rename.
        RecolourPicture(Path("in.png").string(), Path("in.png").string(), map, options, outcome, [&](const TPictureOutcome&) {
            fs::rename(Path("other.png"), Path("in.png"));
            return true;
        });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The message names the input and why it was not replaced.
    EXPECT_NE(failure.find(Path("in.png").string() + ": the file changed since it was read"), std::string::npos) << failure;
    EXPECT_EQ(ReadAll(Path("in.png")), "the other program's picture");
    // Only in.png remains: other.png was renamed onto it, and no result or temporary file is left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Five broken files and one good one go through one run; each broken file must fail with its own
// message and leave no output.
TEST_F(PngBatchTest, BrokenFilesFailAloneNamingTheirFiles) {
    fs::copy_file(kPngs / "pngsuite/basn3p04.png", Path("good.png"));
    fs::copy_file(kPngs / "testpngs/crashers/badcrc.png", Path("crc.png"));
    fs::copy_file(kPngs / "testpngs/crashers/huge_iCCP_chunk.png", Path("huge.png"));
    WriteAll(Path("damaged.png"), DamagedIndexed());
    // More data than the picture holds: the inflating stops there.
    TPngBuilder bomb;
    bomb.width = 4;
    bomb.type = 3;
    bomb.depth = 8;
    bomb.palette = {PackColor(1, 1, 1)};
    bomb.rows = {{0, 0, 0, 0}};
    // 64 MiB of zeros beyond the single 4-pixel row, so inflating must stop at the picture's size.
    bomb.extraData.assign(std::size_t{64} << 20, 0);
    WriteAll(Path("bomb.png"), bomb.Build());
    {
        const std::string good = ReadAll(Path("good.png"));
        std::vector<std::uint8_t> length(good.begin(), good.end());
        // Byte 33 is the high byte of the second chunk's length (8 signature + 12 + 13 IHDR).
        // Setting it to 0x80 makes the length at least 0x80000000 = 2147483648, hence the expected
        // "says it is 2147483".
        length[33] = 0x80;  // the length of the chunk after IHDR
        WriteAll(Path("length.png"), length);
    }
    const TLibpngPicture in = LibpngRead(Path("good.png").string());
    // Entry 1 of good.png gets a new colour, so its run has an entry to change.
    SavePalette(Path("p.palbmp").string(), Table({{in.palette[1], PackColor(1, 2, 3)}}));
    const std::map<std::string, std::string> causes = {
        {"crc.png", "the IDAT chunk at offset 33 is damaged (its CRC does not match)"},
        {"huge.png", "the file ends inside its iCCP chunk"},
        {"damaged.png", "the pixel data is damaged"},
        {"bomb.png", "the pixel data holds more than the picture's size"},
        {"length.png", "says it is 2147483"},
    };
    fs::create_directory(Path("out"));
    // The jsonl report prints one JSON object per line; only lines of type "picture" are checked.
    const TRun run = Run("-p p.palbmp -o out --report=jsonl crc.png good.png huge.png damaged.png bomb.png length.png");
    // Status 1 is expected because some of the files fail.
    EXPECT_EQ(run.status, 1) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    int failed = 0;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        if (j.value("type", "") != "picture") continue;
        const std::string file = j["file"];
        if (file == "good.png") {
            EXPECT_TRUE(j["ok"].get<bool>()) << line;
            EXPECT_EQ(j["recoloured"], "table");
            EXPECT_GT(j["changed"].get<int>(), 0);
            continue;
        }
        ++failed;
        EXPECT_FALSE(j["ok"].get<bool>()) << line;
        const std::string error = j["error"];
        EXPECT_EQ(error.rfind("Cannot read " + file + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(causes.at(file)), std::string::npos) << error;
        // A failed picture leaves nothing in the output folder.
        EXPECT_FALSE(fs::exists(Path("out") / file));
    }
    // Exactly the five broken files fail; good.png is still written.
    EXPECT_EQ(failed, 5);
    EXPECT_TRUE(fs::exists(Path("out/good.png")));
}

// Names come from a list file, one per line, including one with a space; -i rewrites pictures in
// place.
TEST_F(PngBatchTest, ListsNamePngPicturesAndTheTextReportTellsTheirKind) {
    fs::copy_file(kPngs / "pngsuite/basn3p02.png", Path("a.png"));
    fs::copy_file(kPngs / "pngsuite/ibasn3p01.png", Path("b c.png"));
    const TLibpngPicture a = LibpngRead(Path("a.png").string());
    SavePalette(Path("p.palbmp").string(), Table({{a.palette[0], PackColor(1, 2, 3)}}));
    std::ofstream(Path("list")) << "a.png\nb c.png\n";
    const std::string bc = ReadAll(Path("b c.png"));
    const TRun run = Run("-p p.palbmp -i --files-from=list");
    ASSERT_EQ(run.status, 0) << run.err;
    // The text report goes to the error stream and gives size, depth, kind and the table's
    // changes.
    EXPECT_NE(run.err.find("a.png: 32x32 2-bit indexed PNG, colour table: 1 of 4 entries changed"), std::string::npos)
        << run.err;
    // A name with a space is shown quoted; an interlaced picture whose map changes nothing is
    // reported unchanged and not rewritten.
    EXPECT_NE(run.err.find("'b c.png': 32x32 1-bit indexed PNG, interlaced, colour table: 0 of 2 entries changed, 0 "
                           "pixels changed: unchanged, not rewritten"),
              std::string::npos)
        << run.err;
    // The unchanged picture keeps every byte.
    EXPECT_EQ(ReadAll(Path("b c.png")), bc);
    EXPECT_EQ(LibpngRead(Path("a.png").string()).palette[0], PackColor(1, 2, 3));
}

}  // namespace

namespace {

// The 8-bit colour a pixel of libpng's reading shows, if any: 16-bit
// channels only when each is an 8-bit value times 257; grey of depth d
// scaled to 0..255.
bool ColourOf(const TLibpngPicture& p, std::uint32_t x, std::uint32_t y, TColor& c) {
    // Grey pictures have one colour sample; the rest have three. An alpha sample after them is
    // never read.
    const int colours = p.type == kPngGrey || p.type == kPngGreyAlpha ? 1 : 3;
    int v[3];
    for (int i = 0; i < colours; ++i) {
        const std::uint32_t s = p.Sample(x, y, i);
        // A 16-bit sample has an 8-bit colour only when its two bytes match, e.g. 0x1A1A = 26 ×
        // 257 gives 26; any other gives no colour.
        if (p.depth == 16 && (s >> 8) != (s & 0xFF)) return false;
        // Lower depths scale to 0..255: a 4-bit 4 gives 4 × 255 / 15 = 68, and at 8 bits the value
        // stays as it is.
        v[i] = static_cast<int>(p.depth == 16 ? s >> 8 : s * 255 / ((1u << p.depth) - 1));
    }
    c = colours == 1 ? PackColor(v[0], v[0], v[0]) : PackColor(v[0], v[1], v[2]);
    return true;
}

// The key colour of a picture's tRNS chunk as an 8-bit colour (or none).
std::optional<TColor> KeyOf(const std::string& file) {
    // Reads the key from the file's tRNS chunk through TPngFile rather than through libpng.
    TPngFile f(file);
    if (!f.Info().HasKey()) return std::nullopt;
    const TPngInfo& l = f.Info();
    int v[3];
    // Any key of a type other than grey is taken as three samples.
    const int colours = l.colourType == kPngGrey ? 1 : 3;
    for (int i = 0; i < colours; ++i) {
        const std::uint32_t k = l.key[i];
        // A 16-bit key that is not an 8-bit value times 257 matches no 8-bit colour, so it counts
        // as no key.
        if (l.bitDepth == 16 && (k >> 8) != (k & 0xFF)) return std::nullopt;
        v[i] = static_cast<int>(l.bitDepth == 16 ? k >> 8 : k * 255 / ((1u << l.bitDepth) - 1));
    }
    return colours == 1 ? PackColor(v[0], v[0], v[0]) : PackColor(v[0], v[1], v[2]);
}

// Checks each pixel of `out`, the result, against `in` under `map`: a
// pixel the map changes shows its new colour, every other sample is as it
// was (alpha always). Returns the pixels changed; stops at the first fault.
std::uint64_t ExpectMapped(const TLibpngPicture& in, const TLibpngPicture& out, const TColourMap& map) {
    // Grey pictures have one colour sample before alpha; the others have three.
    const bool grey = in.type == kPngGrey || in.type == kPngGreyAlpha;
    std::uint64_t changed = 0;
    // Differing row counts or channel counts end the check before any sample is compared.
    if (out.rows.size() != in.rows.size() || out.channels != in.channels) {
        ADD_FAILURE() << "the result is not a picture of the input's kind";
        return changed;
    }
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x) {
            TColor c = 0;
            // A pixel with no 8-bit colour, such as a 16-bit one with unequal bytes, is expected
            // to stay as it was.
            const bool changes = ColourOf(in, x, y, c) && map.Apply(c) != c;
            changed += changes;
            for (int s = 0; s < in.channels; ++s) {
                // Samples after the colour ones are alpha and must never change, even in a changed
                // pixel.
                const bool colourSample = s < (grey ? 1 : 3);
                if ((!changes || !colourSample) && out.Sample(x, y, s) != in.Sample(x, y, s)) {
                    ADD_FAILURE() << x << "," << y << " sample " << s << ": " << out.Sample(x, y, s) << ", not " << in.Sample(x, y, s);
                    return changed;
                }
            }
            TColor got = 0;
            // Reading the result's colour also requires 16-bit channels written as the new colour
            // times 257.
            if (changes && !(ColourOf(out, x, y, got) && got == map.Apply(c))) {
                ADD_FAILURE() << x << "," << y << ": not the colour the map gives";
                return changed;
            }
        }
    return changed;
}

}  // namespace

// Every truecolour and grey test picture: the result, read by libpng, has
// each pixel the map gives it (16-bit channels times 257, alpha as it
// was), the counts are those of libpng's pixels, and every chunk but the
// pixel data is kept in its place, byte for byte.
TEST_F(PngBatchTest, TruecolourAndGreyPicturesGetWhatTheMapGivesAndKeepEveryOtherChunk) {
    std::vector<fs::path> files;
    for (const char* dir : {"pngsuite", "testpngs"})
        for (const auto& e : fs::directory_iterator(kPngs / dir))
            if (e.path().extension() == ".png" && LibpngRead(e.path().string()).type != kPngIndexed) files.push_back(e.path());
    ASSERT_GE(files.size(), 100u);
    std::uint64_t changedInAll = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const TLibpngPicture in = LibpngRead(path.string());
        const bool grey = in.type == kPngGrey || in.type == kPngGreyAlpha;
        // The key is excluded from the found colours because the batch refuses rows that move
        // pixels into or out of it.
        const std::optional<TColor> key = KeyOf(path.string());
        // Rows from the picture's own colours (not the key) to colours it can
        // hold: greys of its depth for grey pictures.
        std::vector<TColor> met;
        // Collects up to three distinct colours the picture shows, in scan order.
        for (std::uint32_t y = 0; y < in.height && met.size() < 3; ++y)
            for (std::uint32_t x = 0; x < in.width && met.size() < 3; ++x) {
                TColor c = 0;
                if (ColourOf(in, x, y, c) && c != key && std::find(met.begin(), met.end(), c) == met.end()) met.push_back(c);
            }
        std::vector<std::pair<TColor, TColor>> pairs;
        // Low-depth grey steps over the greys it can hold: 255 / 3 = 85 at 2 bits, 17 at 4 bits,
        // 255 at 1 bit; other pictures step by 1.
        const int step = grey && in.depth < 8 ? 255 / ((1 << in.depth) - 1) : 1;
        for (std::size_t i = 0; i < met.size(); ++i) {
            std::optional<TColor> to;
            // Truecolour pictures get (1 + i, 2, 3), a distinct new colour for each row.
            if (!grey) to = PackColor(1 + static_cast<int>(i), 2, 3);
            // The loop keeps the last grey that is neither the key nor the found colour, so the
            // largest such grey is chosen.
            for (int g = 0; grey && g <= 255; g += step)
                if (PackColor(g, g, g) != key && PackColor(g, g, g) != met[i]) to = PackColor(g, g, g);
            if (to) pairs.push_back({met[i], *to});  // a 1-bit grey beside its key has no other colour
        }
        const TColourMap map = MapOf(pairs);
        TRecolourOptions options;
        TPictureOutcome outcome;
        const fs::path result = Path("out.png");
        // Removing the earlier result keeps a failed run from being checked against the previous
        // picture's output.
        fs::remove(result);
        try {
            RecolourPicture(path.string(), result.string(), map, options, outcome, nullptr);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const std::uint64_t changed = ExpectMapped(in, LibpngRead(result.string()), map);
        EXPECT_EQ(map.PixelsChanged(outcome.counts), changed);
        // These pictures have no palette, so the run never recolours a table.
        EXPECT_FALSE(outcome.table);
        changedInAll += changed;
        // The rows find colours taken from the picture's own pixels, so a non-empty map must
        // change some.
        if (!pairs.empty()) {
            EXPECT_GT(changed, 0u);
        }

        const std::string before = ReadAll(path), after = ReadAll(result);
        // Keeps the signature and every chunk whole, but puts a bare "IDAT" mark in place of each
        // data chunk.
        auto withoutData = [](const std::string& f) {
            std::string kept = f.substr(0, 8);
            for (const TChunk& c : Chunks(f)) kept += c.name == "IDAT" ? "IDAT" : f.substr(c.offset, c.length + 12);
            // One IDAT mark per run: the number of chunks it takes may differ.
            for (std::size_t at; (at = kept.find("IDATIDAT")) != std::string::npos;) kept.erase(at, 4);
            return kept;
        };
        EXPECT_EQ(withoutData(after), withoutData(before));
    }
    // The total over every picture keeps the test from passing on maps that change almost nothing.
    EXPECT_GT(changedInAll, 5000u);
}

// Pictures whose pixel data takes several of the writer's bands, 16-bit
// and interlaced among them, written by libpng with the filters it picks:
// the result, read by libpng, has each pixel the map gives it.
TEST_F(PngBatchTest, PicturesOfManyBandsComeOutWhole) {
    const TColor a = PackColor(10, 20, 30), b = PackColor(200, 100, 50), g = PackColor(90, 90, 90);
    // Width, height, depth, colour type, interlace, channels; no palette, rows below.
    for (TLibpngPicture in : {TLibpngPicture{1500, 1000, 8, kPngTruecolour, 0, 3, {}, {}},
                              TLibpngPicture{700, 800, 16, kPngTruecolourAlpha, 1, 4, {}, {}},
                              TLibpngPicture{1200, 1500, 16, kPngGrey, 1, 1, {}, {}}}) {
        SCOPED_TRACE("type " + std::to_string(in.type) + ", " + std::to_string(in.depth) + " bits");
        // Bytes per sample: 1 at depth 8, 2 at depth 16.
        const std::size_t bytes = static_cast<std::size_t>(in.depth / 8);
        in.rows.assign(in.height, std::vector<std::uint8_t>(std::size_t{in.width} * static_cast<std::size_t>(in.channels) * bytes));
        std::uint32_t state = 1;
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x) {
                // Squares of the map's colours, of noise, and of a gradient.
                const std::uint32_t square = (x / 48 + y / 40) % 4;
                // Grey pictures use g in both colour tiles; truecolour ones use a in tile 0 and b
                // in tile 1.
                const TColor colour = in.type == kPngGrey ? g : square == 0 ? a : b;
                for (int c = 0; c < in.channels; ++c) {
                    // A linear congruential step for every sample, so the noise is the same on
                    // each run.
                    state = state * 1664525u + 1013904223u;
                    const int v8 = c == 0 ? RedOf(colour) : c == 1 ? GreenOf(colour) : BlueOf(colour);
                    // Colour tiles take colour samples times 257 at 16 bits; alpha in those tiles
                    // falls through to the gradient branch, as does every sample of tile 3.
                    std::uint32_t v = square < 2 && c < 3 ? static_cast<std::uint32_t>(v8) * (in.depth == 16 ? 257u : 1u)
                                      : square == 2     ? state >> (in.depth == 16 ? 16 : 24)
                                                        : (x + y * static_cast<std::uint32_t>(c + 1)) & (in.depth == 16 ? 0xFFFFu : 0xFFu);
                    // 16-bit samples are stored high byte first, as PNG requires.
                    std::uint8_t* p = in.rows[y].data() + (std::size_t{x} * static_cast<std::size_t>(in.channels) + static_cast<std::size_t>(c)) * bytes;
                    if (in.depth == 16) *p++ = static_cast<std::uint8_t>(v >> 8);
                    *p = static_cast<std::uint8_t>(v);
                }
            }
        LibpngWrite(Path("in.png").string(), in);
        // More data than three of the writer's bands ensures the result is written in several
        // bands.
        ASSERT_GT(TPngFile(Path("in.png").string()).Info().dataBytes, 3 * TPngDataWriter::kBandBytes);
        const TColourMap map = in.type == kPngGrey ? MapOf({{g, PackColor(33, 33, 33)}}) : MapOf({{a, b}, {b, PackColor(1, 2, 3)}});
        TRecolourOptions options;
        TPictureOutcome outcome;
        const fs::path result = Path("out.png");
        fs::remove(result);
        RecolourPicture(Path("in.png").string(), result.string(), map, options, outcome, nullptr);
        // The input is compared as libpng reads the written file back.
        const std::uint64_t changed = ExpectMapped(LibpngRead(Path("in.png").string()), LibpngRead(result.string()), map);
        // Colour tiles are half of all tiles and the map finds both colours, so more than a
        // quarter of the pixels must change.
        EXPECT_GT(changed, std::uint64_t{in.width} * in.height / 4);
        EXPECT_EQ(map.PixelsChanged(outcome.counts), changed);
    }
}

struct TRuleCase {
    const char* what;
    // PNG colour type and bit depth of the two-pixel picture.
    int type, depth;
    std::vector<std::uint8_t> row;      // one row of 2 pixels as stored
    std::vector<std::uint8_t> trns;     // empty: none
    // Find and new colour pairs handed to MapOf.
    std::vector<std::pair<TColor, TColor>> rows;
    std::vector<std::uint8_t> want;     // the row written; empty: the picture fails
    const char* error;                  // part of the failure message
};

// The rules of pixels that are not 8-bit truecolour, each on a two-pixel picture.
TEST_F(PngBatchTest, DeepGreyAndKeyedPicturesFollowTheirRules) {
    // G is (68,68,68), the grey a 4-bit sample of 4 gives (4 × 17).
    const TColor A = PackColor(10, 20, 30), B = PackColor(40, 50, 60);
    const TColor G = PackColor(68, 68, 68), W = PackColor(255, 255, 255);
    // In the first case each 16-bit sample is high byte first: 10,10 is 0x0A0A = 10 × 257 and
    // matches A's red, while 10,11 in the second pixel matches nothing. tRNS bytes are 16-bit
    // big-endian samples, so {0,40,0,50,0,60} is the key (40,50,60).
    const TRuleCase cases[] = {
        {"16-bit: only channels of 8-bit values times 257 match; the new colour times 257, alpha kept", 6, 16,
         {10, 10, 20, 20, 30, 30, 0x12, 0x34, 10, 11, 20, 20, 30, 30, 0xAB, 0xCD}, {}, {{A, B}},
         {40, 40, 50, 50, 60, 60, 0x12, 0x34, 10, 11, 20, 20, 30, 30, 0xAB, 0xCD}, ""},
        {"8-bit RGBA: alpha kept", 6, 8, {10, 20, 30, 7, 10, 20, 31, 9}, {}, {{A, B}}, {40, 50, 60, 7, 10, 20, 31, 9}, ""},
        {"grey: grey rows change grey pixels", 0, 8, {68, 69}, {}, {{G, W}}, {255, 69}, ""},
        {"grey+alpha 16-bit", 4, 16, {68, 68, 1, 2, 68, 69, 3, 4}, {}, {{G, W}}, {255, 255, 1, 2, 68, 69, 3, 4}, ""},
        {"grey 4-bit: 17 times the value", 0, 4, {0x4F}, {}, {{G, W}}, {0xFF}, ""},
        {"grey: a colour that is not grey fails the picture", 0, 8, {68, 69}, {}, {{G, A}}, {},
         "row 1's new colour (10,20,30) is not grey"},
        {"grey 4-bit: a grey the depth cannot hold fails", 0, 4, {0x4F}, {}, {{G, PackColor(70, 70, 70)}}, {},
         "the nearest colour it can hold is (68,68,68)"},
        {"grey: a row that finds nothing gives nothing", 0, 8, {68, 69}, {}, {{W, A}}, {68, 69}, ""},
        {"key: pixels moving into the key colour fail", 2, 8, {10, 20, 30, 1, 1, 1}, {0, 40, 0, 50, 0, 60}, {{A, B}}, {},
         "row 1 would move pixels into the transparent colour (40,50,60)"},
        {"key: pixels leaving the key colour fail", 2, 8, {10, 20, 30, 1, 1, 1}, {0, 10, 0, 20, 0, 30}, {{A, B}}, {},
         "row 1 would move pixels out of the transparent colour (10,20,30)"},
        {"key: other colours change freely", 2, 8, {10, 20, 30, 1, 1, 1}, {0, 1, 0, 1, 0, 1}, {{A, B}},
         {40, 50, 60, 1, 1, 1}, ""},
        {"grey key", 0, 8, {68, 69}, {0, 255}, {{G, W}}, {}, "into the transparent colour (255,255,255)"},
    };
    for (const TRuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        TPngBuilder b;
        b.width = 2;
        b.type = c.type;
        b.depth = c.depth;
        b.rows = {c.row};
        // A tRNS chunk is written only when the case gives its bytes.
        b.withTrns = !c.trns.empty();
        b.trns = c.trns;
        WriteAll(Path("in.png"), b.Build());
        // Removing the previous case's output lets the failing cases check that nothing was
        // written.
        fs::remove(Path("out.png"));
        TPictureOutcome outcome;
        std::string error;
        try {
            // Default options: counts on, output to out.png.
            RecolourPicture(Path("in.png").string(), Path("out.png").string(), MapOf(c.rows), TRecolourOptions{}, outcome,
                            nullptr);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // An empty want means the picture must fail with a message naming the input and the case's
        // cause, and leave no output.
        if (c.want.empty()) {
            EXPECT_NE(error.find(Path("in.png").string() + ": "), std::string::npos) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(Path("out.png")));
            continue;
        }
        ASSERT_EQ(error, "");
        const TLibpngPicture out = LibpngRead(Path("out.png").string());
        // Row 0 is compared as stored, so depth packing and byte order are checked along with the
        // colours.
        EXPECT_EQ(out.rows[0], c.want);
    }
}
