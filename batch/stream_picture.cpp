#include "batch/stream_picture.h"

#include <algorithm>
#include <exception>
#include <bit>
#include <optional>
#include <vector>

#include "batch/pixels16.h"
#include "core/errors.h"
#include "platform/atomic_file.h"
#include "platform/bmp_format.h"
#include "platform/write_behind.h"

namespace {

// Pixel rows go through buffers of about this size, small enough to stay
// in the processor's cache between the read, the map and the write.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;
// A writer thread pays off from this many buffers of rows on.
constexpr std::size_t kChunksForAWriter = 4;
// Pieces queued for the writer from which on it is behind: the work on the
// next rows is then done on the reading thread.
constexpr int kWriterBehind = 2;
// The smallest buffer: the zeroed pages of a full chunk would cost a small
// picture more than its pixels.
constexpr std::size_t kMinBufferBytes = 4096;

class TRowRecolourer {
public:
    virtual ~TRowRecolourer() = default;
    // The counts of the original colours, as `map` counts them.
    virtual TMapCounts Counts(const TColourMap& map) const = 0;
    // Whether those counts are pixels, not a tally of rows (TTally).
    virtual bool CountsPixels() const = 0;
    // The near misses of the rows of `rows` that found nothing, given the
    // counts of the whole picture.
    virtual TNearMissList NearMisses(const TColourMap& map, const TMapCounts& counts, std::uint16_t rows) = 0;
    // Recolours `n` rows `stride` bytes apart and learns what else they
    // tell: here, or in the look returned, taken where they are written.
    // `backlog` is TWriteBehind::Backlog().
    virtual TWriteBehind::TLook Take(std::uint8_t* rows, std::size_t n, std::size_t stride, int backlog) = 0;

protected:
    // For gathering before each row is recoloured: whether the near-miss
    // search wants the pixels of the next row. Asked
    // before each row while it does: a row whose pass has met a pixel needs
    // no search, so where every row finds its colour in the first rows of
    // a picture, only those rows are gathered from.
    bool Gathering(const TColourMap& map) {
        if (!near_ || !near_->Active()) return false;
        const TMapCounts counts = Counts(map);
        near_->Narrow(static_cast<std::uint16_t>(~map.MatchedRows(counts)));
        near_->KeysMet(map, counts);
        return near_->Active();
    }

