#include "core/colour_map.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <immintrin.h>

#include "core/errors.h"

// GCC 12 reports the deliberately undefined registers inside its own AVX-512
// intrinsics (_mm512_undefined_epi32) as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr int kSlotShift = 27;  // 32 slots: the top five bits of the product
constexpr int kChangeSlotShift = 28;  // 16 slots of the changing colours

// A colour value as the three bytes blue, green, red of a pixel in memory,
// read as a little-endian word.
std::uint32_t MemoryWord(TColor c) {
    return static_cast<std::uint32_t>(BlueOf(c)) | static_cast<std::uint32_t>(GreenOf(c)) << 8 |
           static_cast<std::uint32_t>(RedOf(c)) << 16;
}

std::uint32_t SlotOf(std::uint32_t word, std::uint32_t multiplier) { return (word * multiplier) >> kSlotShift; }

}  // namespace

TPassList ReadPasses(const TColorTable& table, TSequence sequence) {
    TPassList passes;
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        const TColor source = table.SourceColor(row);
        const TColor target = table.TargetColor(row);
        passes[row - 1] = sequence == TSequence::Change ? TColourPass{source, target} : TColourPass{target, source};
    }
    return passes;
}

TColourMap TColourMap::Sequential(const TPassList& passes) { return Fold(passes, true); }

TColourMap TColourMap::Simultaneous(const TPassList& passes) { return Fold(passes, false); }

TColourMap TColourMap::OnePass(const TColourPass& pass) {
    TColourMap map;
    map.rows_ = 1;
    map.passes_[0] = {pass.find & 0xFFFFFF, pass.replacement & 0xFFFFFF};
    TKey key;
    key.colour = map.passes_[0].find;
    key.final = map.passes_[0].replacement;
    key.rowsMatched = 1;
    map.keys_[0] = key;
    map.keyCount_ = 1;
    map.Build();
    return map;
}

TColourMap TColourMap::Fold(const TPassList& passes, bool sequential) {
    TColourMap map;
    map.passes_ = passes;
    for (auto& p : map.passes_) p.find &= 0xFFFFFF, p.replacement &= 0xFFFFFF;
    // Only a pixel of some row's find colour can change: follow each such
    // colour through the rows. Replacement colours get keys too, so the
    // sweep counts them for the report.
    for (const auto& p : map.passes_) {
        for (TColor c : {p.find, p.replacement}) {
            bool known = false;
            for (int k = 0; k < map.keyCount_; ++k) known = known || map.keys_[k].colour == c;
            if (known) continue;
            TKey key;
            key.colour = c;
            TColor current = c;
            for (int r = 0; r < TColorTable::kRows; ++r) {
                if (current != map.passes_[r].find) continue;
                key.rowsMatched |= static_cast<std::uint16_t>(1u << r);
                current = map.passes_[r].replacement;
                if (!sequential) break;  // judged once, by the original colour
            }
            key.final = current;
            map.keys_[map.keyCount_++] = key;
        }
    }
    map.Build();
    return map;
}

namespace {

// A multiplier that puts each of the `n` words in a slot of its own, the
// slot being the top `32 - shift` bits of the product; 0 when none of
// `attempts` tried does. A fixed sequence keeps the choice reproducible.
std::uint32_t SeparatingMultiplier(const std::uint32_t* words, int n, int shift, int attempts) {
    std::uint32_t state = 0x9E3779B9u;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const std::uint32_t m = state | 1u;
        std::uint64_t used = 0;
        bool ok = true;
        for (int k = 0; k < n && ok; ++k) {
            const std::uint64_t bit = std::uint64_t{1} << ((words[k] * m) >> shift);
            ok = (used & bit) == 0;
            used |= bit;
        }
        if (ok) return m;
    }
    return 0;
}

}  // namespace

void TColourMap::Build() {
    // With at most twenty keys in 32 slots about one multiplier in 2500
    // keeps them apart.
    std::uint32_t words[2 * TColorTable::kRows];
    for (int k = 0; k < keyCount_; ++k) words[k] = MemoryWord(keys_[k].colour);
    table_.multiplier = SeparatingMultiplier(words, keyCount_, kSlotShift, 1 << 17);
    for (int s = 0; s < TMapCounts::kSlots; ++s) table_.key[s] = table_.final[s] = kEmptySlot;
    for (int k = 0; k < keyCount_; ++k) {
        keys_[k].slot = table_.multiplier ? static_cast<int>(SlotOf(words[k], table_.multiplier)) : k;
        table_.key[keys_[k].slot] = words[k];
        table_.final[keys_[k].slot] = MemoryWord(keys_[k].final);
    }
    table_.onlySlot = keyCount_ == 1 ? keys_[0].slot : -1;

    // The changing colours alone: at most ten (only a find colour changes)
    // in 16 slots, about one multiplier in 40.
    TChanges& c = table_.changes;
    c = {};
    int changing[TColorTable::kRows];
    int n = 0;
    for (int k = 0; k < keyCount_; ++k)
        if (keys_[k].final != keys_[k].colour) {
            changing[n] = k;
            words[n++] = MemoryWord(keys_[k].colour);
            c.slots |= 1u << keys_[k].slot;
        }
    for (int s = 0; s < TChanges::kSlots; ++s) c.key[s] = c.final[s] = kEmptySlot, c.slotOf[s] = -1;
    if (n == 0) return;
    c.multiplier = SeparatingMultiplier(words, n, kChangeSlotShift, 1 << 14);
    for (int i = 0; i < n && c.multiplier; ++i) {
        const TKey& key = keys_[changing[i]];
        const std::uint32_t s = (words[i] * c.multiplier) >> kChangeSlotShift;
        c.key[s] = words[i];
        c.final[s] = MemoryWord(key.final);
        c.slotOf[s] = static_cast<std::int8_t>(key.slot);
    }
}

TColor TColourMap::Apply(TColor c) const {
    c &= 0xFFFFFF;
    for (int k = 0; k < keyCount_; ++k)
        if (keys_[k].colour == c) return keys_[k].final;
    return c;
}

TRowStatsList TColourMap::RowStats(const TMapCounts& counts) const {
    TRowStatsList stats{};
    for (int k = 0; k < keyCount_; ++k) {
        const std::uint64_t n = counts.slot[keys_[k].slot];
        for (int r = 0; r < rows_; ++r) {
            if (keys_[k].rowsMatched & (1u << r)) {
                stats[r].matched += n;
                if (passes_[r].find != passes_[r].replacement) stats[r].changed += n;
            }
            if (passes_[r].replacement == keys_[k].colour && n > 0) stats[r].replacementPresent = true;
        }
    }
    return stats;
}

std::uint16_t TColourMap::MatchedRows(const TMapCounts& counts) const {
    const TRowStatsList stats = RowStats(counts);
    std::uint16_t rows = 0;
    for (int r = 0; r < TColorTable::kRows; ++r)
        if (stats[static_cast<std::size_t>(r)].matched) rows |= static_cast<std::uint16_t>(1u << r);
    return rows;
}

