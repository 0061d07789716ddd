// The window and the batch read a BMP file through one reader: every file
// they are given gets the same verdict from both, and where refused, the
// same message (file and reason). Over the BMP Suite, the seeds of the
// fuzzers, and files made to sit on each edge where two readers would
// disagree: a colour table that says it runs past the file, RLE data that
// ends early, pictures far too large for their bytes, masks cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/recolour_picture.h"
#include "core/errors.h"
#include "platform/bitmap.h"
#include "tests/batch/batch_fixture.h"
#include "tests/platform/bmp_builder.h"

namespace fs = std::filesystem;

namespace {

struct TVerdict {
    bool read = false;
    std::string message;  // when refused
};

TVerdict WindowVerdict(const std::string& path) {
    try {
        TBitmap b;
        b.LoadFromFile(path);
        return {true, ""};
    } catch (const Exception& e) {
        return {false, e.what()};
    }
}

// The batch's whole read: the layout, then the pixels counted (RLE
// decoded) with a map that changes nothing, so nothing else can refuse.
TVerdict BatchVerdict(const std::string& path) {
    TPassList passes{};
    const TColourMap map = TColourMap::Sequential(passes);
    TRecolourOptions options;
    options.durable = false;
    try {
        TPictureOutcome outcome;
        RecolourPicture(path, "", map, options, outcome, nullptr);
        return {true, ""};
    } catch (const Exception& e) {
        return {false, e.what()};
    }
}

class SameVerdictTest : public tw_batch_test::TBatchFolderTest {
protected:
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        tw_batch_test::WriteAll(Path(name), bytes);
        return Path(name).string();
    }

    // Files made for the edges, with whether they are read.
    std::vector<std::pair<std::string, bool>> Edges() {
        std::vector<std::pair<std::string, bool>> files;
        auto indexed = [](int w, int h, int bits, std::uint32_t compression, std::vector<std::uint8_t> pixels) {
            TBmpBuilder b;
            b.width = w, b.height = h, b.bits = static_cast<std::uint16_t>(bits), b.compression = compression;
            b.palette = {0x000000, 0xFFFFFF, 0x0000FF};
            b.pixels = std::move(pixels);
            return b;
        };
        TBmpBuilder table = indexed(2, 1, 8, 0, {0, 1, 0, 0});
        table.colorsUsed = 305402420;
        files.push_back({Write("table_past_end.bmp", table.Build()), false});
        TBmpBuilder shortTable = table;
        shortTable.colorsUsed = 4;  // one entry past the file's end
        shortTable.pixels.clear();
        files.push_back({Write("table_entry_past_end.bmp", shortTable.Build()), false});
        files.push_back({Write("rle8_cut_in_a_run.bmp", indexed(8, 2, 8, 1, {3, 0, 2, 1, 0, 0, 4}).Build()), true});
        files.push_back({Write("rle8_cut_in_an_absolute_run.bmp", indexed(8, 2, 8, 1, {0, 5, 1, 2}).Build()), true});
        files.push_back({Write("rle4_cut_in_a_delta.bmp", indexed(8, 2, 4, 2, {4, 0x12, 0, 2, 1}).Build()), true});
        files.push_back({Write("rle8_empty.bmp", indexed(8, 2, 8, 1, {}).Build()), true});
        // 60000 x 60000: 3.6 billion pixels in a few bytes of RLE.
        files.push_back({Write("rle8_3_6_billion_pixels.bmp", indexed(60000, 60000, 8, 1, {0, 1}).Build()), false});
        files.push_back({Write("rle8_far_larger_than_its_data.bmp", indexed(20000, 20000, 8, 1, {0, 1}).Build()), false});
        TBmpBuilder big;
        big.width = 3000000, big.height = 2000000;
        big.pixels.assign(24, 0);
        files.push_back({Write("24_bit_3000000_x_2000000.bmp", big.Build()), false});
        TBmpBuilder masks;
        masks.width = 1, masks.height = 1, masks.bits = 16, masks.compression = 3, masks.masks = {0xF800};
        files.push_back({Write("masks_cut_off.bmp", masks.Build()), false});
        files.push_back({Write("one_byte.bmp", {'B'}), false});
        files.push_back({Write("header_cut.bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}), false});
        return files;
    }
};

std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() != ".tsv" && e.path().extension() != ".md")
            v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(SameVerdictTest, WindowAndBatchGiveEveryFileTheSameVerdictAndReason) {
    const fs::path source(TW_SOURCE_DIR);
    std::vector<std::string> files = FilesUnder(source / "tests" / "data" / "bmpsuite");
    ASSERT_GT(files.size(), 80u);
    for (const char* seeds : {"bmp_reader_fuzz", "batch_picture_fuzz"}) {
        const std::vector<std::string> more = FilesUnder(source / "fuzz" / "seeds" / seeds);
        ASSERT_FALSE(more.empty()) << seeds;
        files.insert(files.end(), more.begin(), more.end());
    }
    int read = 0, refused = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const TVerdict window = WindowVerdict(f), batch = BatchVerdict(f);
        EXPECT_EQ(window.read, batch.read) << window.message << batch.message;
        EXPECT_EQ(window.message, batch.message);
        if (!window.read) {
            EXPECT_EQ(window.message.rfind("Cannot read " + f + ": ", 0), 0u) << window.message;
        }
        ++(window.read ? read : refused);
    }
    // Both kinds are there in numbers: the comparison is not of one kind.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 50);

    for (const auto& [f, readable] : Edges()) {
        SCOPED_TRACE(f);
        const TVerdict window = WindowVerdict(f), batch = BatchVerdict(f);
        EXPECT_EQ(window.read, readable) << window.message;
        EXPECT_EQ(batch.read, readable) << batch.message;
        EXPECT_EQ(window.message, batch.message);
    }
}

}  // namespace