    std::optional<TNearMissGatherer> near_;
};

// Three whole colour bytes per pixel: the row kernels. Where the picture's
// masks put the colour bytes in another order than blue, green, red, the
// kernels get the map of the same passes with each colour's bytes in the
// picture's order; a map looks at colours only for equality, so it finds
// and changes the same pixels.
// Near misses are gathered from each chunk of rows once it is recoloured,
// for the rows that had found nothing in the chunks up to it: a pixel a
// pass changes has one of the map's colours before and after, and those
// the gatherer leaves to the map's counts, so the colours it gathers are
// the same as in the original rows.
// With a writer thread, a chunk is recoloured and gathered from where it is
// written unless the writer is behind. The writer keeps counts and a
// gatherer of its own, joined with these at the end.
class TWholeBytesRows : public TRowRecolourer {
public:
    TWholeBytesRows(const TPictureLayout& l, const TColourMap& map, const TRecolourOptions& options)
        : layout_(l),
          width_(static_cast<int>(l.width)),
          external_(&map),
          simultaneous_(options.simultaneous),
          tally_(options.countsWanted ? TTally::Pixels : options.nearMissRows ? TTally::Rows : TTally::Changes) {
        if (options.nearMissRows) near_.emplace(map, options.nearMissRows, !options.simultaneous);
        nearRows_ = options.nearMissRows;
        plain_ = l.byteOf[0] == 0 && l.byteOf[1] == 1 && l.byteOf[2] == 2;
        if (plain_) return;
        TPassList passes = map.Passes();
        for (TColourPass& p : passes) p = {InMemory(p.find), InMemory(p.replacement)};
        own_.emplace(simultaneous_ ? TColourMap::Simultaneous(passes) : TColourMap::Sequential(passes));
    }
    TWriteBehind::TLook Take(std::uint8_t* rows, std::size_t n, std::size_t stride, int backlog) override {
        TMapCounts counts;
        // Without a writer thread, or with one that is behind, all is done
        // here: the rows gathered for are those that had matched nothing
        // up to these rows.
        if (backlog < 0 || backlog >= kWriterBehind) {
            Recolour(rows, n, stride, counts_);
            if (StillGathering(counts)) Gather(*near_, counts, external_->MatchedRows(counts), rows, n, stride);
            return {};
        }
        // Otherwise where the rows are written, one chunk after another:
        // writerCounts_ and writerNear_ are the writer's until the stream
        // is finished. Its gathering knows the counts of the rows
        // recoloured here so far, and its own.
        const bool gather = StillGathering(counts);
        if (gather && !writerNear_) writerNear_.emplace(*external_, nearRows_, !simultaneous_);
        return [this, gather, counts, n, stride](std::uint8_t* data, std::size_t) {
            Recolour(data, n, stride, writerCounts_);
            if (!gather) return;
            TMapCounts all = Translated(writerCounts_, *external_);
            all += counts;
            Gather(*writerNear_, all, external_->MatchedRows(all), data, n, stride);
        };
    }
    bool CountsPixels() const override { return tally_ == TTally::Pixels; }
    // Once the stream is finished.
    TMapCounts Counts(const TColourMap& map) const override {
        TMapCounts all = counts_;
        all += writerCounts_;
        return Translated(all, map);
    }
    TNearMissList NearMisses(const TColourMap& map, const TMapCounts& counts, std::uint16_t rows) override {
        if (!near_) return {};
        if (writerNear_) near_->Absorb(*writerNear_);
        return near_->Results(map, !simultaneous_, counts, rows);
    }

private:
    // Whether some row of nearRows_ has matched nothing in the rows
    // recoloured here so far (once each has, none is gathered for again);
    // if so, `counts` gets their counts as the map counts them.
    bool StillGathering(TMapCounts& counts) {
        if (!near_ || !gathering_) return false;
        counts = Translated(counts_, *external_);
        gathering_ = (nearRows_ & ~external_->MatchedRows(counts)) != 0;
        return gathering_;
    }
    void Recolour(std::uint8_t* rows, std::size_t n, std::size_t stride, TMapCounts& counts) const {
        const TColourMap& map = own_ ? *own_ : *external_;
        for (std::size_t r = 0; r < n; ++r) ApplyColourMapRow(map, layout_.PixelBytes(), rows + r * stride, width_, counts, tally_);
    }
    // Counts of the kernels' map as `map` counts them.
    TMapCounts Translated(const TMapCounts& counts, const TColourMap& map) const {
        if (plain_) return counts;
        TMapCounts out;
        for (TColor c : map.Colours()) map.Count(c, own_->CountOf(counts, InMemory(c)), out);
        return out;
    }
    // Gathers from `n` recoloured rows `stride` bytes apart, given the
    // counts and the rows matched up to them.
    void Gather(TNearMissGatherer& near, const TMapCounts& counts, std::uint16_t matched, const std::uint8_t* rows,
                std::size_t n, std::size_t stride) const {
        near.Narrow(static_cast<std::uint16_t>(~matched));
        near.KeysMet(*external_, counts);
        for (std::size_t r = 0; r < n && near.Active(); ++r)
            near.Pixels(rows + r * stride, width_, layout_.PixelBytes(), layout_.byteOf[2], layout_.byteOf[1],
                        layout_.byteOf[0]);
    }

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
    bool simultaneous_;
    // Without a report only whether a pixel changes matters: the kernels
    // then tally the rows holding a colour that changes, which spares them
    // counting every pixel and looking at the colours that stay. A search
    // for near misses asks which rows have matched: rows are tallied then.
    TTally tally_;
    std::optional<TColourMap> own_;
    TMapCounts counts_;
    std::uint16_t nearRows_ = 0;
    TMapCounts writerCounts_;
    std::optional<TNearMissGatherer> writerNear_;
    bool gathering_ = true;  // some row of nearRows_ has matched nothing so far
};

// Bit-field pixels of 16 or 32 bits. Each pass colour is a key; per
// channel a table gives, for a stored channel value, the keys whose
// channel it equals once scaled, so a pixel's key is one AND of three
// lookups. A changed pixel gets its final colour's channel bits; its
// other bits (alpha, unused) stay.
//
// 16-bit pixels: a table of all 65,536 values built once per picture from
// those keys gives the values that change or count, hashed apart for the
// vector kernels (a step with none of them costs a few instructions), and,
// where they cannot be hashed apart, each pixel's new value in one look-up.
// A run without a report tallies rows and hashes only the values some row
// changes or matches: a row's replacement colour that no row looks for is
// counted only to tell a report it occurs.
// Near misses are gathered as the pixels pass, through a vector filter
// over the stored channels for 16-bit pixels.
class TMaskedRows : public TRowRecolourer {
public:
    // Channels up to this wide get a table over their stored values;
    // wider ones are scaled pixel by pixel.
    static constexpr int kTableBits = 12;
    static constexpr std::size_t kValues16 = std::size_t{1} << 16;

