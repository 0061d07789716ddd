#include "batch/png_picture.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <functional>
#include <vector>

#include "batch/index_counts.h"
#include "batch/indexed_picture.h"
#include "batch/near_miss.h"
#include "platform/atomic_file.h"

namespace {

// libdeflate's level for new pixel data, chosen by measurement (README,
// "PNG pictures"): with each row's own filter kept, the lowest level that
// keeps the result near the original's size (about 1.1 times it, where
// levels 4 and 5 give 1.4 times), and a third of what level 8 costs.
constexpr int kPngDeflateLevel = 6;

// The pixels of an indexed picture per index, from one inflate of its
// data: whole bytes into a histogram of byte values, spread over the
// indices they hold at the end; a row's last, partial byte pixel by pixel.
TIndexCounts CountPngIndices(const TPngFile& in, const TRecolourOptions& options) {
    const TPngInfo& l = in.Info();
    const int bits = l.bitDepth, perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    auto index = [&](unsigned byte, int k) { return (byte >> (8 - bits * (k + 1))) & mask; };
    TIndexCounts counts;
    std::array<std::uint64_t, 256> bytes{};
    TPngRowReader rows(l, in.Reader(), in.Name(), GiveUpCheck(options));
    while (const std::uint8_t* row = rows.Next()) {
        const std::uint32_t width = rows.Pass().width;
        const std::size_t whole = width / static_cast<std::uint32_t>(perByte);
        AddByteHistogram(row, whole, bytes);
        for (int k = 0; k < static_cast<int>(width % static_cast<std::uint32_t>(perByte)); ++k) ++counts.pixels[index(row[whole], k)];
    }
    for (unsigned b = 0; b < 256; ++b)
        if (bytes[b])
            for (int k = 0; k < perByte; ++k) counts.pixels[index(b, k)] += bytes[b];
    for (std::uint32_t i = l.IndexedEntries(); i < TIndexCounts::kIndices; ++i) counts.pastTable += counts.pixels[i];
    return counts;
}

void RecolourIndexedPng(const TPngFile& in, const std::string& output, const TColourMap& map,
                        const TRecolourOptions& options, TPictureOutcome& result, const TBeforeCommit& beforeCommit) {
    const TPngInfo& l = in.Info();
    const std::uint32_t entries = l.IndexedEntries();
    // The PLTE chunk anew: the entries as read, the changed ones replaced,
    // and its CRC. Entries past those a pixel can name stay as they are.
    const std::uint32_t length = static_cast<std::uint32_t>(l.palette.size() * 3);
    std::vector<std::uint8_t> plte = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                      'P', 'L', 'T', 'E'};
    std::vector<TColor> colours(l.palette.begin(), l.palette.begin() + entries);
    result.entriesChanged = 0;
    for (std::size_t i = 0; i < l.palette.size(); ++i) {
        TColor c = l.palette[i];
        if (i < entries && map.Apply(c) != c) {
            c = map.Apply(c);
            ++result.entriesChanged;
        }
        for (int v : {RedOf(c), GreenOf(c), BlueOf(c)}) plte.push_back(static_cast<std::uint8_t>(v));
    }
    const std::uint32_t crc = PngCrc(plte.data() + 4, plte.size() - 4);
    for (int s = 24; s >= 0; s -= 8) plte.push_back(static_cast<std::uint8_t>(crc >> s));

    result.width = l.width;
    result.height = l.height;
    result.bits = l.bitDepth;
    result.kind = l.Describe();
    result.table = true;
    result.tableEntries = entries;
    result.counts = TMapCounts{};
    result.pastTable = 0;
    result.dataCutShort = false;
    result.counted = options.countsWanted;
    result.pixelsChange = result.entriesChanged > 0;
    const bool scan = options.countsWanted || (options.changeWanted && result.entriesChanged > 0);

