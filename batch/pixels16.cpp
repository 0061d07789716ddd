#include "batch/pixels16.h"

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

namespace pixels16_detail {

void MapPortable(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* p, std::int64_t width,
                 TSlotCounts16& counts, std::vector<std::uint16_t>& near) {
    for (std::int64_t x = 0; x < width; ++x, p += 2) {
        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8);
        if (filter && filter->Passes(v)) near.push_back(static_cast<std::uint16_t>(v));
        const int s = TValueSlots16::SlotOf(v, t.multiplier);
        if (t.key[s] != v) continue;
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
                         TSlotCounts16& counts, std::vector<std::uint16_t>& near) {
    const __m512i keysLo = _mm512_load_si512(t.key), keysHi = _mm512_load_si512(t.key + 32);
    const __m512i finalsLo = _mm512_load_si512(t.final), finalsHi = _mm512_load_si512(t.final + 32);
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(t.multiplier));
    const TFilterAvx512 f = filter ? LoadFilter(*filter) : TFilterAvx512{};
    alignas(64) std::uint16_t slots[32];
    std::int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* q = p + 2 * x;
        const __m512i v = _mm512_loadu_si512(q);
        if (filter) {
            for (__mmask32 passed = PassesAvx512(f, v); passed; passed &= passed - 1)
                near.push_back(static_cast<std::uint16_t>(q[2 * std::countr_zero(passed)] |
                                                          q[2 * std::countr_zero(passed) + 1] << 8));
        }
        const __m512i idx = _mm512_srli_epi16(_mm512_mullo_epi16(v, multiplier), 10);
        __mmask32 matched = _mm512_cmpeq_epi16_mask(v, _mm512_permutex2var_epi16(keysLo, idx, keysHi));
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
        return set == TKernelSet::Avx512 && HaveAvx512() ? MapAvx512 : MapPortable;
    }();
    return kernel;
}
