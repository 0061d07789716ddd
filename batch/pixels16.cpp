#include "batch/pixels16.h"

#include <algorithm>
#include <bit>
#include <immintrin.h>

#include "core/colour_map.h"

TValueSlots16 HashValues16(const std::uint16_t* values, const std::uint16_t* finals, int count) {
    TValueSlots16 t;
    t.index.fill(-1);
    if (count > TValueSlots16::kSlots) return t;
    // A fixed sequence of odd multipliers keeps the choice reproducible.
    std::uint32_t state = 0x9E3779B9u;
    for (int attempt = 0; attempt < (1 << 16) && t.multiplier == 0; ++attempt) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const auto m = static_cast<std::uint16_t>(state | 1u);
        std::uint64_t used = 0;
        bool apart = true;
        for (int i = 0; i < count && apart; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << TValueSlots16::SlotOf(values[i], m);
            apart = (used & bit) == 0;
            used |= bit;
        }
        if (apart) t.multiplier = m;
    }
    if (!t.multiplier) return t;
    for (int s = 0; s < TValueSlots16::kSlots; ++s) {
        std::uint16_t elsewhere = 0;
        while (TValueSlots16::SlotOf(elsewhere, t.multiplier) == s) ++elsewhere;
        t.key[s] = t.final[s] = elsewhere;
    }
    for (int i = 0; i < count; ++i) {
        const int s = TValueSlots16::SlotOf(values[i], t.multiplier);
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

}  // namespace

void MapPortable(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                 TSlotCounts16& counts, TValueRuns16& near) {
    for (std::int64_t x = 0; x < width; ++x, p += 2) {
        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8);
        const int s = TValueSlots16::SlotOf(v, t.multiplier);
        const bool listed = t.key[s] == v;
        if (filter && !listed && filter->Passes(v)) AddNear(near, static_cast<std::uint16_t>(v));
        if (!listed) continue;
        ++counts[static_cast<std::size_t>(s)];
        p[0] = static_cast<std::uint8_t>(t.final[s]);
        p[1] = static_cast<std::uint8_t>(t.final[s] >> 8);
    }
}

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

}  // namespace

// Thirty-two pixels a step: their slots by one multiplication and shift,
// the slots' values by one permutation of two registers, one compare. A
// step without a match writes nothing; the matches of a step are counted
// one distinct slot at a time (neighbouring pixels mostly share a value).
TW_AVX512 void MapAvx512(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                         TSlotCounts16& counts, TValueRuns16& near) {
    const __m512i keysLo = _mm512_load_si512(t.key), keysHi = _mm512_load_si512(t.key + 32);
    const __m512i finalsLo = _mm512_load_si512(t.final), finalsHi = _mm512_load_si512(t.final + 32);
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(t.multiplier));
    const TFilterAvx512 f = filter ? LoadFilter(*filter) : TFilterAvx512{};
    alignas(64) std::uint16_t slots[32];
    std::int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* q = p + 2 * x;
        const __m512i v = _mm512_loadu_si512(q);
        const __m512i idx = _mm512_srli_epi16(_mm512_mullo_epi16(v, multiplier), 10);
        __mmask32 matched = _mm512_cmpeq_epi16_mask(v, _mm512_permutex2var_epi16(keysLo, idx, keysHi));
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
        if (!matched) continue;
        _mm512_storeu_si512(q, _mm512_mask_mov_epi16(v, matched, _mm512_permutex2var_epi16(finalsLo, idx, finalsHi)));
        _mm512_store_si512(slots, idx);
        while (matched) {
            const std::uint16_t s = slots[std::countr_zero(matched)];
            const __mmask32 same = _mm512_mask_cmpeq_epi16_mask(matched, idx, _mm512_set1_epi16(static_cast<short>(s)));
            counts[s] += static_cast<unsigned>(std::popcount(static_cast<unsigned>(same)));
            matched &= ~same;
        }
    }
    MapPortable(t, filter, p + 2 * x, width - x, counts, near);
}