    TMaskedRows(const TPictureLayout& l, const TColourMap& map, const TRecolourOptions& options)
        : layout_(l),
          width_(l.width),
          map_(map),
          simultaneous_(options.simultaneous),
          tally16_(options.countsWanted ? TTally::Pixels : TTally::Rows) {
        keys_ = map.Colours();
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
        if (l.bits == 16) {
            std::vector<bool> hashed(keys_.size(), true);
            for (std::size_t k = 0; k < keys_.size() && tally16_ == TTally::Rows; ++k) {
                TMapCounts one;
                map.Count(keys_[k], 1, one);
                const TRowStatsList stats = map.RowStats(one);
                hashed[k] = std::any_of(stats.begin(), stats.end(), [](const TRowStats& s) { return s.matched > 0; });
            }
            std::vector<std::uint16_t> values, finals;
            for (std::uint32_t v = 0; v < kValues16; ++v) {
                const int k = KeyOf(v);
                if (k < 0 || !hashed[static_cast<std::size_t>(k)]) continue;
                values.push_back(static_cast<std::uint16_t>(v));
                finals.push_back(static_cast<std::uint16_t>(Final(v, k)));
            }
            slots_ = HashValues16(values.data(), finals.data(), static_cast<int>(values.size()));
            hashedValues_ = values;
            hashedFinals_ = finals;
            // The vector filter for near misses takes channels of at most
            // 6 bits (all but odd masks).
            for (int i = 0; i < 3; ++i) {
                filter_.channel[i].shift = channels_[i].bmp.shift;
                filter_.channel[i].max = static_cast<std::uint16_t>(channels_[i].bmp.max);
                filterFits_ = filterFits_ && channels_[i].bmp.max < TChannelFilter16::kMaxValues;
            }
        }
        if (options.nearMissRows) near_.emplace(map, options.nearMissRows, !options.simultaneous);
    }