std::vector<TColor> TColourMap::Colours() const {
    std::vector<TColor> colours;
    for (const TColourPass& p : passes_)
        for (TColor c : {p.find & 0xFFFFFF, p.replacement & 0xFFFFFF})
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    return colours;
}

std::uint64_t TColourMap::PixelsChanged(const TMapCounts& counts) const {
    std::uint64_t n = 0;
    for (int k = 0; k < keyCount_; ++k)
        if (keys_[k].final != keys_[k].colour) n += counts.slot[keys_[k].slot];
    return n;
}

std::uint64_t TColourMap::CountOf(const TMapCounts& counts, TColor c) const {
    c &= 0xFFFFFF;
    for (int k = 0; k < keyCount_; ++k)
        if (keys_[k].colour == c) return counts.slot[keys_[k].slot];
    return 0;
}

void TColourMap::Count(TColor c, std::uint64_t n, TMapCounts& counts) const {
    c &= 0xFFFFFF;
    for (int k = 0; k < keyCount_; ++k)
        if (keys_[k].colour == c) {
            counts.slot[keys_[k].slot] += n;
            return;
        }
}

TRowRemarksList TableRemarks(const TPassList& passes, bool followChains, int rows, const TRowChanges* changed) {
    TRowRemarksList remarks{};
    rows = std::clamp(rows, 0, TColorTable::kRows);
    auto find = [&](int r) { return passes[r].find & 0xFFFFFF; };
    auto replacement = [&](int r) { return passes[r].replacement & 0xFFFFFF; };
    for (int r = 0; r < rows; ++r) {
        for (int e = 0; e < r && remarks[r].duplicateOf == 0; ++e)
            if (find(e) == find(r)) remarks[r].duplicateOf = e + 1;
        if (!followChains || find(r) == replacement(r)) continue;
        for (int l = r + 1; l < rows; ++l) {
            if (find(l) != replacement(r) || find(l) == replacement(l)) continue;
            const bool taken = changed && (*changed)[r] > 0;
            remarks[r].chainTo = l + 1;
            remarks[r].chainToTaken = taken;
            if (remarks[l].chainFrom == 0) {
                remarks[l].chainFrom = r + 1;
                remarks[l].chainFromTaken = taken;
            }
            break;
        }
    }
    return remarks;
}

int RecolourPixelBytes(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf24bit: return 3;
        case TPixelFormat::pf32bit: return 4;
        default: throw Exception("Bitmap must be 24-bit or 32-bit format!");
    }
}

namespace colour_map_detail {

namespace {

template <int kPixelBytes>
void RowScalar(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    for (int x = 0; x < width; ++x, p += kPixelBytes) {
        const std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        int slot = -1;
        if (t.multiplier) {
            const std::uint32_t s = SlotOf(w, t.multiplier);
            if (t.key[s] == w) slot = static_cast<int>(s);
        } else {
            for (int s = 0; s < TMapCounts::kSlots && slot < 0; ++s)
                if (t.key[s] == w) slot = s;
        }
        if (slot < 0) continue;
        ++counts.slot[slot];
        const std::uint32_t f = t.final[slot];
        p[0] = static_cast<std::uint8_t>(f);
        p[1] = static_cast<std::uint8_t>(f >> 8);
        p[2] = static_cast<std::uint8_t>(f >> 16);
    }
}

// The slots a row's counts hold pixels in, as bits.
std::uint32_t MetSlots(const TMapCounts& counts) {
    std::uint32_t met = 0;
    for (int s = 0; s < TMapCounts::kSlots; ++s)
        if (counts.slot[s]) met |= 1u << s;
    return met;
}

// One row met the colours of the slots of `met`: a tally of rows adds one
// to each.
void TallyRow(std::uint32_t met, TMapCounts& counts) {
    for (; met; met &= met - 1) ++counts.slot[std::countr_zero(met)];
}

// A kernel counting pixels, made to tally rows: for the cases whose own
// counting costs little (maps of one colour, no slot hash, short tails).
template <TRowKernel kKernel>
void RowsOf(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    TMapCounts own;
    kKernel(t, row, width, own);
    TallyRow(MetSlots(own), counts);
}

// A map of one colour, pixel by pixel: the tail of the word loops below,
// and the loop itself where words are not little-endian.
template <int kPixelBytes>
std::uint64_t OneColourBytes(std::uint32_t key, std::uint32_t final, std::uint8_t* p, int width) {
    std::uint64_t n = 0;
    for (int x = 0; x < width; ++x, p += kPixelBytes) {
        // Always stored, without a branch that scattered matches mispredict.
        const std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        const bool hit = w == key;
        n += hit;
        const std::uint32_t out = hit ? final : w;
        p[0] = static_cast<std::uint8_t>(out);
        p[1] = static_cast<std::uint8_t>(out >> 8);
        p[2] = static_cast<std::uint8_t>(out >> 16);
    }
    return n;
}

// Two pixels side by side in a 64-bit word, one per 32-bit lane, each
// lane's colour in its low three bytes (the lane's top byte plays no part).
constexpr std::uint64_t kLaneColours = 0x00FFFFFF00FFFFFFull;
constexpr std::uint64_t kBothLanes = 0x0000000100000001ull;

// Bit 0 of each lane set where the lane's colour is the key (key2: the key
// in both lanes). A lane's difference from the key is below 2^24, so adding
// 2^24 - 1 carries into bit 24 exactly when it is not zero, and never into
// the next lane. No branch, no compare: the hits are counted by adding them.
inline std::uint64_t LaneHits(std::uint64_t lanes, std::uint64_t key2) {
    const std::uint64_t diff = (lanes ^ key2) & kLaneColours;
    return (~(diff + kLaneColours) >> 24) & kBothLanes;
}

// What turns each hit lane's colour into the final one by an exclusive or
// (delta2: key ^ final in both lanes); zero for the other lanes.
inline std::uint64_t LaneFlips(std::uint64_t hits, std::uint64_t delta2) { return hits * 0xFFFFFF & delta2; }

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// A map of one colour. Portable words of 64 bits: two 4-byte pixels a word,
// or eight 3-byte pixels in three words, regrouped into pairs of lanes and
// back; every word is stored. The hits of all lanes are added up in the two
// halves of one word (each half stays below 2^31 for a row of 2^31 pixels).
template <int kPixelBytes, bool kCount>
void OneColourScalar(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const std::uint32_t key = t.key[t.onlySlot], final = t.final[t.onlySlot];
    const std::uint64_t key2 = key * kBothLanes, delta2 = (key ^ final) * kBothLanes;
    std::uint64_t lanesHit = 0;
    int x = 0;
    if constexpr (std::endian::native == std::endian::little && kPixelBytes == 4) {
        for (; x + 2 <= width; x += 2) {
            std::uint8_t* q = p + static_cast<std::size_t>(x) * 4;
            const std::uint64_t v = Load64(q);
            const std::uint64_t hits = LaneHits(v, key2);
            if (kCount) lanesHit += hits;
            // The fourth bytes: delta2's top byte in each lane is zero.
            Store64(q, v ^ LaneFlips(hits, delta2));
        }
    } else if constexpr (std::endian::native == std::endian::little && kPixelBytes == 3) {
        constexpr std::uint64_t kLow = 0xFFFFFFull, kHigh = kLow << 32;
        for (; x + 8 <= width; x += 8) {
            std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
            const std::uint64_t w0 = Load64(q), w1 = Load64(q + 8), w2 = Load64(q + 16);
            // Pixels 0..7 start at bytes 0, 3, 6, 9, 12, 15, 18, 21.
            const std::uint64_t p01 = (w0 & kLow) | (w0 << 8 & kHigh);
            const std::uint64_t p23 = (w0 >> 48 | (w1 & 0xFF) << 16) | (w1 << 24 & kHigh);
            const std::uint64_t p45 = (w1 >> 32 & kLow) | (w1 >> 56 << 32 | (w2 & 0xFFFF) << 40);
            const std::uint64_t p67 = (w2 >> 16 & kLow) | (w2 >> 8 & kHigh);
            const std::uint64_t h01 = LaneHits(p01, key2), h23 = LaneHits(p23, key2), h45 = LaneHits(p45, key2),
                                h67 = LaneHits(p67, key2);
            if (kCount) lanesHit += h01 + h23 + h45 + h67;
            const std::uint64_t f01 = LaneFlips(h01, delta2), f23 = LaneFlips(h23, delta2),
                                f45 = LaneFlips(h45, delta2), f67 = LaneFlips(h67, delta2);
            // The flips back in the pixels' places.
            Store64(q, w0 ^ ((f01 & kLow) | (f01 >> 32) << 24 | f23 << 48));
            Store64(q + 8, w1 ^ ((f23 & kLow) >> 16 | (f23 >> 32) << 8 | (f45 & kLow) << 32 | (f45 >> 32) << 56));
            Store64(q + 16, w2 ^ ((f45 >> 40) | (f67 & kLow) << 16 | (f67 >> 32) << 40));
        }
    }
    const std::uint64_t tail = OneColourBytes<kPixelBytes>(key, final, p + static_cast<std::size_t>(x) * kPixelBytes,
                                                           width - x);
    if (kCount) counts.slot[t.onlySlot] += (lanesHit & 0xFFFFFFFFu) + (lanesHit >> 32) + tail;
}

// ---- AVX2: eight pixels as 32-bit lanes ----

#define TW_AVX2 __attribute__((target("avx2,popcnt,bmi")))

struct TAvx2Table {
    __m256i key[4], final[4];
    __m256i multiplier;
};

TW_AVX2 inline TAvx2Table LoadAvx2Table(const TColourMap::TTable& t) {
    TAvx2Table v;
    for (int i = 0; i < 4; ++i) {
        v.key[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.key + 8 * i));
        v.final[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.final + 8 * i));
    }
    v.multiplier = _mm256_set1_epi32(static_cast<int>(t.multiplier));
    return v;
}