#undef TW_AVX512

#define TW_AVX2 __attribute__((target("avx2,popcnt,bmi")))

namespace {

// A table of 64 16-bit entries for vpshufb, which looks up 16 bytes at a
// time: per group of 16 entries, their low bytes and their high bytes, each
// in both 128-bit lanes.
struct TTable64Avx2 {
    __m256i lo[4], hi[4];
};

TW_AVX2 TTable64Avx2 LoadTable64(const std::uint16_t* entries) {
    TTable64Avx2 t;
    for (int g = 0; g < 4; ++g) {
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

// The byte indices of sixteen entries 0..63 (one per 16-bit lane), one
// register per group of 16: in the entry's group 0x70 + the place within
// it, elsewhere at least 0x80, which vpshufb turns into a zero byte.
struct TGroups {
    __m256i g[4];
};

TW_AVX2 inline TGroups GroupsOf(__m256i idx) {
    const __m256i both = _mm256_or_si256(idx, _mm256_slli_epi16(idx, 8));  // the index in both bytes
    TGroups s;
    for (int g = 0; g < 4; ++g)
        s.g[g] = _mm256_adds_epu8(_mm256_sub_epi8(both, _mm256_set1_epi8(static_cast<char>(16 * g))), _mm256_set1_epi8(0x70));
    return s;
}

TW_AVX2 inline __m256i Lookup64(const TTable64Avx2& t, const TGroups& s) {
    __m256i lo = _mm256_shuffle_epi8(t.lo[0], s.g[0]), hi = _mm256_shuffle_epi8(t.hi[0], s.g[0]);
    for (int g = 1; g < 4; ++g) {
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

// Two bits per lane of `v` the filter passes (a byte mask): a stored value
// lies in a box's range when its distance above the low bound, as a byte,
// is at most the range (values and ranges below 64, so one below the bound
// wraps above any range).
// Channel i's stored values of the sixteen pixels of v.
TW_AVX2 inline __m256i Stored(const TFilterAvx2& f, __m256i v, int i) {
    return _mm256_and_si256(_mm256_srl_epi16(v, f.shift[i]), f.max[i]);
}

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

}  // namespace

// Sixteen pixels a step: their slots by one multiplication and shift, the
// slots' values by byte look-ups in four groups of sixteen, one compare. A
// step without a match writes nothing; the matches of a step are counted
// one distinct slot at a time.
TW_AVX2 void MapAvx2(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                     TSlotCounts16& counts, TValueRuns16& near) {
    const TTable64Avx2 keys = LoadTable64(t.key), finals = LoadTable64(t.final);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(t.multiplier));
    const TFilterAvx2 f = filter ? LoadFilterAvx2(*filter) : TFilterAvx2{};
    alignas(32) std::uint16_t slots[16];
    std::int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* q = p + 2 * x;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i idx = _mm256_srli_epi16(_mm256_mullo_epi16(v, multiplier), 10);
        const TGroups groups = GroupsOf(idx);
        const __m256i eq = _mm256_cmpeq_epi16(v, Lookup64(keys, groups));
        auto matched = static_cast<unsigned>(_mm256_movemask_epi8(eq));  // two bits a pixel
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
        if (!matched) continue;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(v, Lookup64(finals, groups), eq));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots), idx);
        while (matched) {
            const std::uint16_t s = slots[std::countr_zero(matched) / 2];
            const auto same = matched & static_cast<unsigned>(_mm256_movemask_epi8(
                                            _mm256_cmpeq_epi16(idx, _mm256_set1_epi16(static_cast<short>(s)))));
            counts[s] += static_cast<unsigned>(std::popcount(same)) / 2;
            matched &= ~same;
        }
    }
    MapPortable(t, filter, p + 2 * x, width - x, counts, near);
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