    std::optional<TAtomicFile> out;
    if (!output.empty()) out.emplace(output, ResultWriteOptions(in.Identity(), options));
    // The kernel copies the file around the new PLTE chunk while this
    // thread counts the indices.
    const std::function<void()> between = GiveUpCheck(options);
    std::function<void()> copy;
    if (out) copy = [&] {
        const std::uint64_t after = l.plteOffset + plte.size();
        out->CopyFrom(in.Fd(), 0, l.plteOffset, between);
        out->Write(plte.data(), plte.size());
        out->CopyFrom(in.Fd(), after, l.fileSize - after, between);
    };
    std::function<void()> count;
    if (scan) count = [&] {
        const TIndexCounts counts = CountPngIndices(in, options);
        result.pastTable = counts.pastTable;
        if (options.countsWanted) {
            for (std::uint32_t i = 0; i < entries; ++i) map.Count(colours[i], counts.pixels[i], result.counts);
            result.nearest = TableNearMisses(map, options, colours, counts, result.counts);
        } else {
            result.pixelsChange = false;
            for (std::uint32_t i = 0; i < entries; ++i)
                result.pixelsChange = result.pixelsChange || (counts.pixels[i] > 0 && map.Apply(colours[i]) != colours[i]);
        }
    };
    CopyWhileCounting(copy, count);
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) {
        out->Commit();
        result.fileWarnings = out->Warnings();
    }
}

TColor Grey(int g) { return PackColor(g, g, g); }
bool IsGrey(TColor c) { return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c); }

// The same passes with red and blue swapped: the kernels read a pixel's
// bytes as blue, green, red, and PNG stores red first.
TColor Swapped(TColor c) { return PackColor(BlueOf(c), GreenOf(c), RedOf(c)); }

// Recolours the rows of one kind of pixel in place.
class TPngRows {
public:
    virtual ~TPngRows() = default;
    virtual void Row(std::uint8_t* row, std::uint32_t width) = 0;
    virtual TMapCounts Counts() const = 0;
    virtual TNearMissList NearMisses(const TMapCounts& counts) = 0;
};

// Truecolour pixels (with or without alpha). 8 bits: the row kernels on
// the bytes as they lie, with the passes' colours swapped to PNG's order.
// 16 bits: the pixels whose channels are each an 8-bit value times 257
// are gathered into a row of 8-bit colours for the kernels, and those the
// map changes get their new colour times 257; other pixels match no row.
// Alpha is never touched.
class TTruecolourRows : public TPngRows {
public:
    TTruecolourRows(const TPngInfo& l, const TColourMap& map, const TRecolourOptions& options)
        : map_(map), sixteen_(l.bitDepth == 16), alpha_(l.colourType == kPngTruecolourAlpha),
          sequential_(!options.simultaneous) {
        if (options.nearMissRows) near_.emplace(map, options.nearMissRows, !options.simultaneous);
        TPassList passes = map.Passes();
        for (TColourPass& p : passes) p = {Swapped(p.find), Swapped(p.replacement)};
        swapped_.emplace(options.simultaneous ? TColourMap::Simultaneous(passes) : TColourMap::Sequential(passes));
        rowsMask_ = options.nearMissRows;
    }
    void Row(std::uint8_t* row, std::uint32_t width) override {
        if (near_) near_->Narrow(static_cast<std::uint16_t>(rowsMask_ & ~map_.MatchedRows(Counts())));
        const bool gather = near_ && near_->Active();
        const int step = (alpha_ ? 4 : 3) * (sixteen_ ? 2 : 1);
        if (!sixteen_) {
            if (gather) near_->Pixels(row, width, step, 0, 1, 2);
            ApplyColourMapRow(*swapped_, step, row, static_cast<int>(width), counts_);
            return;
        }
        // 16 bits: the pixels an 8-bit colour names, as blue, green, red.
        compact_.resize(std::size_t{width} * 3);
        where_.clear();
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + std::size_t{x} * static_cast<std::size_t>(step);
            if (p[0] != p[1] || p[2] != p[3] || p[4] != p[5]) continue;
            std::uint8_t* c = compact_.data() + where_.size() * 3;
            c[0] = p[4], c[1] = p[2], c[2] = p[0];
            where_.push_back(x);
        }
        const int n = static_cast<int>(where_.size());
        if (gather) near_->Pixels(compact_.data(), n, 3, 2, 1, 0);
        original_.assign(compact_.begin(), compact_.begin() + n * 3);
        ApplyColourMapRow(map_, 3, compact_.data(), n, own_);
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* c = compact_.data() + i * 3;
            if (std::memcmp(c, original_.data() + i * 3, 3) == 0) continue;
            std::uint8_t* p = row + std::size_t{where_[static_cast<std::size_t>(i)]} * static_cast<std::size_t>(step);
            p[0] = p[1] = c[2];
            p[2] = p[3] = c[1];
            p[4] = p[5] = c[0];
        }
    }
    TMapCounts Counts() const override {
        if (sixteen_) return own_;
        TMapCounts out;
        for (TColor c : map_.Colours()) map_.Count(c, swapped_->CountOf(counts_, Swapped(c)), out);
        return out;
    }
    TNearMissList NearMisses(const TMapCounts& counts) override {
        if (!near_) return {};
        return near_->Results(map_, sequential_, counts, rowsMask_);
    }