// Entry idx (0..31) of a 32-entry table held in four registers: the low
// three bits pick within a register, bits 3 and 4 (moved to the sign bit)
// pick the register.
TW_AVX2 inline __m256i Lookup32(const __m256i* table, __m256i idx) {
    const __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table[0], idx));
    const __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table[1], idx));
    const __m256 c = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table[2], idx));
    const __m256 d = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table[3], idx));
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 28));
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 27));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_blendv_ps(a, b, bit3), _mm256_blendv_ps(c, d, bit3), bit4));
}

// Adds the matched lanes (bits of `matched`) to their slots' counts, one
// distinct slot at a time: neighbouring pixels mostly share a colour.
TW_AVX2 inline void CountAvx2(__m256i idx, unsigned matched, TMapCounts& counts) {
    while (matched) {
        const __m256i lane = _mm256_set1_epi32(std::countr_zero(matched));
        const __m256i slot = _mm256_permutevar8x32_epi32(idx, lane);
        const unsigned same =
            matched & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(idx, slot))));
        counts.slot[static_cast<unsigned>(_mm256_cvtsi256_si32(slot))] += static_cast<unsigned>(std::popcount(same));
        matched &= ~same;
    }
}

// Eight pixel words (byte 3 zero): their slots, and a bit per lane whose
// colour has a slot.
struct TAvx2Match {
    __m256i idx, eq;
    unsigned matched;
};

TW_AVX2 inline TAvx2Match MatchAvx2(const TAvx2Table& t, __m256i w) {
    TAvx2Match m;
    m.idx = _mm256_srli_epi32(_mm256_mullo_epi32(w, t.multiplier), kSlotShift);
    m.eq = _mm256_cmpeq_epi32(w, Lookup32(t.key, m.idx));
    m.matched = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m.eq)));
    return m;
}

// The mapped words of a matched group, its lanes counted (kPixels) or
// their slots' bits added to `met`.
template <bool kPixels>
TW_AVX2 inline __m256i MapMatchedAvx2(const TAvx2Table& t, __m256i w, const TAvx2Match& m, TMapCounts& counts,
                                      __m256i& met) {
    if (!m.matched) return w;
    if constexpr (kPixels)
        CountAvx2(m.idx, m.matched, counts);
    else
        met = _mm256_or_si256(met, _mm256_and_si256(_mm256_sllv_epi32(_mm256_set1_epi32(1), m.idx), m.eq));
    return _mm256_blendv_epi8(w, Lookup32(t.final, m.idx), m.eq);
}

template <bool kPixels>
TW_AVX2 inline __m256i MapWordsAvx2(const TAvx2Table& t, __m256i w, unsigned& matched, TMapCounts& counts,
                                    __m256i& met) {
    const TAvx2Match m = MatchAvx2(t, w);
    matched = m.matched;
    return MapMatchedAvx2<kPixels>(t, w, m, counts, met);
}

// The slots whose bits some lane of `met` holds.
TW_AVX2 inline std::uint32_t MetSlotsAvx2(__m256i met) {
    const __m128i half = _mm_or_si128(_mm256_castsi256_si128(met), _mm256_extracti128_si256(met, 1));
    const __m128i quarter = _mm_or_si128(half, _mm_unpackhi_epi64(half, half));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(quarter) | _mm_extract_epi32(quarter, 1));
}

TW_AVX2 inline __m256i Load2(const std::uint8_t* lo, const std::uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

TW_AVX2 inline __m256i Load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TW_AVX2 inline void Store2(std::uint8_t* lo, std::uint8_t* hi, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

// The sum of the eight 32-bit lanes of a tally.
TW_AVX2 inline std::uint64_t TallySum(__m256i tally) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), tally);
    std::uint64_t sum = 0;
    for (const std::uint32_t n : lanes) sum += n;
    return sum;
}

