// Our reader over the public BMP Suite pictures: every good file decoded as
// QImage decodes it, every file loaded or refused as decided, none crashing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bitmap.h"

#ifdef TW_HAVE_QT
#include <QImage>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(TW_TESTDATA_DIR) / "bmpsuite";

struct Entry {
    std::string file, bpp, recommended;
};

std::vector<Entry> Manifest() {
    std::vector<Entry> v;
    std::ifstream in(kSuite / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream s(line);
        std::string c;
        while (std::getline(s, c, '\t')) cols.push_back(c);
        if (cols.size() >= 10) v.push_back({cols[0], cols[4], cols[9]});
    }
    return v;
}

// Our choice where the manifest leaves it open.
const std::map<std::string, bool> kLoads = {
    {"q/pal2.bmp", false},            // 2 bits per pixel: Windows CE only
    {"q/pal2color.bmp", false},
    {"q/pal8os2v2-16.bmp", false},    // OS/2 2.x headers (16, 64 bytes): their compression
    {"q/pal8os2v2-sz.bmp", false},    // codes 3 and 4 mean Huffman and RLE24, not masks
    {"q/pal8os2v2.bmp", false},
    {"q/pal8oversizepal.bmp", true},  // first 256 entries
    {"q/rgb32h52.bmp", true},
    {"q/rgba32abf.bmp", true},
    {"q/rgba32h56.bmp", true},
    {"b/badplanes.bmp", true},        // planes play no part in decoding
    {"b/badrle.bmp", true},           // RLE codes outside the picture are dropped
    {"b/badrle4.bmp", true},
    {"b/badrle4bis.bmp", true},
    {"b/badrle4ter.bmp", true},
    {"b/badrlebis.bmp", true},
    {"b/badrleter.bmp", true},
    {"b/pal8badindex.bmp", true},     // indices past the table show black
    {"b/rgb16-880.bmp", true},        // no blue bits: blue is 0
    {"b/rletopdown.bmp", false},
    {"b/shortfile.bmp", false},
};

bool ShouldLoad(const Entry& e) {
    const std::string& r = e.recommended;
    if (r.find("or ") != std::string::npos || r.find("no crash") != std::string::npos) {
        auto it = kLoads.find(e.file);
        if (it == kLoads.end()) ADD_FAILURE() << e.file << ": no decision for \"" << r << "\"";
        return it != kLoads.end() && it->second;
    }
    return r.rfind("load", 0) == 0;
}

TEST(BmpSuite, EveryFileLoadedOrRefusedAsDecidedAndGoodOnesMatchQImage) {
    ASSERT_TRUE(fs::exists(kSuite / "MANIFEST.tsv")) << kSuite;
    const auto manifest = Manifest();
    ASSERT_GT(manifest.size(), 80u);
#ifdef TW_HAVE_QT
    int compared = 0;
#endif
    for (const Entry& e : manifest) {
        SCOPED_TRACE(e.file);
        const std::string path = (kSuite / e.file).string();
        TBitmap b;
        bool loaded = false;
        try {
            b.LoadFromFile(path);
            loaded = true;
        } catch (const EBmpError& x) {
            EXPECT_NE(std::string(x.what()).find(path), std::string::npos);
        }
        EXPECT_EQ(loaded, ShouldLoad(e));
        if (!loaded) continue;

        // Whatever loads survives a save and a second read.
        std::vector<std::uint8_t> saved = b.SaveToMemory();
        TBitmap again;
        again.LoadFromMemory(saved.data(), saved.size(), "saved");
        ASSERT_EQ(again.Width(), b.Width());
        ASSERT_EQ(again.Height(), b.Height());
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) ASSERT_EQ(again.Pixel(x, y), b.Pixel(x, y));

#ifdef TW_HAVE_QT
        if (e.file.rfind("g/", 0) != 0) continue;
        QImage q(QString::fromStdString(path));
        ASSERT_FALSE(q.isNull());
        q = q.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(q.width(), b.Width());
        ASSERT_EQ(q.height(), b.Height());
        // QImage widens an n-bit channel by shifting (5-bit 31 gives 248);
        // we scale so the largest value is 255. So for 16-bit files the
        // channel bits QImage found are scaled the same way before comparing.
        const bool sixteen = e.bpp == "16";
        auto expected = [&](int qt, std::uint32_t mask) {
            if (!sixteen) return qt;
            TBmpChannel ch(mask);
            int bits = 0;
            while ((ch.max >> bits) != 0) ++bits;
            const std::uint32_t v = static_cast<std::uint32_t>(qt) >> (8 - bits);
            return static_cast<int>(ch.Scale(v << ch.shift));
        };
        const int tolerance = sixteen ? 1 : 0;
        int bad = 0;
        for (int y = 0; y < b.Height() && bad < 5; ++y)
            for (int x = 0; x < b.Width() && bad < 5; ++x) {
                const QRgb want = q.pixel(x, y);
                const TColor got = b.Pixel(x, y);
                if (std::abs(RedOf(got) - expected(qRed(want), b.RedMask())) > tolerance ||
                    std::abs(GreenOf(got) - expected(qGreen(want), b.GreenMask())) > tolerance ||
                    std::abs(BlueOf(got) - expected(qBlue(want), b.BlueMask())) > tolerance) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << std::hex << got << ", QImage "
                                  << (want & 0xFFFFFF);
                    ++bad;
                }
            }
        ++compared;
#endif
    }
#ifdef TW_HAVE_QT
    EXPECT_EQ(compared, 27);
#endif
}

}  // namespace