private:
    const TColourMap& map_;
    bool sixteen_, alpha_, sequential_;
    std::optional<TColourMap> swapped_;
    TMapCounts counts_;  // 8 bits: in the swapped map's slots
    TMapCounts own_;     // 16 bits: in the map's own slots
    std::vector<std::uint8_t> compact_, original_;
    std::vector<std::uint32_t> where_;
    std::optional<TNearMissGatherer> near_;
    std::uint16_t rowsMask_ = 0;
};

// Grey pixels (with or without alpha) of any depth: a table over the
// stored values gives each its new value, and the pixels are counted per
// value. A value shows the grey colour its depth scales it to (1 bit: 0 or
// 255; 4 bits: 17 times the value); a 16-bit value only when it is an
// 8-bit value times 257. A colour a pixel cannot take (not grey, or a grey
// its depth cannot hold) leaves it as it is here; the picture then fails.
class TGreyRows : public TPngRows {
public:
    TGreyRows(const TPngInfo& l, const TColourMap& map, const TRecolourOptions& options)
        : map_(map), depth_(l.bitDepth), alpha_(l.colourType == kPngGreyAlpha), options_(options) {
        const std::uint32_t values = 1u << depth_;
        next_.resize(values);
        count_.assign(values, 0);
        for (std::uint32_t v = 0; v < values; ++v) {
            next_[v] = static_cast<std::uint16_t>(v);
            int g = 0;
            if (!GreyOf(v, g)) continue;
            const TColor final = map.Apply(Grey(g));
            std::uint32_t stored = 0;
            if (IsGrey(final) && Holds(RedOf(final), stored)) next_[v] = static_cast<std::uint16_t>(stored);
        }
    }
    // The 8-bit grey a stored value shows, if any.
    bool GreyOf(std::uint32_t v, int& g) const {
        if (depth_ == 16) {
            g = static_cast<int>(v >> 8);
            return (v >> 8) == (v & 0xFF);
        }
        g = static_cast<int>(v * 255 / ((1u << depth_) - 1));
        return true;
    }
    // Whether the depth holds grey g exactly, and as which stored value.
    bool Holds(int g, std::uint32_t& stored) const {
        if (depth_ == 16) {
            stored = static_cast<std::uint32_t>(g) * 257;
            return true;
        }
        const std::uint32_t scale = 255 / ((1u << depth_) - 1);
        stored = static_cast<std::uint32_t>(g) / scale;
        return static_cast<std::uint32_t>(g) % scale == 0;
    }
    void Row(std::uint8_t* row, std::uint32_t width) override {
        if (depth_ < 8) {
            const unsigned mask = (1u << depth_) - 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint64_t bit = std::uint64_t{x} * static_cast<std::uint64_t>(depth_);
                std::uint8_t& b = row[bit / 8];
                const int shift = 8 - depth_ - static_cast<int>(bit % 8);
                const unsigned v = (b >> shift) & mask;
                ++count_[v];
                b = static_cast<std::uint8_t>((b & ~(mask << shift)) | (next_[v] << shift));
            }
        } else if (depth_ == 8) {
            const std::size_t step = alpha_ ? 2 : 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t& b = row[x * step];
                ++count_[b];
                b = static_cast<std::uint8_t>(next_[b]);
            }
        } else {
            const std::size_t step = alpha_ ? 4 : 2;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = row + x * step;
                const unsigned v = (unsigned{p[0]} << 8) | p[1];
                ++count_[v];
                p[0] = static_cast<std::uint8_t>(next_[v] >> 8);
                p[1] = static_cast<std::uint8_t>(next_[v]);
            }
        }
    }
    TMapCounts Counts() const override {
        TMapCounts out;
        for (std::uint32_t v = 0; v < count_.size(); ++v) {
            int g = 0;
            if (count_[v] && GreyOf(v, g)) map_.Count(Grey(g), count_[v], out);
        }
        return out;
    }
    TNearMissList NearMisses(const TMapCounts& counts) override {
        const TRowStatsList stats = map_.RowStats(counts);
        std::uint16_t rows = 0;
        for (int r = 0; r < TColorTable::kRows; ++r)
            if ((options_.nearMissRows & (1u << r)) && stats[static_cast<std::size_t>(r)].matched == 0)
                rows |= static_cast<std::uint16_t>(1u << r);
        TNearMissSearch search(map_.Passes(), !options_.simultaneous, rows);
        if (rows)
            for (std::uint32_t v = 0; v < count_.size(); ++v) {
                int g = 0;
                if (count_[v] && GreyOf(v, g)) search.Add(Grey(g), count_[v]);
            }
        return search.Results();
    }

