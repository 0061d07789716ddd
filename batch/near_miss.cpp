/*
 * Finds, for colour-map rows that matched no pixel, the picture's colour nearest each row's find
 * colour by largest channel difference. TNearMissSearch is the exact search over colours with
 * pixel counts; TNearMissGatherer feeds it during the recolouring read and keeps, per row, only
 * the colours at the smallest difference met so far. Pixels enter through per-channel row tables
 * (Pixel) or box kernels (Pixels); equal consecutive colours pile up in last_ and repeat_ and are
 * settled by Flush. A closer difference clears the row's store and rebuilds the tables, whose
 * version_ makes the boxes be remade. Results flushes, chooses the unmatched rows, and hands the
 * gathered colours and the map's exact key counts to a TNearMissSearch.
 */
#include "batch/near_miss.h"

#include <algorithm>
#include <cstdlib>
#include <span>

// Example: 0x102030 against 0x132A30 gives byte differences 0, 10 and 3, so 10.
int ChannelDifference(TColor a, TColor b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d = std::max(d, x < 0 ? -x : x);
    }
    return d;
}

TNearMissSearch::TNearMissSearch(const TPassList& passes, bool sequential, std::uint16_t rows)
    : passes_(passes), sequential_(sequential) {
    // Masked to 24 bits like the pixels in Add, so that equal colours compare equal.
    for (TColourPass& p : passes_) p = {p.find & 0xFFFFFF, p.replacement & 0xFFFFFF};
    for (int r = 0; r < TColorTable::kRows; ++r)
        if (rows & (1u << r)) rows_.push_back({r, passes_[r].find, 256, {}});
}

// Only earlier rows (e < row.row) are walked; sequentially a match rewrites c and later earlier
// rows see the new colour, chaining replacements.
bool TNearMissSearch::Meets(const TRow& row, TColor& c) const {
    for (int e = 0; e < row.row; ++e) {
        if (c != passes_[e].find) continue;
        // Sequential: the pixel as the earlier rows leave it. At once:
        // the pixel belongs to the earlier row, not to this one.
        if (!sequential_) return false;
        c = passes_[e].replacement;
    }
    return true;
}

void TNearMissSearch::Add(TColor original, std::uint64_t n) {
    if (n == 0) return;
    for (TRow& row : rows_) {
        TColor c = original & 0xFFFFFF;
        if (!Meets(row, c)) continue;
        const int d = ChannelDifference(c, row.find);
        // Only colours at the smallest difference are kept; a closer one drops all the others, and
        // an equal one adds, so a colour fed in parts sums.
        if (d > row.best) continue;
        if (d < row.best) {
            row.best = d;
            row.counts.clear();
        }
        row.counts[c] += n;
    }
}

std::array<std::vector<std::size_t>, TColorTable::kRows> TNearMissSearch::Nearest(std::span<const TColor> colours) const {
    std::array<std::vector<std::size_t>, TColorTable::kRows> out;
    for (const TRow& row : rows_) {
        std::vector<std::size_t>& nearest = out[static_cast<std::size_t>(row.row)];
        int best = 256;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            TColor c = colours[i] & 0xFFFFFF;
            if (!Meets(row, c)) continue;
            const int d = ChannelDifference(c, row.find);
            if (d > best) continue;
            // Ties are all kept, in the order of `colours`.
            if (d < best) nearest.clear(), best = d;
            nearest.push_back(i);
        }
    }
    return out;
}

TNearMissList TNearMissSearch::Results() const {
    TNearMissList out{};
    for (const TRow& row : rows_) {
        TNearMiss& m = out[static_cast<std::size_t>(row.row)];
        for (const auto& [colour, n] : row.counts) {
            // More pixels win, then the lower colour, so the result does not hang on the map's
            // iteration order.
            if (!m.found || n > m.pixels || (n == m.pixels && colour < m.colour)) {
                m.found = true;
                m.colour = colour;
                m.pixels = n;
            }
        }
        m.difference = m.found ? row.best : 0;
    }
    return out;
}

