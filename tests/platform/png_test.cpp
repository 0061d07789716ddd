// The PNG reader: every public test picture read as libpng reads it, and
// broken or hostile files refused with their own cause, naming the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/png_file.h"
#include "tests/platform/png_builder.h"

namespace {

namespace fs = std::filesystem;

// Root of the test pictures; the tests read from its pngsuite, testpngs, testpngs/badpal and
// testpngs/crashers folders below it.
const fs::path kPngs = fs::path(TW_TESTDATA_DIR) / "pngsuite";

// Lists only the direct entries of dir that end in ".png", not the contents of subfolders. They
// are sorted so files are read and reported in the same order on every run. A missing dir makes
// directory_iterator throw.
std::vector<fs::path> PngsUnder(const fs::path& dir) {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

// Serves reads from the vector at any offset. A read that starts at or past the end gives 0 bytes,
// and one that runs past the end is cut short: 10 bytes asked at offset 95 of a 100-byte vector
// give 5. The reader keeps a reference, so bytes must outlive it.
TPngReadAt MemoryReader(const std::vector<std::uint8_t>& bytes) {
    return [&bytes](void* data, std::size_t size, std::uint64_t offset) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        return n;
    };
}

// Reads the layout and every row of `bytes`; the rows put together as
// whole rows of packed samples, as libpng gives them.
std::vector<std::vector<std::uint8_t>> ReadAll(const std::vector<std::uint8_t>& bytes, TPngInfo& info,
                                               const std::string& name = "mem.png") {
    const TPngReadAt read = MemoryReader(bytes);
    info = ReadPngLayout(read, bytes.size(), name);
    // Packed bytes of one whole row, rounded up to a byte: 3 pixels of 24 bits give 9, and 4
    // pixels of 4 bits give (16 + 7) / 8 = 2. It is worked in 64 bits so that width times bits per
    // pixel cannot overflow.
    const std::uint64_t rowBytes = (std::uint64_t{info.width} * static_cast<std::uint64_t>(info.bitsPerPixel) + 7) / 8;
    std::vector<std::vector<std::uint8_t>> rows(info.height, std::vector<std::uint8_t>(rowBytes));
    TPngRowReader reader(info, read, name);
    const int bits = info.bitsPerPixel;
    // Next gives null after the last row. Each row it gives belongs to the pass that Pass()
    // describes, and Row() is that row's index within the pass.
    while (const std::uint8_t* row = reader.Next()) {
        const TPngPass& p = reader.Pass();
        // A pass row lands on picture row y0 + Row() * dy: a pass with y0 = 4 and dy = 8 puts its
        // row 1 on picture row 12.
        auto& whole = rows[p.y0 + reader.Row() * p.dy];
        for (std::uint32_t i = 0; i < p.width; ++i) {
            const std::uint64_t from = std::uint64_t{i} * static_cast<std::uint64_t>(bits);
            // Pixel i of the pass sits at column x0 + i * dx of the whole row, and from and to are
            // bit offsets. At 4 bits with x0 = 1 and dx = 2, pass pixel 3 goes from bit 12 to
            // column 7, which is bit 28.
            const std::uint64_t to = (p.x0 + std::uint64_t{i} * p.dx) * static_cast<std::uint64_t>(bits);
            for (int b = 0; b < bits; ++b) {
                const std::uint64_t s = from + static_cast<std::uint64_t>(b), d = to + static_cast<std::uint64_t>(b);
                // Copies one bit at a time, most significant first, as PNG packs samples: bit s is
                // bit 7 - s % 8 of byte s / 8. The target bit is cleared and then set from the
                // source bit. This handles pixels smaller than a byte and columns that do not
                // start on a byte boundary.
                const int bit = (row[s / 8] >> (7 - s % 8)) & 1;
                whole[d / 8] = static_cast<std::uint8_t>((whole[d / 8] & ~(0x80 >> (d % 8))) | (bit << (7 - d % 8)));
            }
        }
    }
    // A failure in the layout or in any row throws EPngError out of here, so no partly read
    // picture is returned.
    return rows;
}

// The whole file as bytes. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// LibpngRead gives the reference decode, and each file must match it in layout, in palette and in
// every packed row.
TEST(PngReader, EveryTestPictureReadsAsLibpngReadsIt) {
    std::vector<fs::path> files = PngsUnder(kPngs / "pngsuite");
    for (const char* dir : {"testpngs", "testpngs/badpal"})
        for (const auto& p : PngsUnder(kPngs / dir)) files.push_back(p);
    // A crasher that is still a readable picture, so it is checked with the valid ones.
    files.push_back(kPngs / "testpngs/crashers/empty_ancillary_chunks.png");
    // Stops the test if the data folder is empty or misplaced, which would otherwise let the loop
    // pass without checking anything.
    ASSERT_GT(files.size(), 170u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const TLibpngPicture want = LibpngRead(path.string());
        TPngInfo info;
        std::vector<std::vector<std::uint8_t>> rows;
        // ASSERT ends the whole test at the first file that throws, and the trace names that file.
        ASSERT_NO_THROW(rows = ReadAll(FileBytes(path), info));
        EXPECT_EQ(info.width, want.width);
        EXPECT_EQ(info.height, want.height);
        EXPECT_EQ(info.bitDepth, want.depth);
        EXPECT_EQ(info.colourType, want.type);
        EXPECT_EQ(info.interlaced, want.interlace != 0);
        EXPECT_EQ(info.channels, want.channels);
        // libpng keeps the entries a pixel can name.
        EXPECT_EQ(std::vector<TColor>(info.palette.begin(), info.palette.begin() + (info.colourType == kPngIndexed
                                                                                         ? info.IndexedEntries()
                                                                                         : info.palette.size())),
                  want.palette);
        // Rows are compared packed and in picture order, so interlaced files match only if ReadAll
        // has put every pass pixel back in its place.
        EXPECT_EQ(rows, want.rows);
    }
}

// A picture opened by path gives the layout and byte size of that file. A folder is refused as not
// a regular file, and the path appears in the message.
TEST(PngReader, TheFileOpensThroughTheOneWayOfReading) {
    const TPngFile f((kPngs / "pngsuite/basn3p04.png").string());
    EXPECT_EQ(f.Info().Describe(), "4-bit indexed PNG");
    EXPECT_EQ(f.Identity().size, fs::file_size(kPngs / "pngsuite/basn3p04.png"));
    try {
        const TPngFile dir(kPngs.string());
        FAIL() << "a folder was read";
    } catch (const EPngError& e) {
        EXPECT_EQ(e.Reason(), TPngError::NotRegularFile);
        EXPECT_NE(std::string(e.what()).find(kPngs.string()), std::string::npos);
    }
}

// A file name under testpngs/crashers and the cause that reading it must give.
struct TBrokenFile {
    std::string file;
    TPngError reason;
};

TEST(PngReader, CrashersAreRefusedWithTheirCause) {
    const TBrokenFile cases[] = {
        {"bad_iCCP.png", TPngError::Crc},  // its IHDR's CRC is wrong
        {"badadler.png", TPngError::Inflate},
        {"badcrc.png", TPngError::Crc},
        {"huge_IDAT.png", TPngError::Truncated},
    };
    // Every crasher whose name starts with huge_ must be refused as truncated. rfind(prefix, 0) ==
    // 0 is a test that the name starts with the prefix.
    std::vector<std::string> huge;
    for (const auto& p : PngsUnder(kPngs / "testpngs/crashers"))
        if (p.filename().string().rfind("huge_", 0) == 0) huge.push_back(p.filename().string());
    // Stops the test if the folder is missing or has lost files.
    ASSERT_GE(huge.size(), 18u);
    std::vector<TBrokenFile> all(std::begin(cases), std::end(cases));
    for (const auto& h : huge) all.push_back({h, TPngError::Truncated});
    for (const auto& c : all) {
        SCOPED_TRACE(c.file);
        const std::string name = "crashers/" + c.file;
        try {
            TPngInfo info;
            // The name passed in is the one the message must quote, which is checked below.
            ReadAll(FileBytes(kPngs / "testpngs" / name), info, name);
            ADD_FAILURE() << "read";
        } catch (const EPngError& e) {
            EXPECT_EQ(e.Reason(), c.reason) << e.what();
            // The message must begin with "Cannot read ", then the name and ": ", and give the
            // cause after that.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + name + ": ", 0), 0u) << e.what();
        }
    }
}

// A small valid picture to break: 3 x 2 RGB, 8 bits.
TPngBuilder Rgb() {
    TPngBuilder b;
    b.width = 3;
    b.height = 2;
    // Raw sample bytes, three per pixel for three pixels in each row.
    b.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    return b;
}

// A 4 x 1 indexed picture at 4 bits with two palette entries. Its row bytes 0x01 and 0x10 pack the
// indices 0, 1, 1, 0.
TPngBuilder Indexed() {
    TPngBuilder b;
    b.width = 4;
    b.height = 1;
    b.type = 3;
    b.depth = 4;
    b.palette = {PackColor(1, 2, 3), PackColor(4, 5, 6)};
    b.rows = {{0x01, 0x10}};
    return b;
}

// Rgb() with whatever change sets, built into a file. It is used to write IHDR values that a
// reader must refuse.
std::vector<std::uint8_t> WithIhdr(std::function<void(TPngBuilder&)> change) {
    TPngBuilder b = Rgb();
    change(b);
    return b.Build();
}

// One hostile case: a label for the trace, a function run inside the loop that makes the file's
// bytes, and the cause expected.
struct THostile {
    const char* what;
    std::function<std::vector<std::uint8_t>()> bytes;
    TPngError reason;
};

// Each case breaks one thing in an otherwise valid file. 65536 x 65536 is 2^32 pixels. A width of
// 10 << 20 as RGBA at 16 bits, 8 bytes a pixel, makes an 80 MiB row. 30000 x 30000 RGB promises
// far more rows than its few IDAT bytes can hold. IEND is a 12-byte chunk with no data, so cutting
// 12 bytes removes it, and f.size() - 13 is the last CRC byte of the chunk just before it.
TEST(PngReader, HostileFilesAreRefusedAtOnceWithTheirCause) {
    // Given as the whole IDAT data in place of a real stream, so inflating it must fail.
    static const std::vector<std::uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0x00};
    // The byte offsets follow the PNG layout: the signature is bytes 0 to 7, the IHDR length 8 to
    // 11, its name 12 to 15, its 13 data bytes 16 to 28 and its CRC 29 to 32, and the next chunk's
    // length starts at 33. So f[8] = 0x80 makes the IHDR length 2^31, f[14] puts a digit in the
    // name, and bytes 33 to 36 give the next chunk a length of 2^32-1.
    const THostile cases[] = {
        {"no signature", [] { auto f = Rgb().Build(); f[1] = 'Q'; return f; }, TPngError::NotPng},
        {"only the signature", [] { auto f = Rgb().Build(); f.resize(8); return f; }, TPngError::Truncated},
        {"IHDR CRC", [] { auto f = Rgb().Build(); f[29] ^= 1; return f; }, TPngError::Crc},
        {"IHDR length of 2^31", [] { auto f = Rgb().Build(); f[8] = 0x80; return f; }, TPngError::ChunkLength},
        {"length of 2^32-1", [] { auto f = Rgb().Build(); f[33] = f[34] = f[35] = f[36] = 0xFF; return f; },
         TPngError::ChunkLength},
        {"chunk name with a digit", [] { auto f = Rgb().Build(); f[14] = '4'; return f; }, TPngError::ChunkName},
        {"width 0", [] { return WithIhdr([](TPngBuilder& b) { b.width = 0; }); }, TPngError::Size},
        {"height 2^31", [] { return WithIhdr([](TPngBuilder& b) { b.height = 0x80000000u; }); }, TPngError::Size},
        {"RGB at 4 bits", [] { return WithIhdr([](TPngBuilder& b) { b.depth = 4; }); }, TPngError::ColourDepth},
        {"colour type 5", [] { return WithIhdr([](TPngBuilder& b) { b.type = 5; }); }, TPngError::ColourDepth},
        {"interlace 2", [] { return WithIhdr([](TPngBuilder& b) { b.interlace = 2; }); }, TPngError::Interlace},
        {"2^32 pixels", [] { return WithIhdr([](TPngBuilder& b) { b.width = b.height = 65536; }); }, TPngError::TooLarge},
        {"a row of 80 MiB", [] { return WithIhdr([](TPngBuilder& b) { b.width = 10u << 20; b.type = 6; b.depth = 16; }); },
         TPngError::RowTooLong},
        {"a huge picture from a few bytes",
         [] { return WithIhdr([](TPngBuilder& b) { b.width = b.height = 30000; }); }, TPngError::DataTooShortForSize},
        {"second IHDR", [] { auto b = Rgb(); b.early = {PngChunk("IHDR", std::vector<std::uint8_t>(13))}; return b.Build(); },
         TPngError::Duplicate},
        {"indexed without PLTE", [] { auto b = Indexed(); b.palette.clear(); return b.Build(); }, TPngError::NoPalette},
        {"PLTE in a grey picture",
         [] { auto b = Indexed(); b.type = 0; return b.Build(); }, TPngError::PaletteForGrey},
        {"PLTE of 4 bytes", [] { auto b = Indexed(); b.palette.clear(); b.early = {PngChunk("PLTE", {1, 2, 3, 4})}; return b.Build(); },
         TPngError::PaletteLength},
        {"second PLTE, after IDAT",
         [] { auto b = Indexed(); b.afterData = {PngChunk("PLTE", {1, 2, 3})}; return b.Build(); }, TPngError::Duplicate},
        {"PLTE only after IDAT",
         [] { auto b = Rgb(); b.afterData = {PngChunk("PLTE", {1, 2, 3})}; return b.Build(); }, TPngError::Order},
        {"tRNS in RGBA", [] { auto b = Rgb(); b.type = 6; b.withTrns = true; b.trns = {0, 1}; return b.Build(); },
         TPngError::TransparencyForAlpha},
        {"tRNS of 4 bytes in RGB", [] { auto b = Rgb(); b.withTrns = true; b.trns = {0, 1, 0, 2}; return b.Build(); },
         TPngError::TransparencyLength},
        {"tRNS longer than the palette",
         [] { auto b = Indexed(); b.withTrns = true; b.trns = {1, 2, 3}; return b.Build(); }, TPngError::TransparencyLength},
        {"tRNS after IDAT",
         [] { auto b = Rgb(); b.afterData = {PngChunk("tRNS", {0, 1, 0, 2, 0, 3})}; return b.Build(); }, TPngError::Order},
        {"IDAT run broken by tEXt",
         [] { auto b = Rgb(); b.afterData = {PngChunk("tEXt", {'a', 0, 'b'}), PngChunk("IDAT", {})}; return b.Build(); },
         TPngError::IdatSplit},
        {"no IDAT", [] {
             // Only the signature and IHDR, the first 33 bytes, followed straight by IEND.
             auto f = Rgb().Build();
             std::vector<std::uint8_t> out(f.begin(), f.begin() + 33);
             const auto iend = PngChunk("IEND", {});
             out.insert(out.end(), iend.begin(), iend.end());
             return out;
         }, TPngError::NoPixelData},
        {"no IEND", [] { auto f = Rgb().Build(); f.erase(f.end() - 12, f.end()); return f; }, TPngError::Truncated},
        {"unknown critical chunk", [] { auto b = Rgb(); b.early = {PngChunk("ABCD", {})}; return b.Build(); },
         TPngError::UnknownCritical},
        // Found as the rows are read:
        {"IDAT CRC", [] { auto f = Rgb().Build(); f[f.size() - 13] ^= 1; return f; }, TPngError::Crc},
        {"damaged deflate data", [] { auto b = Rgb(); b.idat = &garbage; return b.Build(); }, TPngError::Inflate},
        {"data inflating past the picture",
         [] { auto b = Rgb(); b.extraData.assign(1 << 20, 0); return b.Build(); }, TPngError::DataTooLong},
        {"data ending before the last row", [] { auto b = Rgb(); b.rows.pop_back(); return b.Build(); },
         TPngError::DataTooShort},
        {"filter type 5", [] { auto b = Rgb(); b.filter = 5; return b.Build(); }, TPngError::FilterType},
    };
    // Each file is built fresh. A case fails if the file reads through, and otherwise both the
    // cause and the opening of the message are checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = c.bytes();
        try {
            TPngInfo info;
            ReadAll(bytes, info, "bad one.png");
            ADD_FAILURE() << "read";
        } catch (const EPngError& e) {
            EXPECT_EQ(e.Reason(), c.reason) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read bad one.png: ", 0), 0u) << e.what();
        }
    }
}

