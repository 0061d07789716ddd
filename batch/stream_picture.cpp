#include "batch/stream_picture.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "platform/atomic_file.h"
#include "platform/bmp_format.h"

namespace {

// Pixel rows go through a buffer of about this size, small enough to stay
// in the processor's cache between the read, the map and the write.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// The smallest buffer: the zeroed pages of a full chunk would cost a small
// picture more than its pixels.
constexpr std::size_t kMinBufferBytes = 4096;

std::string Rgb(TColor c) {
    return "(" + std::to_string(RedOf(c)) + "," + std::to_string(GreenOf(c)) + "," + std::to_string(BlueOf(c)) + ")";
}

// The distinct colours of the passes, finds and replacements: the only
// colours whose pixels a map changes or counts.
std::vector<TColor> PassColours(const TColourMap& map) {
    std::vector<TColor> colours;
    for (const TColourPass& p : map.Passes())
        for (TColor c : {p.find & 0xFFFFFF, p.replacement & 0xFFFFFF})
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    return colours;
}

class TRowRecolourer {
public:
    virtual ~TRowRecolourer() = default;
    virtual void Row(std::uint8_t* row) = 0;
    // The counts of the original colours, as `map` counts them.
    virtual TMapCounts Counts(const TColourMap& map) const = 0;
};

// Three whole colour bytes per pixel: the row kernels. Where the picture's
// masks put the colour bytes in another order than blue, green, red, the
// kernels get the map of the same passes with each colour's bytes in the
// picture's order; a map looks at colours only for equality, so it finds
// and changes the same pixels.
class TWholeBytesRows : public TRowRecolourer {
public:
    TWholeBytesRows(const TPictureLayout& l, const TColourMap& map, bool simultaneous)
        : layout_(l), width_(static_cast<int>(l.width)), external_(&map) {
        plain_ = l.byteOf[0] == 0 && l.byteOf[1] == 1 && l.byteOf[2] == 2;
        if (plain_) return;
        TPassList passes = map.Passes();
        for (TColourPass& p : passes) p = {InMemory(p.find), InMemory(p.replacement)};
        own_.emplace(simultaneous ? TColourMap::Simultaneous(passes) : TColourMap::Sequential(passes));
    }
    void Row(std::uint8_t* row) override {
        ApplyColourMapRow(own_ ? *own_ : *external_, layout_.PixelBytes(), row, width_, counts_);
    }
    TMapCounts Counts(const TColourMap& map) const override {
        if (plain_) return counts_;
        TMapCounts out;
        for (TColor c : PassColours(map)) map.Count(c, own_->CountOf(counts_, InMemory(c)), out);
        return out;
    }

private:
    // The colour the kernels see for a pixel of colour c: its bytes in
    // the picture's order read as blue, green, red.
    TColor InMemory(TColor c) const {
        int bytes[3] = {0, 0, 0};
        bytes[layout_.byteOf[0]] = BlueOf(c);
        bytes[layout_.byteOf[1]] = GreenOf(c);
        bytes[layout_.byteOf[2]] = RedOf(c);
        return PackColor(bytes[2], bytes[1], bytes[0]);
    }

    const TPictureLayout& layout_;
    int width_;
    bool plain_ = true;
    const TColourMap* external_;
    std::optional<TColourMap> own_;
    TMapCounts counts_;
};

// Bit-field pixels of 16 or 32 bits. Each pass colour is a key; per
// channel a table gives, for a stored channel value, the keys whose
// channel it equals once scaled, so a pixel's key is one AND of three
// lookups. A changed pixel gets its final colour's channel bits; its
// other bits (alpha, unused) stay.
class TMaskedRows : public TRowRecolourer {
public:
    // Channels up to this wide get a table over their stored values;
    // wider ones are scaled pixel by pixel.
    static constexpr int kTableBits = 12;

    TMaskedRows(const TPictureLayout& l, const TColourMap& map) : layout_(l), width_(l.width) {
        keys_ = PassColours(map);
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const TColor final = map.Apply(keys_[k]);
            changed_.push_back(final != keys_[k]);
            bits_.push_back(MaskedBits(l, final));
        }
        counts_.assign(keys_.size(), 0);
        colourBits_ = l.masks[0] | l.masks[1] | l.masks[2];
        for (int i = 0; i < 3; ++i) {
            TChannel& ch = channels_[i];
            ch.bmp = TBmpChannel(l.masks[i]);
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                const int value = i == 0 ? RedOf(keys_[k]) : i == 1 ? GreenOf(keys_[k]) : BlueOf(keys_[k]);
                ch.byScaled[value] |= 1u << k;
            }
            if (ch.bmp.max < (1u << kTableBits)) {
                ch.byStored.resize(ch.bmp.max + 1);
                for (std::uint32_t s = 0; s <= ch.bmp.max; ++s) ch.byStored[s] = ch.byScaled[ch.bmp.Scale(s << ch.bmp.shift)];
            }
        }
    }

    void Row(std::uint8_t* row) override {
        if (layout_.bits == 16) {
            for (std::int64_t x = 0; x < width_; ++x, row += 2) {
                const std::uint32_t v = row[0] | (std::uint32_t{row[1]} << 8);
                const std::uint32_t next = Map(v);
                row[0] = static_cast<std::uint8_t>(next);
                row[1] = static_cast<std::uint8_t>(next >> 8);
            }
        } else {
            for (std::int64_t x = 0; x < width_; ++x, row += 4) {
                const std::uint32_t v = row[0] | (std::uint32_t{row[1]} << 8) | (std::uint32_t{row[2]} << 16) |
                                        (std::uint32_t{row[3]} << 24);
                const std::uint32_t next = Map(v);
                if (next == v) continue;
                for (int b = 0; b < 4; ++b) row[b] = static_cast<std::uint8_t>(next >> (8 * b));
            }
        }
    }

    TMapCounts Counts(const TColourMap& map) const override {
        TMapCounts out;
        for (std::size_t k = 0; k < keys_.size(); ++k) map.Count(keys_[k], counts_[k], out);
        return out;
    }