// Four 3-byte pixels in bytes 0..11 of each lane of `group` -> a byte mask
// over the same bytes, all ones where the pixel is the key; each match also
// adds one to its lane of `tally`.
TW_AVX2 inline __m256i MatchKey4(__m256i group, __m256i widen, __m256i spread, __m256i key, __m256i& tally) {
    const __m256i eq = _mm256_cmpeq_epi32(_mm256_shuffle_epi8(group, widen), key);
    tally = _mm256_sub_epi32(tally, eq);
    return _mm256_shuffle_epi8(eq, spread);
}

// A map of one colour, 32 pixels (96 bytes) a step in two independent
// halves of 48 bytes, one per 128-bit lane, each loaded as three 16-byte
// parts that overlap neither each other nor an earlier store. Each half is
// regrouped into four groups of four pixels widened to words for the
// compare; the match masks are spread back over the 3-byte layout and
// regrouped to line up with the loads for the blend. Every step is stored:
// matches are often scattered, and a branch would only mispredict.
template <bool kCount>
TW_AVX2 void OneColour24Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,  //
                                            0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256i key = _mm256_set1_epi32(static_cast<int>(t.key[t.onlySlot]));
    // The final colour's bytes as they fall in each of the three loads of a
    // half: 48 bytes hold the 3-byte pattern sixteen times, so load k starts
    // at phase 16k mod 3, the same in both halves.
    alignas(16) std::uint8_t pattern[48];
    const std::uint32_t final = t.final[t.onlySlot];
    for (int i = 0; i < 48; i += 3)
        pattern[i] = static_cast<std::uint8_t>(final), pattern[i + 1] = static_cast<std::uint8_t>(final >> 8),
        pattern[i + 2] = static_cast<std::uint8_t>(final >> 16);
    const __m256i final0 = Load2(pattern, pattern), final1 = Load2(pattern + 16, pattern + 16),
                  final2 = Load2(pattern + 32, pattern + 32);
    // A lane counts at most one pixel in eight: no overflow below 2^34 pixels.
    __m256i tally = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        const __m256i v0 = Load2(q, q + 48), v1 = Load2(q + 16, q + 64), v2 = Load2(q + 32, q + 80);
        const __m256i m0 = MatchKey4(v0, widen, spread, key, tally);                             // bytes 0..11
        const __m256i m1 = MatchKey4(_mm256_alignr_epi8(v1, v0, 12), widen, spread, key, tally);  // 12..23
        const __m256i m2 = MatchKey4(_mm256_alignr_epi8(v2, v1, 8), widen, spread, key, tally);   // 24..35
        const __m256i m3 = MatchKey4(_mm256_srli_si256(v2, 4), widen, spread, key, tally);        // 36..47
        const __m256i k0 = _mm256_or_si256(m0, _mm256_slli_si256(m1, 12));
        const __m256i k1 = _mm256_or_si256(_mm256_srli_si256(m1, 4), _mm256_slli_si256(m2, 8));
        const __m256i k2 = _mm256_or_si256(_mm256_srli_si256(m2, 8), _mm256_slli_si256(m3, 4));
        Store2(q, q + 48, _mm256_blendv_epi8(v0, final0, k0));
        Store2(q + 16, q + 64, _mm256_blendv_epi8(v1, final1, k1));
        Store2(q + 32, q + 80, _mm256_blendv_epi8(v2, final2, k2));
    }
    if (kCount) counts.slot[t.onlySlot] += TallySum(tally);
    OneColourScalar<3, kCount>(t, p + static_cast<std::size_t>(x) * 3, width - x, counts);
}

// A map of one colour, eight pixels a step; the fourth byte is masked out of
// the compare and never selected by the blend.
template <bool kCount>
TW_AVX2 void OneColour32Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i key = _mm256_set1_epi32(static_cast<int>(t.key[t.onlySlot]));
    const __m256i final = _mm256_set1_epi32(static_cast<int>(t.final[t.onlySlot]));
    __m256i tally = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* q = reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(x) * 4);
        const __m256i v = _mm256_loadu_si256(q);
        const __m256i eq = _mm256_cmpeq_epi32(_mm256_and_si256(v, colourBytes), key);
        tally = _mm256_sub_epi32(tally, eq);
        _mm256_storeu_si256(q, _mm256_blendv_epi8(v, final, _mm256_and_si256(eq, colourBytes)));
    }
    if (kCount) counts.slot[t.onlySlot] += TallySum(tally);
    OneColourScalar<4, kCount>(t, p + static_cast<std::size_t>(x) * 4, width - x, counts);
}


// ---- AVX-512: sixteen pixels as 32-bit lanes ----

#define TW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt,bmi")))

struct TAvx512Table {
    __m512i keyLo, keyHi, finalLo, finalHi, multiplier;
};

TW_AVX512 inline TAvx512Table LoadAvx512Table(const TColourMap::TTable& t) {
    return {_mm512_load_si512(t.key), _mm512_load_si512(t.key + 16), _mm512_load_si512(t.final),
            _mm512_load_si512(t.final + 16), _mm512_set1_epi32(static_cast<int>(t.multiplier))};
}

TW_AVX512 inline void CountAvx512(__m512i idx, __mmask16 matched, TMapCounts& counts) {
    while (matched) {
        const __m512i slot = _mm512_permutexvar_epi32(_mm512_set1_epi32(std::countr_zero(matched)), idx);
        const __mmask16 same = _mm512_mask_cmpeq_epi32_mask(matched, idx, slot);
        counts.slot[static_cast<unsigned>(_mm_cvtsi128_si32(_mm512_castsi512_si128(slot)))] +=
            static_cast<unsigned>(std::popcount(static_cast<unsigned>(same)));
        matched = static_cast<__mmask16>(matched & ~same);
    }
}

// Sixteen pixel words (byte 3 zero) -> the mask of lanes with a slot, and in
// `mapped` the final words of those lanes (the others unchanged).
// Without kPixels, the slots of the matched lanes are only marked in `met`
// (bit s of a lane: slot s).
template <bool kPixels>
TW_AVX512 inline __mmask16 MapWordsAvx512(const TAvx512Table& t, __m512i w, __m512i& mapped, TMapCounts& counts,
                                          __m512i& met) {
    const __m512i idx = _mm512_srli_epi32(_mm512_mullo_epi32(w, t.multiplier), kSlotShift);
    const __mmask16 matched = _mm512_cmpeq_epi32_mask(w, _mm512_permutex2var_epi32(t.keyLo, idx, t.keyHi));
    if (matched) {
        if constexpr (kPixels)
            CountAvx512(idx, matched, counts);
        else
            met = _mm512_mask_or_epi32(met, matched, met, _mm512_sllv_epi32(_mm512_set1_epi32(1), idx));
        mapped = _mm512_mask_mov_epi32(w, matched, _mm512_permutex2var_epi32(t.finalLo, idx, t.finalHi));
    }
    return matched;
}

// The slots whose bits some lane of `met` holds.
TW_AVX512 inline std::uint32_t MetSlotsAvx512(__m512i met) {
    return MetSlotsAvx2(_mm256_or_si256(_mm512_maskz_extracti64x4_epi64(0xFF, met, 0), _mm512_maskz_extracti64x4_epi64(0xFF, met, 1)));
}