TNearMissGatherer::TNearMissGatherer(const TColourMap& map, std::uint16_t rows, bool sequential)
    : passes_(map.Passes()), tracked_(rows) {
    for (TColourPass& p : passes_) p = {p.find & 0xFFFFFF, p.replacement & 0xFFFFFF};
    // Each find and replacement colour enters keys_ once, in pass order.
    for (const TColourPass& p : passes_)
        for (TColor c : {p.find, p.replacement})
            if (std::find(keys_.begin(), keys_.end(), c) == keys_.end()) keys_.push_back(c);
    // As TNearMissSearch meets them.
    for (const TColor key : keys_) {
        std::array<TColor, TColorTable::kRows> met;
        TColor c = key;
        for (int r = 0; r < TColorTable::kRows; ++r) {
            met[static_cast<std::size_t>(r)] = c;
            // met[r] is what row r meets; without sequential, a key an earlier row finds becomes
            // kTaken and stays so for every later row.
            if (c != kTaken && c == passes_[static_cast<std::size_t>(r)].find) c = sequential ? passes_[static_cast<std::size_t>(r)].replacement : kTaken;
        }
        keyMet_.push_back(met);
    }
    // With best 256 every channel value is within range, so at first the tables let every colour
    // through for each tracked row.
    best_.fill(256);
    Rebuild();
}

void TNearMissGatherer::KeysMet(const TColourMap& map, const TMapCounts& counts) {
    bool closer = false;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        // Each key is handled once; its pixels stay with the map's counts and are added in
        // Results, so only best_ moves here.
        if ((keysSeen_ >> k) & 1u || map.CountOf(counts, keys_[k]) == 0) continue;
        keysSeen_ |= 1u << k;
        for (int row = 0; row < TColorTable::kRows; ++row) {
            const auto r = static_cast<std::size_t>(row);
            if (!(tracked_ & (1u << row)) || keyMet_[k][r] == kTaken) continue;
            const int d = ChannelDifference(keyMet_[k][r], passes_[r].find);
            if (d >= best_[r]) continue;
            // The colours kept were all at the old, larger difference.
            best_[r] = d;
            near_[r].clear();
            closer = true;
        }
    }
    if (closer) Rebuild();
}

void TNearMissGatherer::Rebuild() {
    ++version_;
    // A row's bit is set for each channel value within best_ of the row's colour in that channel;
    // ANDing the three tables leaves the rows whose difference is at most best_. Example: red 100,
    // best 3 sets the bit for red 97 to 103.
    for (int v = 0; v < 256; ++v) {
        std::uint16_t r = 0, g = 0, b = 0;
        for (int row = 0; row < TColorTable::kRows; ++row) {
            if (!(tracked_ & (1u << row))) continue;
            const TColor f = passes_[static_cast<std::size_t>(row)].find;
            const int best = best_[static_cast<std::size_t>(row)];
            const auto bit = static_cast<std::uint16_t>(1u << row);
            if (std::abs(v - RedOf(f)) <= best) r |= bit;
            if (std::abs(v - GreenOf(f)) <= best) g |= bit;
            if (std::abs(v - BlueOf(f)) <= best) b |= bit;
        }
        red_[v] = r, green_[v] = g, blue_[v] = b;
    }
}

void TNearMissGatherer::Narrow(std::uint16_t rows) {
    // Flushing first settles the pending colour under the rows tracked until now.
    Flush();
    const auto kept = static_cast<std::uint16_t>(tracked_ & rows);
    if (kept == tracked_) return;
    for (int row = 0; row < TColorTable::kRows; ++row)
        if ((tracked_ & ~kept) & (1u << row)) near_[static_cast<std::size_t>(row)] = {};
    tracked_ = kept;
    Rebuild();
}

void TNearMissGatherer::RefreshBoxes(int step, int red, int green, int blue) {
    // Packs the step and offsets in four-bit fields: step 4, red 2, green 1, blue 0 give 0x4210.
    // The boxes are remade only when the tables or this layout change.
    const int layout = step << 12 | red << 8 | green << 4 | blue;
    if (boxesVersion_ == version_ && boxesLayout_ == layout) return;
    boxesVersion_ = version_;
    boxesLayout_ = layout;
    boxes_.pixelBytes = step;
    boxes_.count = 0;
    boxes_.holeCount = 0;
    boxes_.colourMask = 0xFFu << (8 * red) | 0xFFu << (8 * green) | 0xFFu << (8 * blue);
    for (int row = 0; row < TColorTable::kRows; ++row) {
        if (!(tracked_ & (1u << row))) continue;
        const TColor f = passes_[static_cast<std::size_t>(row)].find;
        const int best = best_[static_cast<std::size_t>(row)];
        std::uint8_t* lo = boxes_.lo[boxes_.count];
        std::uint8_t* hi = boxes_.hi[boxes_.count];
        // Bytes outside the colour get 0..255, so they never keep a pixel out.
        for (int j = 0; j < 4; ++j) lo[j] = 0, hi[j] = 255;
        const int offset[3] = {red, green, blue}, value[3] = {RedOf(f), GreenOf(f), BlueOf(f)};
        for (int i = 0; i < 3; ++i) {
            // Clamped to 0..255: value 2 with best 5 gives 0..7.
            lo[offset[i]] = static_cast<std::uint8_t>(std::max(0, value[i] - best));
            hi[offset[i]] = static_cast<std::uint8_t>(std::min(255, value[i] + best));
        }
        ++boxes_.count;
    }
    // The map's colours are counted by the map: left out of the boxes.
    for (const TColor c : keys_) {
        if (boxes_.holeCount == TColourBoxes::kMaxHoles) break;
        // Only keys some box can hold become holes, at most kMaxHoles; any others still reach Met
        // and are dropped in Flush.
        if (!(red_[RedOf(c)] & green_[GreenOf(c)] & blue_[BlueOf(c)])) continue;
        boxes_.hole[boxes_.holeCount++] = static_cast<std::uint32_t>(RedOf(c)) << (8 * red) |
                                          static_cast<std::uint32_t>(GreenOf(c)) << (8 * green) |
                                          static_cast<std::uint32_t>(BlueOf(c)) << (8 * blue);
    }
}