// Every proper prefix of a valid file, from empty to one byte short, must be refused as not PNG or
// as truncated, and never read or refused for any other cause. Three IDAT pieces and a tEXt after
// them put cut points inside and between data chunks and after the pixel data, so IEND must still
// be required.
TEST(PngReader, EveryTruncationIsRefused) {
    TPngBuilder b = Indexed();
    b.afterData = {PngChunk("tEXt", {'k', 0, 'v'})};
    b.idatPieces = 3;
    const std::vector<std::uint8_t> whole = b.Build();
    TPngInfo info;
    // The uncut file must read, so any throw below comes from the cut.
    ASSERT_NO_THROW(ReadAll(whole, info));
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        try {
            ReadAll(cut, info);
            ADD_FAILURE() << n << " bytes read";
        } catch (const EPngError& e) {
            EXPECT_TRUE(e.Reason() == TPngError::NotPng || e.Reason() == TPngError::Truncated) << n << ": " << e.what();
        }
    }
}

// Data split over four IDAT chunks, an unknown ancillary chunk before them (its first letter is
// lower case) and bytes after IEND must all read.
TEST(PngReader, PiecesOfIdatAndBytesAfterIendAreRead) {
    TPngBuilder b = Rgb();
    b.filter = 1;  // bytes as written, read as differences from the left
    b.idatPieces = 4;
    b.beforeData = {PngChunk("zzZz", {9, 9})};
    std::vector<std::uint8_t> f = b.Build();
    f.insert(f.end(), {1, 2, 3});
    TPngInfo info;
    const auto rows = ReadAll(f, info);
    // With filter 1, each byte adds the byte one pixel (3 bytes) to its left. So 1 2 3 4 5 6 7 8 9
    // decodes to 1 2 3, then 4+1 5+2 6+3, then 7+5 8+7 9+9.
    EXPECT_EQ(rows[0], (std::vector<std::uint8_t>{1, 2, 3, 5, 7, 9, 12, 15, 18}));
    // The three bytes after IEND are not counted in iendEnd.
    EXPECT_EQ(info.iendEnd, f.size() - 3);
    // Each of the four IDAT chunks adds 12 bytes of length, name and CRC around its data, so the
    // span from the first chunk to the end of the last is the data plus 48.
    EXPECT_EQ(info.idatEnd - info.idatOffset, info.idatBytes + 4 * 12);
}

