#include "batch/pixels16.h"

#include <algorithm>
#include <bit>
#include <immintrin.h>
#include <type_traits>

#include "core/colour_map.h"

TValueSlots16 HashValues16(const std::uint16_t* values, const std::uint16_t* finals, int count) {
    TValueSlots16 t;
    t.index.fill(-1);
    // The fewest slots first, each with a bounded search (a multiplier that
    // parts 20 values into 32 slots takes about a thousand tries), the most
    // with a long one. A fixed sequence of odd multipliers keeps the choice
    // reproducible.
    for (int bits = 4; bits <= 6 && t.multiplier == 0; ++bits) {
        if (count > (1 << bits)) continue;
        const int attempts = bits < 6 ? 1 << 13 : 1 << 16;
        std::uint32_t state = 0x9E3779B9u;
        for (int attempt = 0; attempt < attempts && t.multiplier == 0; ++attempt) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            const auto m = static_cast<std::uint16_t>(state | 1u);
            std::uint64_t used = 0;
            bool apart = true;
            for (int i = 0; i < count && apart; ++i) {
                const std::uint64_t bit = std::uint64_t{1} << (static_cast<std::uint16_t>(std::uint32_t{values[i]} * m) >> (16 - bits));
                apart = (used & bit) == 0;
                used |= bit;
            }
            if (apart) t.multiplier = m, t.bits = bits;
        }
    }
    if (!t.multiplier) return t;
    for (int s = 0; s < (1 << t.bits); ++s) {
        std::uint16_t elsewhere = 0;
        while (t.SlotOf(elsewhere) == s) ++elsewhere;
        t.key[s] = t.final[s] = elsewhere;
    }
    for (int i = 0; i < count; ++i) {
        const int s = t.SlotOf(values[i]);
        t.key[s] = values[i];
        t.final[s] = finals[i];
        t.index[static_cast<std::size_t>(s)] = i;
    }
    return t;
}

void TChannelFilter16::SetBoxes(const TBox* boxes, int count) {
    boxCount = 0;
    for (int k = 0; k < count; ++k) {
        TBox b = boxes[k];
        bool empty = false;
        for (int i = 0; i < 3; ++i) {
            b.hi[i] = std::min(b.hi[i], channel[i].max);
            empty = empty || b.lo[i] > b.hi[i];
        }
        if (!empty) box[boxCount++] = b;
    }
    for (TChannel& c : channel)
        for (int s = 0; s <= c.max; ++s) c.rows[s] = 0;
    for (int k = 0; k < boxCount; ++k)
        for (int i = 0; i < 3; ++i)
            for (int s = box[k].lo[i]; s <= box[k].hi[i]; ++s) channel[i].rows[s] |= static_cast<std::uint16_t>(1u << k);
}

namespace pixels16_detail {

namespace {

void AddNear(TValueRuns16& near, std::uint16_t v, std::uint32_t pixels = 1) {
    if (!near.empty() && near.back().value == v)
        near.back().pixels += pixels;
    else
        near.push_back({v, pixels});
}

// A row's pixel counts as a tally of rows: one for each slot it holds.
void TallyRow(const TSlotCounts16& row, TSlotCounts16& counts) {
    for (std::size_t s = 0; s < row.size(); ++s) counts[s] += row[s] != 0;
}

// The kernel of `Groups` groups of 16 slots for the slots in use.
template <typename TKernelOf>
void ForSlots(const TValueSlots16& t, TKernelOf kernelOf) {
    switch (t.bits) {
        case 4: return kernelOf(std::integral_constant<int, 1>{});
        case 5: return kernelOf(std::integral_constant<int, 2>{});
        default: return kernelOf(std::integral_constant<int, 4>{});
    }
}

// The end of a vector kernel's row: the pixels after its last step into
// the row's counts `c`, and those counts as a tally of rows where wanted.
void FinishRow(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* rest, std::int64_t n,
               TSlotCounts16& c, TValueRuns16& near, TTally tally, TSlotCounts16& counts) {
    MapPortable(t, filter, rest, n, c, near, TTally::Pixels);
    if (tally == TTally::Rows) TallyRow(c, counts);
}

// Adds to `row` the slots a tally of rows has seen: `lanes` words, bit i of
// which stands for slot 16 * group + i.
void AddSeen(const std::uint16_t* lanes, int n, int group, TSlotCounts16& row) {
    unsigned bits = 0;
    for (int i = 0; i < n; ++i) bits |= lanes[i];
    for (; bits; bits &= bits - 1) ++row[static_cast<std::size_t>(16 * group + std::countr_zero(bits))];
}

}  // namespace

void MapPortable(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                 TSlotCounts16& counts, TValueRuns16& near, TTally tally) {
    TSlotCounts16 rowCounts{};
    TSlotCounts16& c = tally == TTally::Pixels ? counts : rowCounts;
    for (std::int64_t x = 0; x < width; ++x, p += 2) {
        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8);
        const int s = t.SlotOf(v);
        const bool listed = t.key[s] == v;
        if (filter && !listed && filter->Passes(v)) AddNear(near, static_cast<std::uint16_t>(v));
        if (!listed) continue;
        ++c[static_cast<std::size_t>(s)];
        p[0] = static_cast<std::uint8_t>(t.final[s]);
        p[1] = static_cast<std::uint8_t>(t.final[s] >> 8);
    }
    if (tally == TTally::Rows) TallyRow(rowCounts, counts);
}