// Byte permutations between sixteen 3-byte pixels (48 bytes) and sixteen
// words with the fourth byte of each taken from byte 0 (to be zeroed).
TW_AVX512 inline void Permutations24(__m512i& widen, __m512i& narrow) {
    alignas(64) std::uint8_t widenIdx[64], narrowIdx[64];
    for (int i = 0; i < 64; ++i) {
        widenIdx[i] = static_cast<std::uint8_t>(i / 4 * 3 + (i % 4 == 3 ? 0 : i % 4));
        narrowIdx[i] = static_cast<std::uint8_t>(i < 48 ? i / 3 * 4 + i % 3 : 0);
    }
    widen = _mm512_load_si512(widenIdx);
    narrow = _mm512_load_si512(narrowIdx);
}

constexpr __mmask64 kBytes48 = 0x0000FFFFFFFFFFFFull;
constexpr __mmask64 kColourBytes = 0x7777777777777777ull;

// A map of one colour, sixteen pixels a step widened to words as in
// Row24Avx512; a matched word is turned into the final colour by an
// exclusive or with (key ^ final), the only difference between the two.
template <bool kCount>
TW_AVX512 void OneColour24Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    __m512i widen, narrow;
    Permutations24(widen, narrow);
    const __m512i key = _mm512_set1_epi32(static_cast<int>(t.key[t.onlySlot]));
    const __m512i delta = _mm512_set1_epi32(static_cast<int>(t.key[t.onlySlot] ^ t.final[t.onlySlot]));
    std::uint64_t n = 0;
    int x = 0;
    for (; x + 22 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        const __m512i w = _mm512_maskz_permutexvar_epi8(kColourBytes, widen, _mm512_loadu_si512(q));
        const __mmask16 matched = _mm512_cmpeq_epi32_mask(w, key);
        if (!matched) continue;
        if (kCount) n += static_cast<unsigned>(std::popcount(static_cast<unsigned>(matched)));
        const __m512i out = _mm512_permutexvar_epi8(narrow, _mm512_mask_xor_epi32(w, matched, w, delta));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm512_castsi512_si256(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 32), _mm512_extracti32x4_epi32(out, 2));
    }
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        const __m512i w = _mm512_maskz_permutexvar_epi8(kColourBytes, widen, _mm512_maskz_loadu_epi8(kBytes48, q));
        const __mmask16 matched = _mm512_cmpeq_epi32_mask(w, key);
        if (!matched) continue;
        if (kCount) n += static_cast<unsigned>(std::popcount(static_cast<unsigned>(matched)));
        _mm512_mask_storeu_epi8(q, kBytes48, _mm512_permutexvar_epi8(narrow, _mm512_mask_xor_epi32(w, matched, w, delta)));
    }
    if (kCount) counts.slot[t.onlySlot] += n;
    OneColourScalar<3, kCount>(t, p + static_cast<std::size_t>(x) * 3, width - x, counts);
}

// A map of one colour, sixteen pixels a step; the exclusive or leaves the
// fourth byte as it is.
template <bool kCount>
TW_AVX512 void OneColour32Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const __m512i colourBytes = _mm512_set1_epi32(0x00FFFFFF);
    const __m512i key = _mm512_set1_epi32(static_cast<int>(t.key[t.onlySlot]));
    const __m512i delta = _mm512_set1_epi32(static_cast<int>(t.key[t.onlySlot] ^ t.final[t.onlySlot]));
    std::uint64_t n = 0;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 4;
        const __m512i v = _mm512_loadu_si512(q);
        const __mmask16 matched = _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, colourBytes), key);
        if (!matched) continue;
        if (kCount) n += static_cast<unsigned>(std::popcount(static_cast<unsigned>(matched)));
        _mm512_storeu_si512(q, _mm512_mask_xor_epi32(v, matched, v, delta));
    }
    if (kCount) counts.slot[t.onlySlot] += n;
    OneColourScalar<4, kCount>(t, p + static_cast<std::size_t>(x) * 4, width - x, counts);
}

}  // namespace

void Row24Scalar(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColourScalar<3, true>(t, row, width, counts);
    RowScalar<3>(t, row, width, counts);
}

void Row32Scalar(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColourScalar<4, true>(t, row, width, counts);
    RowScalar<4>(t, row, width, counts);
}

void Row24ScalarRows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    RowsOf<Row24Scalar>(t, row, width, counts);
}

void Row32ScalarRows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    RowsOf<Row32Scalar>(t, row, width, counts);
}

namespace {

// Thirty-two pixels (96 bytes) a step, in four groups of eight widened to
// 32-bit words by one byte shuffle each. A shuffle moves bytes only within
// a 128-bit lane, so each group is loaded with its pixels 4..7 in the high
// lane: groups 1 to 3 as the 32 bytes from four bytes before the group
// (which are the previous group's, so the row's first group is loaded as
// two halves instead). The last group's load reaches four bytes past the
// step, hence the two pixels to spare at the loop's end. Mapped words are
// narrowed back to three bytes each within their lane and stored lane by
// lane, in order, each store covering the few stray bytes of the one
// before; the last group is first packed into its 24 bytes, so nothing is
// written past the step, where the next step's loads would wait for it.
struct TSteps24Avx2 {
    __m256i widenHalves, widen, narrow, pack;
};

constexpr int kStep24Avx2 = 32;  // pixels; a step needs two more in the row

TW_AVX2 inline TSteps24Avx2 Steps24Avx2() {
    return {_mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                             0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1),
            _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                             0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1),
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1),
            _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)};
}

TW_AVX2 inline void Widen24(const TSteps24Avx2& s, const std::uint8_t* q, __m256i w[4]) {
    w[0] = _mm256_shuffle_epi8(Load2(q, q + 12), s.widenHalves);
    w[1] = _mm256_shuffle_epi8(Load32(q + 20), s.widen);
    w[2] = _mm256_shuffle_epi8(Load32(q + 44), s.widen);
    w[3] = _mm256_shuffle_epi8(Load32(q + 68), s.widen);
}

TW_AVX2 inline void Narrow24(const TSteps24Avx2& s, std::uint8_t* q, const __m256i w[4]) {
    const __m256i n3 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w[3], s.narrow), s.pack);
    Store2(q, q + 12, _mm256_shuffle_epi8(w[0], s.narrow));
    Store2(q + 24, q + 36, _mm256_shuffle_epi8(w[1], s.narrow));
    Store2(q + 48, q + 60, _mm256_shuffle_epi8(w[2], s.narrow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 72), _mm256_castsi256_si128(n3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 88), _mm256_extracti128_si256(n3, 1));
}

// Goes over the row's whole steps: `map` maps a step's four groups of
// words in place and says whether to store them. Returns the pixels done.
template <class TMap>
TW_AVX2 inline int EachStep24Avx2(std::uint8_t* p, int width, TMap map) {
    const TSteps24Avx2 steps = Steps24Avx2();
    int x = 0;
    for (; x + kStep24Avx2 + 2 <= width; x += kStep24Avx2) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        __m256i w[4];
        Widen24(steps, q, w);
        if (map(w)) Narrow24(steps, q, w);
    }
    return x;
}