TEST(PngReader, ColourKeysAreRead) {
    TPngBuilder rgb = Rgb();
    rgb.depth = 16;
    rgb.rows = {std::vector<std::uint8_t>(18), std::vector<std::uint8_t>(18)};
    rgb.withTrns = true;
    // Three two-byte big-endian samples, read as the key 0x1234, 0x0005, 0xFFFF.
    rgb.trns = {0x12, 0x34, 0, 5, 0xFF, 0xFF};
    TPngInfo info;
    ReadAll(rgb.Build(), info);
    EXPECT_TRUE(info.HasKey());
    EXPECT_EQ(info.key[0], 0x1234);
    EXPECT_EQ(info.key[1], 5);
    EXPECT_EQ(info.key[2], 0xFFFF);
    TPngBuilder indexed = Indexed();
    indexed.withTrns = true;
    indexed.trns = {7};
    // info is reused here, so the read must clear the key left by the RGB picture.
    ReadAll(indexed.Build(), info);
    EXPECT_FALSE(info.HasKey());
    EXPECT_EQ(info.trnsLength, 1u);
}

}  // namespace

namespace {

// Rows filtered by the writer's filters, every type on every pixel size
// and rows shorter and longer than a pixel or 16 bytes, read back by
// libpng as they were.
TEST(PngWriter, FilteredRowsReadBackAsTheyWere) {
    // The process id in the name keeps separate runs of this binary from sharing the file.
    const fs::path path = fs::temp_directory_path() / ("tw-png-filters-" + std::to_string(::getpid()) + ".png");
    // A fixed seed gives the same rows on every run.
    std::uint32_t state = 7;
    const std::pair<int, int> kinds[] = {{kPngGrey, 1}, {kPngGrey, 8}, {kPngGrey, 16}, {kPngTruecolour, 8},
                                         {kPngTruecolourAlpha, 8}, {kPngTruecolour, 16}, {kPngTruecolourAlpha, 16}};
    for (const auto& [type, depth] : kinds)
        for (std::uint32_t width : {1u, 2u, 5u, 6u, 33u}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", depth " + std::to_string(depth) + ", width " + std::to_string(width));
            TPngBuilder b;
            b.type = type;
            b.depth = depth;
            b.width = width;
            b.height = 15;  // each filter type three times
            const int channels = type == kPngGrey ? 1 : type == kPngTruecolour ? 3 : 4;
            // Grey at 1 bit with width 5 gives (5 + 7) / 8 = 1 byte.
            const std::size_t size = (std::size_t{width} * static_cast<std::size_t>(channels * depth) + 7) / 8;
            // previous starts as zeros, which PNG filtering uses as the row above the first row.
            std::vector<std::uint8_t> raw, previous(size, 0), filtered(size);
            std::vector<std::vector<std::uint8_t>> rows;
            for (std::uint32_t y = 0; y < b.height; ++y) {
                std::vector<std::uint8_t> row(size);
                // A linear congruential step, keeping the top 8 bits of the state.
                for (auto& v : row) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                const unsigned used = width * static_cast<unsigned>(channels * depth) % 8;  // libpng clears the bits past a row's last pixel
                // With 5 bits used, 0xFF00 >> 5 keeps the top 5 bits of the last byte (mask 0xF8).
                if (used) row.back() = static_cast<std::uint8_t>(row.back() & (0xFF00u >> used));
                const int filter = static_cast<int>(y % 5);
                // Bytes per pixel for the filters, at least 1: grey at 1 bit gives 0, which
                // becomes 1, and RGBA at 16 bits gives 8.
                FilterPngRow(filter, row.data(), previous.data(), filtered.data(), size, std::max(1, channels * depth / 8));
                raw.push_back(static_cast<std::uint8_t>(filter));
                raw.insert(raw.end(), filtered.begin(), filtered.end());
                // previous keeps the unfiltered row, because the next row's filter refers to that.
                previous = row;
                rows.push_back(std::move(row));
            }
            // data must still be alive when Build reads it through b.idat.
            const std::vector<std::uint8_t> data = Deflate(raw);
            b.idat = &data;
            const std::vector<std::uint8_t> file = b.Build();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            // libpng undoes the filters, so matching rows show that the writer's filters are the
            // inverses of PNG's.
            EXPECT_TRUE(LibpngRead(path.string()).rows == rows);
        }
    fs::remove(path);
}