// The vector kernels write every step back, changed or not, and keep the
// counting out of the way of the common step: a step whose matches all have
// the value of the current run (the last value met) adds to a register;
// only a step that meets another value stops to count per slot. A branch on
// "any match here" would be mispredicted at each end of a run of matches,
// which in pictures with runs of the map's colours costs more than the
// look-ups themselves. A tally of rows needs no counting at all: each step
// marks the slots it met in a register, one bit per slot.

#define TW_AVX512 __attribute__((target("avx512f,avx512bw,popcnt,bmi")))

namespace {

struct TFilterAvx512 {
    __m512i lo[3], hi[3], max[3];
    __m128i shift[3];
};

TW_AVX512 TFilterAvx512 LoadFilter(const TChannelFilter16& f) {
    TFilterAvx512 v;
    for (int i = 0; i < 3; ++i) {
        v.lo[i] = _mm512_load_si512(f.channel[i].rows);
        v.hi[i] = _mm512_load_si512(f.channel[i].rows + 32);
        v.max[i] = _mm512_set1_epi16(static_cast<short>(f.channel[i].max));
        v.shift[i] = _mm_cvtsi32_si128(f.channel[i].shift);
    }
    return v;
}

// The lanes of `v` the filter passes: each channel's entry by one
// permutation of two registers.
TW_AVX512 inline __mmask32 PassesAvx512(const TFilterAvx512& f, __m512i v) {
    __m512i rows = _mm512_set1_epi16(-1);
    for (int i = 0; i < 3; ++i) {
        const __m512i stored = _mm512_and_si512(_mm512_srl_epi16(v, f.shift[i]), f.max[i]);
        rows = _mm512_and_si512(rows, _mm512_permutex2var_epi16(f.lo[i], stored, f.hi[i]));
    }
    return _mm512_test_epi16_mask(rows, rows);
}

// The slots' entries for 32 slot numbers: 32 slots in one register, 64 in
// two.
template <int Groups>
TW_AVX512 inline __m512i Lookup512(const __m512i* entries, __m512i idx) {
    if constexpr (Groups <= 2) return _mm512_permutexvar_epi16(idx, entries[0]);
    else return _mm512_permutex2var_epi16(entries[0], idx, entries[1]);
}

// Thirty-two pixels a step: their slots by one multiplication and shift,
// the slots' values by one permutation, one compare. `Groups` of 16 slots
// are in use.
template <int Groups>
TW_AVX512 void MapSlotsAvx512(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                              TSlotCounts16& counts, TValueRuns16& near, TTally tally) {
    const __m512i keys[2] = {_mm512_load_si512(t.key), _mm512_load_si512(t.key + 32)};
    const __m512i finals[2] = {_mm512_load_si512(t.final), _mm512_load_si512(t.final + 32)};
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(t.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(16 - t.bits);
    std::int64_t x = 0;
    if (tally == TTally::Rows && !filter) {
        const __m512i one = _mm512_set1_epi16(1);
        __m512i seen[Groups];
        for (__m512i& s : seen) s = _mm512_setzero_si512();
        for (; x + 32 <= width; x += 32) {
            std::uint8_t* q = p + 2 * x;
            const __m512i v = _mm512_loadu_si512(q);
            const __m512i idx = _mm512_srl_epi16(_mm512_mullo_epi16(v, multiplier), shift);
            const __mmask32 matched = _mm512_cmpeq_epi16_mask(v, Lookup512<Groups>(keys, idx));
            // Slot s sets bit s - 16g of group g (a shift of 16 or more gives 0).
            for (int g = 0; g < Groups; ++g)
                seen[g] = _mm512_or_si512(
                    seen[g], _mm512_maskz_sllv_epi16(matched, one, _mm512_sub_epi16(idx, _mm512_set1_epi16(static_cast<short>(16 * g)))));
            _mm512_storeu_si512(q, _mm512_mask_mov_epi16(v, matched, Lookup512<Groups>(finals, idx)));
        }
        TSlotCounts16 row{};
        for (int g = 0; g < Groups; ++g) {
            alignas(64) std::uint16_t lanes[32];
            _mm512_store_si512(lanes, seen[g]);
            AddSeen(lanes, 32, g, row);
        }
        return FinishRow(t, nullptr, p + 2 * x, width - x, row, near, tally, counts);
    }
    TSlotCounts16 row{};
    TSlotCounts16& c = tally == TTally::Pixels ? counts : row;
    const TFilterAvx512 f = filter ? LoadFilter(*filter) : TFilterAvx512{};
    int curSlot = 0;
    __m512i cur = _mm512_set1_epi16(static_cast<short>(t.key[0]));
    std::uint64_t curPixels = 0;
    alignas(64) std::uint16_t slots[32];
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* q = p + 2 * x;
        const __m512i v = _mm512_loadu_si512(q);
        const __m512i idx = _mm512_srl_epi16(_mm512_mullo_epi16(v, multiplier), shift);
        const __mmask32 matched = _mm512_cmpeq_epi16_mask(v, Lookup512<Groups>(keys, idx));
        if (filter) {
            __mmask32 passed = PassesAvx512(f, v) & ~matched;
            // Mostly a run of the last value listed: added at once.
            if (passed && !near.empty() &&
                _mm512_mask_cmpeq_epi16_mask(passed, v, _mm512_set1_epi16(static_cast<short>(near.back().value))) == passed) {
                near.back().pixels += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(passed)));
                passed = 0;
            }
            for (; passed; passed &= passed - 1)
                AddNear(near, static_cast<std::uint16_t>(q[2 * std::countr_zero(passed)] | q[2 * std::countr_zero(passed) + 1] << 8));
        }
        const __mmask32 same = _mm512_mask_cmpeq_epi16_mask(matched, v, cur);
        curPixels += static_cast<unsigned>(std::popcount(static_cast<unsigned>(same)));
        _mm512_storeu_si512(q, _mm512_mask_mov_epi16(v, matched, Lookup512<Groups>(finals, idx)));
        if (matched == same) [[likely]] continue;
        c[static_cast<std::size_t>(curSlot)] += curPixels;
        curPixels = 0;
        _mm512_store_si512(slots, idx);
        __mmask32 rest = matched & ~same;
        // The last value met goes on as the current one.
        curSlot = slots[31 - std::countl_zero(static_cast<unsigned>(rest))];
        cur = _mm512_set1_epi16(static_cast<short>(t.key[curSlot]));
        while (rest) {
            const std::uint16_t s = slots[std::countr_zero(static_cast<unsigned>(rest))];
            const __mmask32 inSlot = _mm512_mask_cmpeq_epi16_mask(rest, idx, _mm512_set1_epi16(static_cast<short>(s)));
            c[s] += static_cast<unsigned>(std::popcount(static_cast<unsigned>(inSlot)));
            rest &= ~inSlot;
        }
    }
    c[static_cast<std::size_t>(curSlot)] += curPixels;
    FinishRow(t, filter, p + 2 * x, width - x, c, near, tally, counts);
}

}  // namespace