private:
    const TColourMap& map_;
    int depth_;
    bool alpha_;
    const TRecolourOptions& options_;
    std::vector<std::uint16_t> next_;
    std::vector<std::uint64_t> count_;
};

// The rows of the map that moved pixels in a way the picture cannot keep:
// a grey picture given a colour that is not grey or that its depth cannot
// hold, a colour key that pixels would leave or join. Throws naming the
// file and the row; nothing is written then.
void CheckPngResult(const TPngFile& in, const TColourMap& map, const TMapCounts& counts) {
    const TPngInfo& l = in.Info();
    const TRowStatsList stats = map.RowStats(counts);
    const std::string kind = "this " + l.Describe() + " picture";
    if (l.colourType == kPngGrey || l.colourType == kPngGreyAlpha) {
        for (int r = 0; r < TColorTable::kRows; ++r) {
            if (stats[static_cast<std::size_t>(r)].changed == 0) continue;
            const TColor want = map.Passes()[static_cast<std::size_t>(r)].replacement & 0xFFFFFF;
            const std::string row = in.Name() + ": row " + std::to_string(r + 1) + "'s new colour " + RgbText(want);
            if (!IsGrey(want)) throw Exception(row + " is not grey, and " + kind + " holds only greys; nothing was written");
            if (l.bitDepth < 8) {
                const int scale = 255 / ((1 << l.bitDepth) - 1);
                const int g = RedOf(want), nearest = (g + scale / 2) / scale * scale;
                if (g % scale != 0)
                    throw Exception(row + " cannot be held exactly by " + kind + "; the nearest colour it can hold is " +
                                    RgbText(Grey(nearest)) + "; nothing was written");
            }
        }
    }
    if (!l.HasKey()) return;
    // The key as an 8-bit colour, when one names it.
    const int channels = l.colourType == kPngGrey ? 1 : 3;
    int key8[3] = {0, 0, 0};
    for (int c = 0; c < channels; ++c) {
        const std::uint32_t k = l.key[c];
        if (l.bitDepth == 16) {
            if ((k >> 8) != (k & 0xFF)) return;
            key8[c] = static_cast<int>(k >> 8);
        } else {
            const std::uint32_t max = (1u << l.bitDepth) - 1;
            if (k > max) return;  // no pixel has it
            key8[c] = static_cast<int>(k * 255 / max);
        }
    }
    const TColor key = channels == 1 ? Grey(key8[0]) : PackColor(key8[0], key8[1], key8[2]);
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TColourPass& p = map.Passes()[static_cast<std::size_t>(r)];
        if (stats[static_cast<std::size_t>(r)].changed == 0) continue;
        const bool out = (p.find & 0xFFFFFF) == key, into = (p.replacement & 0xFFFFFF) == key;
        if (!out && !into) continue;
        throw Exception(in.Name() + ": row " + std::to_string(r + 1) + " would move pixels " + (out ? "out of" : "into") +
                        " the transparent colour " + RgbText(key) + " of the tRNS chunk, which would change what is " +
                        "transparent; nothing was written");
    }
}