// A step without a single match writes nothing.
template <bool kPixels>
TW_AVX2 void Row24Avx2Of(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx2Table tv = LoadAvx2Table(t);
    __m256i met = _mm256_setzero_si256();
    const int x = EachStep24Avx2(p, width, [&](__m256i* w) TW_AVX2 {
        const TAvx2Match m[4] = {MatchAvx2(tv, w[0]), MatchAvx2(tv, w[1]), MatchAvx2(tv, w[2]), MatchAvx2(tv, w[3])};
        if ((m[0].matched | m[1].matched | m[2].matched | m[3].matched) == 0) return false;
        for (int i = 0; i < 4; ++i) w[i] = MapMatchedAvx2<kPixels>(tv, w[i], m[i], counts, met);
        return true;
    });
    if constexpr (kPixels) {
        Row24Scalar(t, p + static_cast<std::size_t>(x) * 3, width - x, counts);
    } else {
        TMapCounts tail;
        Row24Scalar(t, p + static_cast<std::size_t>(x) * 3, width - x, tail);
        TallyRow(MetSlotsAvx2(met) | MetSlots(tail), counts);
    }
}

template <bool kPixels>
TW_AVX2 void Row32Avx2Of(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx2Table tv = LoadAvx2Table(t);
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    __m256i met = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* q = reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(x) * 4);
        const __m256i v = _mm256_loadu_si256(q);
        unsigned matched;
        const __m256i r = MapWordsAvx2<kPixels>(tv, _mm256_and_si256(v, colourBytes), matched, counts, met);
        if (!matched) continue;
        // The fourth byte always comes from the picture.
        _mm256_storeu_si256(q, _mm256_blendv_epi8(v, r, colourBytes));
    }
    if constexpr (kPixels) {
        Row32Scalar(t, p + static_cast<std::size_t>(x) * 4, width - x, counts);
    } else {
        TMapCounts tail;
        Row32Scalar(t, p + static_cast<std::size_t>(x) * 4, width - x, tail);
        TallyRow(MetSlotsAvx2(met) | MetSlots(tail), counts);
    }
}

// Sixteen pixels (48 bytes) a step, widened to sixteen words by one byte
// permutation that zeroes every fourth byte, and narrowed back by another;
// only those 48 bytes are written. Goes over the row's whole steps: `map`
// maps a step's words in place and says whether to store them. Returns the
// pixels done.
template <class TMap>
TW_AVX512 inline int EachStep24Avx512(std::uint8_t* p, int width, TMap map) {
    __m512i widen, narrow;
    Permutations24(widen, narrow);
    int x = 0;
    // Where 64 bytes are readable: a plain load, and the 48 bytes stored as
    // 32 + 16 (masked loads and stores are several times slower on some CPUs).
    for (; x + 22 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        __m512i w = _mm512_maskz_permutexvar_epi8(kColourBytes, widen, _mm512_loadu_si512(q));
        if (!map(w)) continue;
        const __m512i out = _mm512_permutexvar_epi8(narrow, w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm512_castsi512_si256(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 32), _mm512_extracti32x4_epi32(out, 2));
    }
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        __m512i w = _mm512_maskz_permutexvar_epi8(kColourBytes, widen, _mm512_maskz_loadu_epi8(kBytes48, q));
        if (map(w)) _mm512_mask_storeu_epi8(q, kBytes48, _mm512_permutexvar_epi8(narrow, w));
    }
    return x;
}

// A step without a single match writes nothing.
template <bool kPixels>
TW_AVX512 void Row24Avx512Of(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx512Table tv = LoadAvx512Table(t);
    __m512i met = _mm512_setzero_si512();
    const int x = EachStep24Avx512(p, width, [&](__m512i& w) TW_AVX512 {
        __m512i mapped;
        if (!MapWordsAvx512<kPixels>(tv, w, mapped, counts, met)) return false;
        w = mapped;
        return true;
    });
    if constexpr (kPixels) {
        Row24Scalar(t, p + static_cast<std::size_t>(x) * 3, width - x, counts);
    } else {
        TMapCounts tail;
        Row24Scalar(t, p + static_cast<std::size_t>(x) * 3, width - x, tail);
        TallyRow(MetSlotsAvx512(met) | MetSlots(tail), counts);
    }
}

template <bool kPixels>
TW_AVX512 void Row32Avx512Of(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx512Table tv = LoadAvx512Table(t);
    const __m512i colourBytes = _mm512_set1_epi32(0x00FFFFFF);
    __m512i met = _mm512_setzero_si512();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 4;
        const __m512i v = _mm512_loadu_si512(q);
        __m512i mapped;
        if (MapWordsAvx512<kPixels>(tv, _mm512_and_si512(v, colourBytes), mapped, counts, met)) {
            // Colour bytes from the mapped word, the fourth byte from the picture.
            _mm512_storeu_si512(q, _mm512_ternarylogic_epi32(mapped, v, colourBytes, 0xE4));
        }
    }
    if constexpr (kPixels) {
        Row32Scalar(t, p + static_cast<std::size_t>(x) * 4, width - x, counts);
    } else {
        TMapCounts tail;
        Row32Scalar(t, p + static_cast<std::size_t>(x) * 4, width - x, tail);
        TallyRow(MetSlotsAvx512(met) | MetSlots(tail), counts);
    }
}

}  // namespace

TW_AVX2 void Row24Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColour24Avx2<true>(t, p, width, counts);
    if (!t.multiplier) return Row24Scalar(t, p, width, counts);
    Row24Avx2Of<true>(t, p, width, counts);
}

TW_AVX2 void Row32Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColour32Avx2<true>(t, p, width, counts);
    if (!t.multiplier) return Row32Scalar(t, p, width, counts);
    Row32Avx2Of<true>(t, p, width, counts);
}

TW_AVX512 void Row24Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColour24Avx512<true>(t, p, width, counts);
    if (!t.multiplier) return Row24Scalar(t, p, width, counts);
    Row24Avx512Of<true>(t, p, width, counts);
}

TW_AVX512 void Row32Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0) return OneColour32Avx512<true>(t, p, width, counts);
    if (!t.multiplier) return Row32Scalar(t, p, width, counts);
    Row32Avx512Of<true>(t, p, width, counts);
}

// Maps of one colour, and maps without a slot hash, count their pixels at
// little cost; the others only mark the slots they meet.
TW_AVX2 void Row24Avx2Rows(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0 || !t.multiplier) return RowsOf<Row24Avx2>(t, p, width, counts);
    Row24Avx2Of<false>(t, p, width, counts);
}

TW_AVX2 void Row32Avx2Rows(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0 || !t.multiplier) return RowsOf<Row32Avx2>(t, p, width, counts);
    Row32Avx2Of<false>(t, p, width, counts);
}