    // All on the reading thread: the filter for near misses works on the
    // rows before they are recoloured.
    TWriteBehind::TLook Take(std::uint8_t* rows, std::size_t n, std::size_t stride, int) override {
        Rows(rows, n, stride);
        return {};
    }
    void Rows(std::uint8_t* rows, std::size_t n, std::size_t stride) {
        if (layout_.bits == 16) {
            if (!slots_.multiplier || (!filterFits_ && near_ && near_->Active())) {
                // Counting these rows' pixels costs a look at every value:
                // the search is narrowed once for all of them.
                UseTable();
                const bool gather = Gathering(map_);
                for (std::size_t r = 0; r < n; ++r) Row16(rows + r * stride, gather);
                return;
            }
            const auto kernel = ChosenKernel16();
            for (std::size_t r = 0; r < n; ++r) {
                std::uint8_t* row = rows + r * stride;
                const bool gather = Gathering(map_);
                if (gather) RefreshFilter();
                if (gather && withNear_.multiplier) {
                    // The near values' pixels are counted as the map's are;
                    // the search takes them a value at a time, as it would
                    // take runs of them.
                    TSlotCounts16 counts{};
                    kernel(withNear_, nullptr, row, width_, counts, near16_, TTally::Pixels);
                    for (int s = 0; s < (1 << withNear_.bits); ++s) {
                        const std::uint64_t pixels = counts[static_cast<std::size_t>(s)];
                        if (!pixels) continue;
                        const std::uint16_t v = withNear_.key[s];
                        if (withNear_.index[static_cast<std::size_t>(s)] < static_cast<int>(hashedValues_.size()))
                            counts_[static_cast<std::size_t>(KeyOf(v))] += pixels;
                        else
                            near_->Met(ColourOf(v), pixels);
                    }
                    continue;
                }
                near16_.clear();
                kernel(slots_, gather ? &filter_ : nullptr, row, width_, perSlot_, near16_, tally16_);
                for (const TValueRun16& run : near16_) near_->Met(ColourOf(run.value), run.pixels);
            }
            return;
        }
        for (std::size_t r = 0; r < n; ++r) {
            std::uint8_t* p = rows + r * stride;
            const bool gather = Gathering(map_);
            for (std::int64_t x = 0; x < width_; ++x, p += 4) {
                const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                        (std::uint32_t{p[3]} << 24);
                if (gather) near_->Pixel(ColourOf(v));
                const int k = KeyOf(v);
                if (k < 0) continue;
                ++counts_[static_cast<std::size_t>(k)];
                const std::uint32_t next = Final(v, k);
                for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(next >> (8 * b));
            }
        }
    }

    // The table's way counts pixels in every run.
    bool CountsPixels() const override { return layout_.bits != 16 || tally16_ == TTally::Pixels || tableUsed_; }
    TMapCounts Counts(const TColourMap& map) const override {
        std::vector<std::uint64_t> counts = counts_;
        if (layout_.bits == 16) {
            for (std::uint32_t v = 0; v < kValues16 && tableUsed_; ++v)
                if (perValue_[v])
                    if (const int k = KeyOf(v); k >= 0) counts[static_cast<std::size_t>(k)] += perValue_[v];
            for (int s = 0; s < TValueSlots16::kSlots; ++s)
                if (perSlot_[static_cast<std::size_t>(s)])
                    counts[static_cast<std::size_t>(KeyOf(slots_.key[s]))] += perSlot_[static_cast<std::size_t>(s)];
        }
        TMapCounts out;
        for (std::size_t k = 0; k < keys_.size(); ++k) map.Count(keys_[k], counts[k], out);
        return out;
    }