void TNearMissGatherer::Pixels(const std::uint8_t* p, std::int64_t width, int step, int red, int green, int blue) {
    RefreshBoxes(step, red, green, blue);
    // The kernels need room for kListRoom(width) runs.
    if (runs_.size() < near_filter_detail::kListRoom(width)) runs_.resize(near_filter_detail::kListRoom(width));
    const std::size_t n = ChosenBoxKernel()(boxes_, p, width, runs_.data());
    for (const TColourRun& run : std::span(runs_.data(), n)) {
        const auto byte = [&](int offset) { return static_cast<int>((run.colour >> (8 * offset)) & 0xFF); };
        // Run colours are in the row's byte order; the offsets repack them as a TColor.
        Met(PackColor(byte(red), byte(green), byte(blue)), run.pixels);
    }
}

void TNearMissGatherer::Flush() {
    if (!repeat_) return;
    const std::uint64_t n = repeat_;
    repeat_ = 0;
    // Keys are counted by the map, not gathered.
    if (std::find(keys_.begin(), keys_.end(), last_) != keys_.end()) return;
    bool closer = false;
    for (int row = 0; row < TColorTable::kRows; ++row) {
        if (!(tracked_ & (1u << row))) continue;
        const auto r = static_cast<std::size_t>(row);
        const int d = ChannelDifference(last_, passes_[r].find);
        if (d > best_[r]) continue;
        if (d < best_[r]) {
            best_[r] = d;
            near_[r].clear();
            closer = true;
        }
        near_[r][last_] += n;
    }
    if (closer) Rebuild();
}

void TNearMissGatherer::Absorb(TNearMissGatherer& other) {
    Flush();
    other.Flush();
    // Either kept the pixels of every colour at its smallest difference:
    // of the two, the smaller difference holds all the picture's.
    bool closer = false;
    for (int row = 0; row < TColorTable::kRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        // Only rows both still track are merged; the other's larger difference adds nothing.
        if (!(tracked_ & other.tracked_ & (1u << row)) || other.best_[r] > best_[r]) continue;
        if (other.best_[r] < best_[r]) {
            best_[r] = other.best_[r];
            near_[r].clear();
            closer = true;
        }
        for (const auto& [c, n] : other.near_[r]) near_[r][c] += n;
    }
    keysSeen_ |= other.keysSeen_;
    if (closer) Rebuild();
    // A row one of them let go has matched: it needs no search.
    Narrow(other.tracked_);
}

TNearMissList TNearMissGatherer::Results(const TColourMap& map, bool sequential, const TMapCounts& counts,
                                         std::uint16_t rows) {
    Flush();
    const TRowStatsList stats = map.RowStats(counts);
    std::uint16_t searched = 0;
    for (int row = 0; row < TColorTable::kRows; ++row)
        if ((rows & tracked_ & (1u << row)) && stats[static_cast<std::size_t>(row)].matched == 0)
            searched |= static_cast<std::uint16_t>(1u << row);
    TNearMissSearch search(passes_, sequential, searched);
    if (!searched) return search.Results();
    // A colour near several rows has all its pixels in each of their
    // gatherings that kept it to the end.
    std::unordered_map<TColor, std::uint64_t> colours;
    for (int row = 0; row < TColorTable::kRows; ++row)
        if (searched & (1u << row))
            for (const auto& [c, n] : near_[static_cast<std::size_t>(row)]) colours[c] = std::max(colours[c], n);
    for (const auto& [c, n] : colours) search.Add(c, n);
    // The keys' exact counts come from the map; a key with no pixel adds nothing, since Add
    // returns on zero.
    for (TColor c : keys_) search.Add(c, map.CountOf(counts, c));
    return search.Results();
}