void RecolourPngPixels(const TPngFile& in, const std::string& output, const TColourMap& map,
                       const TRecolourOptions& options, TPictureOutcome& result, const TBeforeCommit& beforeCommit) {
    const TPngInfo& l = in.Info();
    std::unique_ptr<TPngRows> recolour;
    if (l.colourType == kPngGrey || l.colourType == kPngGreyAlpha)
        recolour = std::make_unique<TGreyRows>(l, map, options);
    else
        recolour = std::make_unique<TTruecolourRows>(l, map, options);

    const std::function<void()> between = GiveUpCheck(options);
    std::optional<TAtomicFile> out;
    if (!output.empty()) out.emplace(output, ResultWriteOptions(in.Identity(), options));
    std::optional<TPngDataWriter> data;
    if (out) {
        out->CopyFrom(in.Fd(), 0, l.idatOffset, between);
        data.emplace(
            kPngDeflateLevel, [&](const std::uint8_t* chunk, std::size_t size) { out->Write(chunk, size); }, between);
    }
    // Each row is recoloured in a copy (the reader keeps the original to
    // unfilter the next) and stored again with the filter it had, which
    // keeps the compressed size close to the original's.
    const int bpp = std::max(1, l.bitsPerPixel / 8);
    TPngRowReader rows(l, in.Reader(), in.Name(), between);
    std::vector<std::uint8_t> row, previous, filtered;
    while (const std::uint8_t* original = rows.Next()) {
        if (between) between();
        const TPngPass& pass = rows.Pass();
        const std::size_t size = static_cast<std::size_t>(pass.rowBytes);
        if (rows.Row() == 0) previous.assign(size, 0);
        row.assign(original, original + size);
        recolour->Row(row.data(), pass.width);
        if (data) {
            filtered.resize(size + 1);
            filtered[0] = static_cast<std::uint8_t>(rows.Filter());
            FilterPngRow(rows.Filter(), row.data(), previous.data(), filtered.data() + 1, size, bpp);
            data->Row(filtered.data(), filtered.size());
        }
        previous.swap(row);
    }
    if (data) {
        data->Finish();
        out->CopyFrom(in.Fd(), l.idatEnd, l.fileSize - l.idatEnd, between);
    }

    result.width = l.width;
    result.height = l.height;
    result.bits = l.bitsPerPixel;
    result.kind = l.Describe();
    result.table = false;
    result.counted = true;
    result.counts = recolour->Counts();
    result.nearest = {};
    // The near misses only add to the report: they cannot fail the picture.
    try {
        if (options.nearMissRows) result.nearest = recolour->NearMisses(result.counts);
    } catch (const std::exception&) {
    }
    CheckPngResult(in, map, result.counts);
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) {
        out->Commit();
        result.fileWarnings = out->Warnings();
    }
}

}  // namespace

void RecolourPng(const TPngFile& in, const std::string& output, const TColourMap& map, const TRecolourOptions& options,
                 TPictureOutcome& outcome, const TBeforeCommit& beforeCommit) {
    if (in.Info().colourType == kPngIndexed) return RecolourIndexedPng(in, output, map, options, outcome, beforeCommit);
    RecolourPngPixels(in, output, map, options, outcome, beforeCommit);
}