TW_AVX512 void Row24Avx512Rows(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0 || !t.multiplier) return RowsOf<Row24Avx512>(t, p, width, counts);
    Row24Avx512Of<false>(t, p, width, counts);
}

TW_AVX512 void Row32Avx512Rows(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    if (t.onlySlot >= 0 || !t.multiplier) return RowsOf<Row32Avx512>(t, p, width, counts);
    Row32Avx512Of<false>(t, p, width, counts);
}

// ---- Tallies of changes: the 16-entry table of the changing colours ----

namespace {

using TChanges = TColourMap::TChanges;

// The rows met the changing colours of the entries of `met`: one each.
void TallyChanges(const TChanges& c, std::uint32_t met, TMapCounts& counts) {
    for (; met; met &= met - 1) ++counts.slot[c.slotOf[std::countr_zero(met)]];
}

// Pixel by pixel: the entries met, as bits.
template <int kPixelBytes>
std::uint32_t ChangeBytes(const TChanges& c, std::uint8_t* p, int width) {
    std::uint32_t met = 0;
    for (int x = 0; x < width; ++x, p += kPixelBytes) {
        const std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        const std::uint32_t s = (w * c.multiplier) >> kChangeSlotShift;
        if (c.key[s] != w) continue;
        met |= 1u << s;
        const std::uint32_t f = c.final[s];
        p[0] = static_cast<std::uint8_t>(f);
        p[1] = static_cast<std::uint8_t>(f >> 8);
        p[2] = static_cast<std::uint8_t>(f >> 16);
    }
    return met;
}

// Without a 16-slot hash: the set's kernel tallying rows, its tallies kept
// for the changing colours' slots only.
template <TRowKernel kRows>
void ChangesThroughRows(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    TMapCounts own;
    kRows(t, row, width, own);
    for (std::uint32_t slots = t.changes.slots; slots; slots &= slots - 1) {
        const int s = std::countr_zero(slots);
        counts.slot[s] += own.slot[s];
    }
}

template <int kPixelBytes>
void ChangesScalar(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    TallyChanges(t.changes, ChangeBytes<kPixelBytes>(t.changes, row, width), counts);
}

struct TAvx2Changes {
    __m256i keyLo, keyHi, deltaLo, deltaHi, multiplier;
};

TW_AVX2 inline TAvx2Changes LoadAvx2Changes(const TChanges& c) {
    const __m256i keyLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.key));
    const __m256i keyHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.key + 8));
    const __m256i finalLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.final));
    const __m256i finalHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.final + 8));
    return {keyLo, keyHi, _mm256_xor_si256(keyLo, finalLo), _mm256_xor_si256(keyHi, finalHi),
            _mm256_set1_epi32(static_cast<int>(c.multiplier))};
}

// Entry (product >> 28) of a 16-entry table in two registers: the entry's
// low three bits pick within a register (a permutation reads no more), its
// top bit, the product's sign, picks the register.
TW_AVX2 inline __m256i Lookup16(__m256i lo, __m256i hi, __m256i idx, __m256i product) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, idx)),
                                                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, idx)),
                                                _mm256_castsi256_ps(product)));
}

// Eight words (byte 3 of `w` zero): what turns each changing one into its
// final colour by an exclusive or (key ^ final, whose byte 3 is zero), zero
// for the others; the entries they met are added to `met`.
TW_AVX2 inline __m256i ChangeFlipsAvx2(const TAvx2Changes& t, __m256i w, __m256i& met) {
    const __m256i product = _mm256_mullo_epi32(w, t.multiplier);
    const __m256i idx = _mm256_srli_epi32(product, kChangeSlotShift);
    const __m256i eq = _mm256_cmpeq_epi32(w, Lookup16(t.keyLo, t.keyHi, idx, product));
    met = _mm256_or_si256(met, _mm256_and_si256(eq, _mm256_sllv_epi32(_mm256_set1_epi32(1), idx)));
    return _mm256_and_si256(eq, Lookup16(t.deltaLo, t.deltaHi, idx, product));
}

// Steps of 32 pixels as in Row24Avx2Of, the changing colours alone. Every
// step is stored: where a third of the pixels change, in runs, a test for a
// step without one mispredicts more than the stores cost.
TW_AVX2 void Changes24Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx2Changes tv = LoadAvx2Changes(t.changes);
    __m256i met = _mm256_setzero_si256();
    const int x = EachStep24Avx2(p, width, [&](__m256i* w) TW_AVX2 {
        for (int i = 0; i < 4; ++i) w[i] = _mm256_xor_si256(w[i], ChangeFlipsAvx2(tv, w[i], met));
        return true;
    });
    TallyChanges(t.changes, MetSlotsAvx2(met) | ChangeBytes<3>(t.changes, p + static_cast<std::size_t>(x) * 3, width - x),
                 counts);
}

TW_AVX2 void Changes32Avx2(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx2Changes tv = LoadAvx2Changes(t.changes);
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    __m256i met = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* q = reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(x) * 4);
        const __m256i v = _mm256_loadu_si256(q);
        // The flips leave the fourth byte as it is.
        _mm256_storeu_si256(q, _mm256_xor_si256(v, ChangeFlipsAvx2(tv, _mm256_and_si256(v, colourBytes), met)));
    }
    TallyChanges(t.changes, MetSlotsAvx2(met) | ChangeBytes<4>(t.changes, p + static_cast<std::size_t>(x) * 4, width - x),
                 counts);
}

struct TAvx512Changes {
    __m512i key, delta, multiplier;
};

TW_AVX512 inline TAvx512Changes LoadAvx512Changes(const TChanges& c) {
    const __m512i key = _mm512_load_si512(c.key);
    return {key, _mm512_xor_si512(key, _mm512_load_si512(c.final)), _mm512_set1_epi32(static_cast<int>(c.multiplier))};
}

// Sixteen words (byte 3 of `w` zero) -> `v` with each changing one's colour
// bytes turned into its final colour's; the entries met are added to `met`.
TW_AVX512 inline __m512i ChangeWordsAvx512(const TAvx512Changes& t, __m512i w, __m512i v, __m512i& met) {
    const __m512i idx = _mm512_srli_epi32(_mm512_mullo_epi32(w, t.multiplier), kChangeSlotShift);
    const __mmask16 eq = _mm512_cmpeq_epi32_mask(w, _mm512_permutexvar_epi32(idx, t.key));
    met = _mm512_mask_or_epi32(met, eq, met, _mm512_sllv_epi32(_mm512_set1_epi32(1), idx));
    return _mm512_mask_xor_epi32(v, eq, v, _mm512_permutexvar_epi32(idx, t.delta));
}

// Steps of sixteen pixels as in Row24Avx512Of, the changing colours alone,
// every step stored.
TW_AVX512 void Changes24Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx512Changes tv = LoadAvx512Changes(t.changes);
    __m512i met = _mm512_setzero_si512();
    const int x = EachStep24Avx512(p, width, [&](__m512i& w) TW_AVX512 {
        w = ChangeWordsAvx512(tv, w, w, met);
        return true;
    });
    TallyChanges(t.changes,
                 MetSlotsAvx512(met) | ChangeBytes<3>(t.changes, p + static_cast<std::size_t>(x) * 3, width - x), counts);
}