struct TBandCase {
    const char* name;
    std::uint32_t width, height;  // an 8-bit grey picture: a row is width + 1 bytes
    bool noise;                   // rows deflate cannot shrink: stored blocks end the bands
};

class PngWriterBands : public testing::TestWithParam<TBandCase> {};

// Rows written by the writer make one stream, however they fall into
// bands: libpng reads back every row, whatever band and chunk it landed in.
TEST_P(PngWriterBands, RowsMakeOneStream) {
    const TBandCase& c = GetParam();
    TPngBuilder b;
    b.type = kPngGrey;
    b.width = c.width;
    b.height = c.height;
    std::vector<std::uint8_t> chunks;
    // The callback gets complete chunks in order. They are gathered here to be written between
    // IHDR and IEND.
    TPngDataWriter writer(6, [&](const std::uint8_t* chunk, std::size_t n) { chunks.insert(chunks.end(), chunk, chunk + n); });
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint32_t state = 1;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        // Byte 0 is the filter type, left at 0 (none), so the bytes after it are exactly the
        // samples libpng returns.
        std::vector<std::uint8_t> row(1 + std::size_t{c.width});
        for (std::size_t i = 1; i < row.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Without noise, only every seventh byte is random and the rest follow (i + y) / 5, so
            // they compress well.
            row[i] = static_cast<std::uint8_t>(c.noise || i % 7 == 0 ? state >> 24 : (i + y) / 5);
        }
        writer.Row(row.data(), row.size());
        rows.emplace_back(row.begin() + 1, row.end());
    }
    writer.Finish();
    // Only its signature and IHDR are used, and the data chunks come from the writer.
    const std::vector<std::uint8_t> head = b.Build();
    const auto iend = PngChunk("IEND", {});
    const fs::path path = fs::temp_directory_path() / ("tw-png-writer-" + std::to_string(::getpid()) + ".png");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(head.data()), 33);  // signature and IHDR
        f.write(reinterpret_cast<const char*>(chunks.data()), static_cast<std::streamsize>(chunks.size()));
        f.write(reinterpret_cast<const char*>(iend.data()), static_cast<std::streamsize>(iend.size()));
    }
    const TLibpngPicture read = LibpngRead(path.string());
    fs::remove(path);
    EXPECT_TRUE(read.rows == rows);
    if (c.noise) {
        // Noise does not shrink, so the data must spill over more than two full IDAT chunks.
        EXPECT_GT(chunks.size(), 2 * TPngDataWriter::kPngIdatBytes);  // in several IDAT chunks
    }
}