    TNearMissList NearMisses(const TColourMap& map, const TMapCounts& counts, std::uint16_t rows) override {
        if (!near_) return {};
        return near_->Results(map, !simultaneous_, counts, rows);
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

    // The key of a pixel value, or -1 for a colour no pass looks at.
    int KeyOf(std::uint32_t v) const {
        const std::uint32_t keys = channels_[0].Keys(v) & channels_[1].Keys(v) & channels_[2].Keys(v);
        return keys ? std::countr_zero(keys) : -1;
    }
    std::uint32_t Final(std::uint32_t v, int k) const {
        const auto i = static_cast<std::size_t>(k);
        return changed_[i] ? (v & ~colourBits_) | bits_[i] : v;
    }
    TColor ColourOf(std::uint32_t v) const {
        return PackColor(static_cast<int>(channels_[0].bmp.Scale(v)), static_cast<int>(channels_[1].bmp.Scale(v)),
                         static_cast<int>(channels_[2].bmp.Scale(v)));
    }
    // The filter's boxes from the gatherer's tables, when those have
    // changed: a row's scaled values within reach of its colour are one
    // range per channel, and so are the stored values that scale to them.
    void RefreshFilter() {
        if (near_->Version() == filterVersion_) return;
        filterVersion_ = near_->Version();
        TChannelFilter16::TBox boxes[TColorTable::kRows];
        for (auto& b : boxes)
            for (int i = 0; i < 3; ++i) b.lo[i] = TChannelFilter16::kMaxValues, b.hi[i] = 0;
        for (int i = 0; i < 3; ++i)
            for (std::uint16_t s = 0; s <= filter_.channel[i].max; ++s)
                for (std::uint32_t rows = near_->Rows(i)[channels_[i].bmp.Scale(std::uint32_t{s} << channels_[i].bmp.shift)];
                     rows; rows &= rows - 1) {
                    TChannelFilter16::TBox& b = boxes[std::countr_zero(rows)];
                    b.lo[i] = std::min(b.lo[i], s);
                    b.hi[i] = std::max(b.hi[i], s);
                }
        filter_.SetBoxes(boxes, TColorTable::kRows);
        // Few values in the boxes (a row a few units off, once its nearest
        // colour is met): hashed with the map's values.
        withNear_.multiplier = 0;
        std::vector<std::uint16_t> values = hashedValues_, finals = hashedFinals_;
        for (std::uint32_t v = 0; v < kValues16; ++v) {
            if (!filter_.Passes(v) || KeyOf(v) >= 0) continue;
            if (values.size() >= kNearSlots) return;
            values.push_back(static_cast<std::uint16_t>(v));
            finals.push_back(static_cast<std::uint16_t>(v));
        }
        const TValueSlots16 slots = HashValues16(values.data(), finals.data(), static_cast<int>(values.size()));
        if (slots.bits <= 5) withNear_ = slots;
    }

    // Makes the table of every value's new value, once.
    void UseTable() {
        if (tableUsed_) return;
        tableUsed_ = true;
        next_.resize(kValues16);
        perValue_.assign(kValues16, 0);
        for (std::uint32_t v = 0; v < kValues16; ++v) {
            const int k = KeyOf(v);
            next_[v] = static_cast<std::uint16_t>(k < 0 ? v : Final(v, k));
        }
    }

    // The table of every value, for maps whose values could not be hashed
    // apart or filters that do not fit. Pixels of equal value come in runs:
    // a run is counted at once.
    void Row16(std::uint8_t* p, bool gather) {
        std::uint32_t run = 0, last = p[0] | (std::uint32_t{p[1]} << 8);
        for (std::int64_t x = 0; x < width_; ++x, p += 2) {
            const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8);
            if (v != last) {
                perValue_[last] += run;
                if (gather) near_->Pixel(ColourOf(last), run);
                last = v;
                run = 0;
            }
            ++run;
            const std::uint16_t next = next_[v];
            p[0] = static_cast<std::uint8_t>(next);
            p[1] = static_cast<std::uint8_t>(next >> 8);
        }
        perValue_[last] += run;
        if (gather) near_->Pixel(ColourOf(last), run);
    }