private:
    struct TChannel {
        TBmpChannel bmp;
        std::uint32_t byScaled[256] = {};
        std::vector<std::uint32_t> byStored;
        std::uint32_t Keys(std::uint32_t v) const {
            if (!byStored.empty()) return byStored[(v & bmp.mask) >> bmp.shift];
            return byScaled[bmp.Scale(v)];
        }
    };

    std::uint32_t Map(std::uint32_t v) {
        const std::uint32_t keys = channels_[0].Keys(v) & channels_[1].Keys(v) & channels_[2].Keys(v);
        if (!keys) return v;
        const int k = std::countr_zero(keys);
        ++counts_[static_cast<std::size_t>(k)];
        return changed_[static_cast<std::size_t>(k)] ? (v & ~colourBits_) | bits_[static_cast<std::size_t>(k)] : v;
    }

    const TPictureLayout& layout_;
    std::int64_t width_;
    std::vector<TColor> keys_;
    std::vector<bool> changed_;
    std::vector<std::uint32_t> bits_;
    std::vector<std::uint64_t> counts_;
    std::uint32_t colourBits_ = 0;
    TChannel channels_[3];
};

// A masked picture fails when a row gives pixels a colour its channels
// cannot hold: the result could not show what the palette asks for.
void CheckHoldable(const TPictureFile& in, const TColourMap& map, const TMapCounts& counts) {
    const TRowStatsList stats = map.RowStats(counts);
    for (int r = 0; r < TColorTable::kRows; ++r) {
        if (stats[r].changed == 0) continue;
        const TColor want = map.Passes()[r].replacement & 0xFFFFFF;
        TColor nearest = 0;
        if (MaskedCanHold(in.Layout(), want, nearest)) continue;
        throw Exception(in.Name() + ": row " + std::to_string(r + 1) + "'s new colour " + Rgb(want) +
                        " cannot be held exactly by this " + in.Layout().Describe() +
                        " picture; the nearest colour it can hold is " + Rgb(nearest) + "; nothing was written");
    }
}

}  // namespace

void StreamPixels(const TPictureFile& in, const std::string& output, const TColourMap& map,
                  const TRecolourOptions& options, TPictureOutcome& result, const TBeforeCommit& beforeCommit) {
    const TPictureLayout& l = in.Layout();
    std::optional<TWholeBytesRows> whole;
    std::optional<TMaskedRows> masked;
    TRowRecolourer* rows = nullptr;
    if (l.kind == TPictureKind::WholeBytes) {
        whole.emplace(l, map, options.simultaneous);
        rows = &*whole;
    } else {
        masked.emplace(l, map);
        rows = &*masked;
    }

    const std::size_t stride = static_cast<std::size_t>(l.stride);
    const std::uint64_t height = static_cast<std::uint64_t>(l.height);
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    std::vector<std::uint8_t> buffer(
        std::max<std::size_t>(static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height)) * stride, kMinBufferBytes));

    std::optional<TAtomicFile> out;
    if (!output.empty()) out.emplace(output, ResultWriteOptions(in, options));
    auto copyRange = [&](std::uint64_t from, std::uint64_t to) {
        while (out && from < to) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer.size()));
            in.ReadAt(buffer.data(), n, from);
            out->Write(buffer.data(), n);
            from += n;
        }
    };
    const std::uint64_t rowsEnd = l.pixelOffset + l.pixelBytes;
    // The bytes before the rows mostly lie in the prefix read already; they
    // then go out with the first rows, in one call.
    const bool headerInPrefix = l.pixelOffset <= in.PrefixSize();
    if (!headerInPrefix) copyRange(0, l.pixelOffset);
    bool first = true;
    // The map looks at every pixel alone, so the order in which the file
    // stores its rows plays no part.
    for (std::uint64_t row = 0; row < height;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height - row));
        const std::size_t bytes = n * stride;
        in.ReadAt(buffer.data(), bytes, l.pixelOffset + row * stride);
        for (std::size_t r = 0; r < n; ++r) rows->Row(buffer.data() + r * stride);
        if (out && first && headerInPrefix) {
            const TAtomicFile::TPiece pieces[] = {{in.Prefix(), static_cast<std::size_t>(l.pixelOffset)},
                                                  {buffer.data(), bytes}};
            out->Write(pieces, 2);
        } else if (out) {
            out->Write(buffer.data(), bytes);
        }
        first = false;
        row += n;
    }
    copyRange(rowsEnd, l.fileSize);

    result.width = l.width;
    result.height = l.height;
    result.bits = l.bits;
    result.kind = l.Describe();
    result.table = false;
    result.counted = true;
    result.counts = rows->Counts(map);
    if (l.kind == TPictureKind::Masked) CheckHoldable(in, map, result.counts);
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) {
        out->Commit();
        result.fileWarnings = out->Warnings();
    }
}