TW_AVX512 void Changes32Avx512(const TColourMap::TTable& t, std::uint8_t* p, int width, TMapCounts& counts) {
    const TAvx512Changes tv = LoadAvx512Changes(t.changes);
    const __m512i colourBytes = _mm512_set1_epi32(0x00FFFFFF);
    __m512i met = _mm512_setzero_si512();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 4;
        const __m512i v = _mm512_loadu_si512(q);
        _mm512_storeu_si512(q, ChangeWordsAvx512(tv, _mm512_and_si512(v, colourBytes), v, met));
    }
    TallyChanges(t.changes,
                 MetSlotsAvx512(met) | ChangeBytes<4>(t.changes, p + static_cast<std::size_t>(x) * 4, width - x), counts);
}

// A map without changing colours leaves a row as it is and tallies nothing;
// one changing colour takes the plain compare of a map of one colour, where
// that is the faster (kOneColour; it is not for 24-bit AVX-512, whose
// hashed step stores without a branch).
template <void (*kHashed)(const TColourMap::TTable&, std::uint8_t*, int, TMapCounts&), TRowKernel kRows,
          TRowKernel kOneColour>
void ChangesOf(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    const std::uint32_t slots = t.changes.slots;
    if (!slots) return;
    if constexpr (kOneColour != nullptr) {
        if (std::has_single_bit(slots)) {
            const int s = std::countr_zero(slots);
            TColourMap::TTable one;
            one.onlySlot = s;
            one.key[s] = t.key[s];
            one.final[s] = t.final[s];
            TMapCounts own;
            kOneColour(one, row, width, own);
            counts.slot[s] += own.slot[s] > 0;
            return;
        }
    }
    if (!t.changes.multiplier) return ChangesThroughRows<kRows>(t, row, width, counts);
    kHashed(t, row, width, counts);
}

}  // namespace

void Row24ScalarChanges(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<ChangesScalar<3>, Row24ScalarRows, OneColourScalar<3, true>>(t, row, width, counts);
}

void Row32ScalarChanges(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<ChangesScalar<4>, Row32ScalarRows, OneColourScalar<4, true>>(t, row, width, counts);
}

void Row24Avx2Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<Changes24Avx2, Row24Avx2Rows, OneColour24Avx2<true>>(t, row, width, counts);
}

void Row32Avx2Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<Changes32Avx2, Row32Avx2Rows, OneColour32Avx2<true>>(t, row, width, counts);
}

void Row24Avx512Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<Changes24Avx512, Row24Avx512Rows, nullptr>(t, row, width, counts);
}

void Row32Avx512Changes(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    ChangesOf<Changes32Avx512, Row32Avx512Rows, OneColour32Avx512<true>>(t, row, width, counts);
}

#undef TW_AVX2
#undef TW_AVX512

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                             __builtin_cpu_supports("bmi");
    return have;
}

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt") &&
                             __builtin_cpu_supports("bmi");
    return have;
}

bool Have(TKernelSet set) {
    switch (set) {
        case TKernelSet::Avx512: return HaveAvx512();
        case TKernelSet::Avx2: return HaveAvx2();
        case TKernelSet::Portable: break;
    }
    return true;
}

namespace {

// A kernel whose single-colour loop does not count.
template <TRowKernel kKernel, void (*kOneColour)(const TColourMap::TTable&, std::uint8_t*, int, TMapCounts&)>
void Uncounted(const TColourMap::TTable& t, std::uint8_t* row, int width, TMapCounts& counts) {
    t.onlySlot >= 0 ? kOneColour(t, row, width, counts) : kKernel(t, row, width, counts);
}

}  // namespace

TRowKernel KernelOf(TKernelSet set, int pixelBytes, bool counted) {
    const bool p3 = pixelBytes == 3;
    switch (set) {
        case TKernelSet::Avx512:
            if (counted) return p3 ? Row24Avx512 : Row32Avx512;
            return p3 ? Uncounted<Row24Avx512, OneColour24Avx512<false>> : Uncounted<Row32Avx512, OneColour32Avx512<false>>;
        case TKernelSet::Avx2:
            if (counted) return p3 ? Row24Avx2 : Row32Avx2;
            return p3 ? Uncounted<Row24Avx2, OneColour24Avx2<false>> : Uncounted<Row32Avx2, OneColour32Avx2<false>>;
        case TKernelSet::Portable: break;
    }
    if (counted) return p3 ? Row24Scalar : Row32Scalar;
    return p3 ? Uncounted<Row24Scalar, OneColourScalar<3, false>> : Uncounted<Row32Scalar, OneColourScalar<4, false>>;
}

TRowKernel TallyKernelOf(TKernelSet set, int pixelBytes, TTally tally) {
    if (tally == TTally::Pixels) return KernelOf(set, pixelBytes);
    // [set][changes][4-byte pixels]
    static constexpr TRowKernel kTallies[3][2][2] = {
        {{Row24ScalarRows, Row32ScalarRows}, {Row24ScalarChanges, Row32ScalarChanges}},
        {{Row24Avx2Rows, Row32Avx2Rows}, {Row24Avx2Changes, Row32Avx2Changes}},
        {{Row24Avx512Rows, Row32Avx512Rows}, {Row24Avx512Changes, Row32Avx512Changes}}};
    return kTallies[static_cast<int>(set)][tally == TTally::Changes][pixelBytes == 4];
}

TKernelSet ChosenSet() {
    static const TKernelSet set = [] {
        TKernelSet best = HaveAvx512() ? TKernelSet::Avx512 : HaveAvx2() ? TKernelSet::Avx2 : TKernelSet::Portable;
        const char* named = std::getenv("TINTWRIGHT_KERNELS");
        if (!named) return best;
        const std::string_view name(named);
        for (const auto& [text, s] : {std::pair{"portable", TKernelSet::Portable}, std::pair{"avx2", TKernelSet::Avx2},
                                      std::pair{"avx512", TKernelSet::Avx512}})
            if (name == text && Have(s)) return s;
        return best;
    }();
    return set;
}

TRowKernel ChosenKernel(int pixelBytes, TTally tally) {
    return TallyKernelOf(ChosenSet(), pixelBytes, tally);
}

}  // namespace colour_map_detail

void ApplyColourMapRow(const TColourMap& map, int pixelBytes, std::uint8_t* row, int width, TMapCounts& counts,
                       TTally tally) {
    if (width <= 0) return;
    colour_map_detail::ChosenKernel(pixelBytes, tally)(map.Table(), row, width, counts);
}

TMapCounts ApplyColourMap(TPixelRows& bitmap, const TColourMap& map) {
    const int pixelBytes = RecolourPixelBytes(bitmap.PixelFormat());
    TMapCounts counts;
    const int height = bitmap.Height();
    const int width = bitmap.Width();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        ApplyColourMapRow(map, pixelBytes, row, width, counts);
    }
    return counts;
}