    const TPictureLayout& layout_;
    std::int64_t width_;
    const TColourMap& map_;
    bool simultaneous_;
    TTally tally16_;                         // 16 bits: pixels, or rows when no report wants counts
    std::vector<TColor> keys_;
    std::vector<bool> changed_;
    std::vector<std::uint32_t> bits_;
    std::vector<std::uint64_t> counts_;
    std::uint32_t colourBits_ = 0;
    TChannel channels_[3];
    std::vector<std::uint16_t> next_;        // 16 bits: each value's new value (the table's way, UseTable)
    std::vector<std::uint64_t> perValue_;    // 16 bits: pixels per value (the table's way)
    TValueSlots16 slots_;                    // 16 bits: the values of the keys
    std::vector<std::uint16_t> hashedValues_, hashedFinals_;  // 16 bits: those values and their new values
    // 16 bits, while gathering near misses: the keys' values and the values
    // the filter passes, when those are few (multiplier 0 otherwise).
    static constexpr std::size_t kNearSlots = 32;
    TValueSlots16 withNear_;
    TSlotCounts16 perSlot_{};                // 16 bits: their pixels (the kernels' way)
    TChannelFilter16 filter_;                // 16 bits: pixels near a row's colour
    bool filterFits_ = true;
    std::uint32_t filterVersion_ = 0;
    TValueRuns16 near16_;                    // 16 bits: a row's pixels the filter passed
    bool tableUsed_ = false;                 // 16 bits: next_ made, perValue_ holds counts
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
        throw Exception(in.Name() + ": row " + std::to_string(r + 1) + "'s new colour " + RgbText(want) +
                        " cannot be held exactly by this " + in.Layout().Describe() +
                        " picture; the nearest colour it can hold is " + RgbText(nearest) + "; nothing was written");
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
        whole.emplace(l, map, options);
        rows = &*whole;
    } else {
        masked.emplace(l, map, options);
        rows = &*masked;
    }

    const std::size_t stride = static_cast<std::size_t>(l.stride);
    const std::uint64_t height = static_cast<std::uint64_t>(l.height);
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    const std::size_t chunks = static_cast<std::size_t>((height + rowsPerChunk - 1) / rowsPerChunk);
    const std::size_t bufferBytes = std::max<std::size_t>(
        static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height)) * stride, kMinBufferBytes);

    std::optional<TAtomicFile> out;
    if (!output.empty()) {
        out.emplace(output, ResultWriteOptions(in, options));
        out->Reserve(l.fileSize);
    }
    {
        // With a processor to spare, the rows recoloured are written while
        // the next ones are read and recoloured.
        TWriteBehind behind(out ? &*out : nullptr, bufferBytes, options.threads > 1 && chunks >= kChunksForAWriter);
        auto copyRange = [&](std::uint64_t from, std::uint64_t to) {
            while (out && from < to) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, bufferBytes));
                in.ReadAt(behind.Next(), n, from);
                behind.Put(n);
                from += n;
            }
        };
        const std::uint64_t rowsEnd = l.pixelOffset + l.pixelBytes;
        // The bytes before the rows mostly lie in the prefix read already; they
        // then go out with the first rows, in one call.
        const bool headerInPrefix = l.pixelOffset <= in.PrefixSize();
        if (!headerInPrefix) copyRange(0, l.pixelOffset);
        // The map looks at every pixel alone, so the order in which the file
        // stores its rows plays no part.
        for (std::uint64_t row = 0; row < height;) {
            if (options.giveUp && options.giveUp()) throw EGivenUp();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerChunk, height - row));
            const std::size_t bytes = n * stride;
            std::uint8_t* buffer = behind.Next();
            in.ReadAt(buffer, bytes, l.pixelOffset + row * stride);
            TWriteBehind::TLook look = rows->Take(buffer, n, stride, behind.Backlog());
            behind.Put(bytes, in.Prefix(), row == 0 && headerInPrefix ? static_cast<std::size_t>(l.pixelOffset) : 0,
                       std::move(look));
            row += n;
        }
        copyRange(rowsEnd, l.fileSize);
        behind.Finish();
    }

    result.width = l.width;
    result.height = l.height;
    result.bits = l.bits;
    result.kind = l.Describe();
    result.table = false;
    result.counts = rows->Counts(map);
    // Masked pictures count every pixel or tally rows: whether a row's
    // colour must be held depends on it.
    result.counted = options.countsWanted || rows->CountsPixels();
    result.pixelsChange = map.PixelsChanged(result.counts) > 0;
    result.nearest = {};
    // The near misses only add to the report: they cannot fail the picture.
    try {
        if (options.nearMissRows) result.nearest = rows->NearMisses(map, result.counts, options.nearMissRows);
    } catch (const std::exception&) {
    }
    if (l.kind == TPictureKind::Masked) CheckHoldable(in, map, result.counts);
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) {
        out->Commit();
        result.fileWarnings = out->Warnings();
    }
}