void MapAvx512(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
               TSlotCounts16& counts, TValueRuns16& near, TTally tally) {
    ForSlots(t, [&](auto groups) { MapSlotsAvx512<groups()>(t, filter, p, width, counts, near, tally); });
}

#undef TW_AVX512

#define TW_AVX2 __attribute__((target("avx2,popcnt,bmi")))

namespace {

// A table of 16 entries per group for vpshufb, which looks up 16 bytes at
// a time: per group, the entries' low bytes and their high bytes, each in
// both 128-bit lanes.
template <int Groups>
struct TTableAvx2 {
    __m256i lo[Groups], hi[Groups];
};

template <int Groups>
TW_AVX2 TTableAvx2<Groups> LoadTable(const std::uint16_t* entries) {
    TTableAvx2<Groups> t;
    for (int g = 0; g < Groups; ++g) {
        alignas(16) std::uint8_t lo[16], hi[16];
        for (int i = 0; i < 16; ++i) {
            lo[i] = static_cast<std::uint8_t>(entries[16 * g + i]);
            hi[i] = static_cast<std::uint8_t>(entries[16 * g + i] >> 8);
        }
        t.lo[g] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
        t.hi[g] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
    }
    return t;
}

// The byte indices of sixteen slots (one per 16-bit lane), one register per
// group of 16: in the slot's group the place within it (below 0x80), in
// every other at least 0x80, which vpshufb turns into a zero byte.
template <int Groups>
struct TGroups {
    __m256i g[Groups];
};

// From the slots with the slot number in both bytes of each lane.
template <int Groups>
TW_AVX2 inline TGroups<Groups> GroupsOf(__m256i both) {
    TGroups<Groups> s;
    if constexpr (Groups == 1) {
        s.g[0] = both;
    } else if constexpr (Groups == 2) {
        // Slots 0..15 become 0x70..0x7F, slots 16..31 0x80..0x8F; flipping
        // the top bit swaps which group reads them.
        s.g[0] = _mm256_add_epi8(both, _mm256_set1_epi8(0x70));
        s.g[1] = _mm256_xor_si256(s.g[0], _mm256_set1_epi8(static_cast<char>(0x80)));
    } else {
        for (int g = 0; g < Groups; ++g)
            s.g[g] = _mm256_adds_epu8(_mm256_sub_epi8(both, _mm256_set1_epi8(static_cast<char>(16 * g))), _mm256_set1_epi8(0x70));
    }
    return s;
}

template <int Groups>
TW_AVX2 inline __m256i Lookup(const TTableAvx2<Groups>& t, const TGroups<Groups>& s) {
    __m256i lo = _mm256_shuffle_epi8(t.lo[0], s.g[0]), hi = _mm256_shuffle_epi8(t.hi[0], s.g[0]);
    for (int g = 1; g < Groups; ++g) {
        lo = _mm256_or_si256(lo, _mm256_shuffle_epi8(t.lo[g], s.g[g]));
        hi = _mm256_or_si256(hi, _mm256_shuffle_epi8(t.hi[g], s.g[g]));
    }
    // Low bytes from `lo`, high bytes from `hi`.
    return _mm256_blendv_epi8(lo, hi, _mm256_set1_epi16(static_cast<short>(0xFF00)));
}

// The filter's boxes for sixteen pixels: channels 0 and 2 in the low and
// high byte of one word, channel 1 in the low byte of another; per box,
// the low bounds and ranges of the same form.
struct TFilterAvx2 {
    int boxes = 0;
    __m256i lo02[TChannelFilter16::kMaxBoxes], range02[TChannelFilter16::kMaxBoxes];
    __m256i lo1[TChannelFilter16::kMaxBoxes], range1[TChannelFilter16::kMaxBoxes];
    __m256i max[3];
    __m128i shift[3];
};

TW_AVX2 TFilterAvx2 LoadFilterAvx2(const TChannelFilter16& f) {
    TFilterAvx2 v;
    for (int i = 0; i < 3; ++i) {
        v.max[i] = _mm256_set1_epi16(static_cast<short>(f.channel[i].max));
        v.shift[i] = _mm_cvtsi32_si128(f.channel[i].shift);
    }
    v.boxes = f.boxCount;
    for (int k = 0; k < f.boxCount; ++k) {
        const TChannelFilter16::TBox& b = f.box[k];
        v.lo02[k] = _mm256_set1_epi16(static_cast<short>(b.lo[0] | b.lo[2] << 8));
        v.range02[k] = _mm256_set1_epi16(static_cast<short>((b.hi[0] - b.lo[0]) | (b.hi[2] - b.lo[2]) << 8));
        v.lo1[k] = _mm256_set1_epi16(static_cast<short>(b.lo[1]));
        v.range1[k] = _mm256_set1_epi16(static_cast<short>(b.hi[1] - b.lo[1]));
    }
    return v;
}

// Channel i's stored values of the sixteen pixels of v.
TW_AVX2 inline __m256i Stored(const TFilterAvx2& f, __m256i v, int i) {
    return _mm256_and_si256(_mm256_srl_epi16(v, f.shift[i]), f.max[i]);
}

// Two bits per lane of `v` the filter passes (a byte mask): a stored value
// lies in a box's range when its distance above the low bound, as a byte,
// is at most the range (values and ranges below 64, so one below the bound
// wraps above any range).
TW_AVX2 inline unsigned PassesAvx2(const TFilterAvx2& f, __m256i v) {
    const __m256i c02 = _mm256_or_si256(Stored(f, v, 0), _mm256_slli_epi16(Stored(f, v, 2), 8)), c1 = Stored(f, v, 1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    for (int k = 0; k < f.boxes; ++k) {
        const __m256i out = _mm256_or_si256(_mm256_subs_epu8(_mm256_sub_epi8(c02, f.lo02[k]), f.range02[k]),
                                            _mm256_subs_epu8(_mm256_sub_epi8(c1, f.lo1[k]), f.range1[k]));
        any = _mm256_or_si256(any, _mm256_cmpeq_epi16(out, zero));
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(any));
}

// A lane's slot number s is the top `bits` bits of its value times the
// multiplier; masked and multiplied by 0x0101 << bits, high half, they give
// s in both bytes.
struct TSlotHashAvx2 {
    __m256i multiplier, top, spread;
};

TW_AVX2 TSlotHashAvx2 LoadHash(const TValueSlots16& t) {
    return {_mm256_set1_epi16(static_cast<short>(t.multiplier)), _mm256_set1_epi16(static_cast<short>(0xFFFFu << (16 - t.bits))),
            _mm256_set1_epi16(static_cast<short>(0x0101u << t.bits))};
}

TW_AVX2 inline __m256i SlotsOf(const TSlotHashAvx2& h, __m256i v) {
    return _mm256_mulhi_epu16(_mm256_and_si256(_mm256_mullo_epi16(v, h.multiplier), h.top), h.spread);
}

// Bit s of entry s: the slot a lane met, as a bit of its group.
alignas(64) constexpr std::uint16_t kSlotBits[16] = {1 << 0, 1 << 1, 1 << 2,  1 << 3,  1 << 4,  1 << 5,  1 << 6,  1 << 7,
                                                     1 << 8, 1 << 9, 1 << 10, 1 << 11, 1 << 12, 1 << 13, 1 << 14, 1 << 15};

// Sixteen pixels a step: their slot numbers (SlotsOf), the slots' values by byte look-ups in `Groups` groups of sixteen, one
// compare.
template <int Groups>
TW_AVX2 void MapSlotsAvx2(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                          TSlotCounts16& counts, TValueRuns16& near, TTally tally) {
    const TTableAvx2<Groups> keys = LoadTable<Groups>(t.key), finals = LoadTable<Groups>(t.final);
    const TSlotHashAvx2 hash = LoadHash(t);
    std::int64_t x = 0;
    if (tally == TTally::Rows && !filter) {
        const TTableAvx2<1> bit = LoadTable<1>(kSlotBits);
        __m256i seen[Groups];
        for (__m256i& s : seen) s = _mm256_setzero_si256();
        for (; x + 16 <= width; x += 16) {
            std::uint8_t* q = p + 2 * x;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const TGroups<Groups> groups = GroupsOf<Groups>(SlotsOf(hash, v));
            const __m256i eq = _mm256_cmpeq_epi16(v, Lookup(keys, groups));
            for (int g = 0; g < Groups; ++g)
                seen[g] = _mm256_or_si256(seen[g], _mm256_and_si256(eq, Lookup(bit, TGroups<1>{{groups.g[g]}})));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(v, Lookup(finals, groups), eq));
        }
        TSlotCounts16 row{};
        for (int g = 0; g < Groups; ++g) {
            alignas(32) std::uint16_t lanes[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), seen[g]);
            AddSeen(lanes, 16, g, row);
        }
        return FinishRow(t, nullptr, p + 2 * x, width - x, row, near, tally, counts);
    }
    TSlotCounts16 row{};
    TSlotCounts16& c = tally == TTally::Pixels ? counts : row;
    const TFilterAvx2 f = filter ? LoadFilterAvx2(*filter) : TFilterAvx2{};
    int curSlot = 0;
    __m256i cur = _mm256_set1_epi16(static_cast<short>(t.key[0]));
    std::uint64_t curBits = 0;  // two a pixel
    alignas(32) std::uint16_t slots[16];
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + 2 * x;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i both = SlotsOf(hash, v);
        const TGroups<Groups> groups = GroupsOf<Groups>(both);
        const __m256i eq = _mm256_cmpeq_epi16(v, Lookup(keys, groups));
        const auto matched = static_cast<unsigned>(_mm256_movemask_epi8(eq));  // two bits a pixel
        if (filter) {
            unsigned passed = PassesAvx2(f, v) & ~matched & 0x55555555u;
            // Mostly a run of the last value listed: added at once.
            if (passed && !near.empty()) {
                const auto same = static_cast<unsigned>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(static_cast<short>(near.back().value)))));
                if ((passed & same) == passed) {
                    near.back().pixels += static_cast<std::uint32_t>(std::popcount(passed));
                    passed = 0;
                }
            }
            for (; passed; passed &= passed - 1)
                AddNear(near, static_cast<std::uint16_t>(q[std::countr_zero(passed)] | q[std::countr_zero(passed) + 1] << 8));
        }
        const unsigned same = matched & static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, cur)));
        curBits += static_cast<unsigned>(std::popcount(same));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(v, Lookup(finals, groups), eq));
        if (matched == same) [[likely]] continue;
        c[static_cast<std::size_t>(curSlot)] += curBits / 2;
        curBits = 0;
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots), both);
        unsigned rest = matched & ~same;
        // The last value met goes on as the current one.
        curSlot = slots[(31 - std::countl_zero(rest)) / 2] & 0xFF;
        cur = _mm256_set1_epi16(static_cast<short>(t.key[curSlot]));
        while (rest) {
            const std::uint16_t s = slots[std::countr_zero(rest) / 2];
            const auto inSlot = rest & static_cast<unsigned>(_mm256_movemask_epi8(
                                           _mm256_cmpeq_epi16(both, _mm256_set1_epi16(static_cast<short>(s)))));
            c[s & 0xFF] += static_cast<unsigned>(std::popcount(inSlot)) / 2;
            rest &= ~inSlot;
        }
    }
    c[static_cast<std::size_t>(curSlot)] += curBits / 2;
    FinishRow(t, filter, p + 2 * x, width - x, c, near, tally, counts);
}

}  // namespace

void MapAvx2(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
             TSlotCounts16& counts, TValueRuns16& near, TTally tally) {
    ForSlots(t, [&](auto groups) { MapSlotsAvx2<groups()>(t, filter, p, width, counts, near, tally); });
}

#undef TW_AVX2

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    return have;
}

}  // namespace pixels16_detail

pixels16_detail::TKernel16 ChosenKernel16() {
    using namespace pixels16_detail;
    using colour_map_detail::TKernelSet;
    static const TKernel16 kernel = [] {
        const TKernelSet set = colour_map_detail::ChosenSet();
        if (set == TKernelSet::Avx512 && HaveAvx512()) return MapAvx512;
        return set != TKernelSet::Portable && HaveAvx2() ? MapAvx2 : MapPortable;
    }();
    return kernel;
}