constexpr std::uint32_t kBand = TPngDataWriter::kBandBytes;
// A row is width + 1 bytes. ARowABand fills exactly one band per row. RowsAcrossBands puts about
// 2.5 bands in each row. ALastBandOfThreeBytes has five rows of (2 * kBand + 3) / 5 bytes.
// AnEmptyLastBand has 2 * kBand / 1024 rows of 1024 bytes, which fill whole bands with nothing
// left over when kBand is a multiple of 512.
INSTANTIATE_TEST_SUITE_P(
    Bands, PngWriterBands,
    testing::Values(TBandCase{"FiveBandsOfManyRows", 3000, 1500, false},
                    TBandCase{"BandsOfNoise", 3000, 1000, true},
                    TBandCase{"ARowABand", kBand - 1, 3, false},
                    TBandCase{"RowsAcrossBands", kBand * 5 / 2, 2, false},
                    TBandCase{"ALastBandOfThreeBytes", (2 * kBand + 3) / 5 - 1, 5, false},
                    TBandCase{"AnEmptyLastBand", 1023, 2 * kBand / 1024, false},
                    TBandCase{"OneRowOfOnePixel", 1, 1, false}),
    [](const testing::TestParamInfo<TBandCase>& info) { return std::string(info.param.name); });

}  // namespace
