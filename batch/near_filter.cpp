#include "batch/near_filter.h"

#include <algorithm>
#include <bit>
#include <immintrin.h>

#include "core/colour_map.h"

namespace near_filter_detail {

namespace {

std::uint32_t ColourOf(const TColourBoxes& b, const std::uint8_t* p) {
    std::uint32_t word = 0;
    for (int j = 0; j < b.pixelBytes; ++j) word |= std::uint32_t{p[j]} << (8 * j);
    return word & b.colourMask;
}

bool Inside(const TColourBoxes& b, const std::uint8_t* p) {
    for (int k = 0; k < b.count; ++k) {
        bool in = true;
        for (int j = 0; j < b.pixelBytes && in; ++j) in = p[j] >= b.lo[k][j] && p[j] <= b.hi[k][j];
        if (in) return std::find(b.hole, b.hole + b.holeCount, ColourOf(b, p)) == b.hole + b.holeCount;
    }
    return false;
}

// Adds n pixels of `colour` to the `count` runs at `runs`; returns the new
// count.
inline std::size_t AddRun(TColourRun* runs, std::size_t count, std::uint32_t colour, std::uint32_t n = 1) {
    if (count && runs[count - 1].colour == colour) {
        runs[count - 1].pixels += n;
        return count;
    }
    runs[count] = {colour, n};
    return count + 1;
}

// Lists the pixels from `from` on after the `count` runs at `runs`; returns
// the new count.
std::size_t InsideFrom(const TColourBoxes& b, const std::uint8_t* row, std::int64_t from, std::int64_t width,
                       TColourRun* runs, std::size_t count) {
    for (std::int64_t x = from; x < width; ++x)
        if (const std::uint8_t* p = row + x * b.pixelBytes; Inside(b, p)) count = AddRun(runs, count, ColourOf(b, p));
    return count;
}

}  // namespace

std::size_t InsidePortable(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, TColourRun* runs) {
    return InsideFrom(b, row, 0, width, runs, 0);
}

#define TW_AVX2 __attribute__((target("avx2,popcnt,bmi")))

// Eight pixel words, those of `any` inside a box: the holes left out, the
// rest added to the runs; returns the new count. A step whose pixels
// inside all have the last run's colour (the common case: pictures come in
// areas of one colour) adds to it at once.
TW_AVX2 inline std::size_t ListInside(const TColourBoxes& b, __m256i v, __m256i any, __m256i colourMask,
                                      TColourRun* runs, std::size_t count) {
    const __m256i colour = _mm256_and_si256(v, colourMask);
    for (int h = 0; h < b.holeCount; ++h)
        any = _mm256_andnot_si256(_mm256_cmpeq_epi32(colour, _mm256_set1_epi32(static_cast<int>(b.hole[h]))), any);
    auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(any)));
    if (!bits) return count;
    if (count) {
        const __m256i last = _mm256_set1_epi32(static_cast<int>(runs[count - 1].colour));
        const auto same = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(colour, last))));
        if ((bits & same) == bits) {
            runs[count - 1].pixels += static_cast<std::uint32_t>(std::popcount(bits));
            return count;
        }
    }
    alignas(32) std::uint32_t colours[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(colours), colour);
    for (; bits; bits &= bits - 1) count = AddRun(runs, count, colours[std::countr_zero(bits)]);
    return count;
}

// Pixels as 32-bit words, eight to a vector (3-byte pixels widened by one
// dword permutation and one byte shuffle, the fourth byte zero and bounded
// by 0..0): per box a word is inside when each byte's distance above the
// box's low bound (mod 256) is at most the box's range, that is when the
// saturated overshoot is zero. The smallest overshoot over the boxes is
// kept, so one compare tells which words are inside any box. Sixteen pixels
// a step, two vectors through each box, then eight, then the portable tail.
TW_AVX2 std::size_t InsideAvx2(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width,
                               TColourRun* runs) {
    const int n = b.pixelBytes;
    __m256i lo[TColourBoxes::kMaxBoxes], range[TColourBoxes::kMaxBoxes];
    int boxes = 0;
    for (int k = 0; k < b.count; ++k) {
        std::uint32_t l = 0, r = 0;
        bool empty = false;  // a bound above the other: no pixel is inside
        for (int j = 0; j < n; ++j) {
            l |= std::uint32_t{b.lo[k][j]} << (8 * j);
            r |= static_cast<std::uint32_t>(b.hi[k][j] - b.lo[k][j]) << (8 * j);
            empty = empty || b.hi[k][j] < b.lo[k][j];
        }
        if (empty) continue;
        lo[boxes] = _mm256_set1_epi32(static_cast<int>(l));
        range[boxes++] = _mm256_set1_epi32(static_cast<int>(r));
    }
    const __m256i colourMask = _mm256_set1_epi32(static_cast<int>(b.colourMask));
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);  // bytes 0..15 and 12..27
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i none = _mm256_set1_epi32(-1);
    auto words = [&](std::int64_t at) TW_AVX2 {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at * n));
        return n == 3 ? _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), widen) : v;
    };
    std::size_t count = 0;
    std::int64_t x = 0;
    // Full 32-byte loads read at most the row's own bytes.
    for (; (x + 8) * n + 32 <= width * n; x += 16) {
        const __m256i v0 = words(x), v1 = words(x + 8);
        __m256i least0 = none, least1 = none;
        for (int k = 0; k < boxes; ++k) {
            least0 = _mm256_min_epu32(least0, _mm256_subs_epu8(_mm256_sub_epi8(v0, lo[k]), range[k]));
            least1 = _mm256_min_epu32(least1, _mm256_subs_epu8(_mm256_sub_epi8(v1, lo[k]), range[k]));
        }
        const __m256i any0 = _mm256_cmpeq_epi32(least0, zero), any1 = _mm256_cmpeq_epi32(least1, zero);
        if (_mm256_testz_si256(_mm256_or_si256(any0, any1), _mm256_or_si256(any0, any1))) continue;
        count = ListInside(b, v0, any0, colourMask, runs, count);
        count = ListInside(b, v1, any1, colourMask, runs, count);
    }
    for (; x * n + 32 <= width * n; x += 8) {
        const __m256i v = words(x);
        __m256i least = none;
        for (int k = 0; k < boxes; ++k)
            least = _mm256_min_epu32(least, _mm256_subs_epu8(_mm256_sub_epi8(v, lo[k]), range[k]));
        count = ListInside(b, v, _mm256_cmpeq_epi32(least, zero), colourMask, runs, count);
    }
    return InsideFrom(b, row, x, width, runs, count);
}

#undef TW_AVX2

// Sixteen pixels a step as sixteen 32-bit words (3-byte pixels widened by
// one byte permutation, the fourth byte zero and bounded by 0..0): per box
// a word is inside when neither saturating difference with its bounds is
// positive, one test for all sixteen, and a hole by one compare. A step
// whose pixels inside all have the last run's colour adds to it at once.
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt,bmi"))) std::size_t InsideAvx512(const TColourBoxes& b,
                                                                                          const std::uint8_t* row,
                                                                                          std::int64_t width,
                                                                                          TColourRun* runs) {
    const int n = b.pixelBytes;
    __m512i lo[TColourBoxes::kMaxBoxes], hi[TColourBoxes::kMaxBoxes];
    for (int k = 0; k < b.count; ++k) {
        std::uint32_t l = 0, h = 0;
        for (int j = 0; j < n; ++j) l |= std::uint32_t{b.lo[k][j]} << (8 * j), h |= std::uint32_t{b.hi[k][j]} << (8 * j);
        lo[k] = _mm512_set1_epi32(static_cast<int>(l));
        hi[k] = _mm512_set1_epi32(static_cast<int>(h));
    }
    alignas(64) std::uint8_t widenIdx[64];
    for (int i = 0; i < 64; ++i) widenIdx[i] = static_cast<std::uint8_t>(i / 4 * 3 + (i % 4 == 3 ? 0 : i % 4));
    const __m512i widen = _mm512_load_si512(widenIdx);
    constexpr __mmask64 kColourBytes = 0x7777777777777777ull;
    const __m512i colourMask = _mm512_set1_epi32(static_cast<int>(b.colourMask));
    alignas(64) std::uint32_t colours[16];
    std::size_t count = 0;
    std::int64_t x = 0;
    for (; x * n + 64 <= width * n; x += 16) {
        __m512i v = _mm512_loadu_si512(row + x * n);
        if (n == 3) v = _mm512_maskz_permutexvar_epi8(kColourBytes, widen, v);
        __mmask16 any = 0;
        for (int k = 0; k < b.count; ++k) {
            const __m512i outside = _mm512_or_si512(_mm512_subs_epu8(lo[k], v), _mm512_subs_epu8(v, hi[k]));
            any = static_cast<__mmask16>(any | _mm512_testn_epi32_mask(outside, outside));
        }
        if (!any) continue;
        const __m512i colour = _mm512_and_si512(v, colourMask);
        for (int h = 0; h < b.holeCount && any; ++h)
            any = static_cast<__mmask16>(any & ~_mm512_cmpeq_epi32_mask(colour, _mm512_set1_epi32(static_cast<int>(b.hole[h]))));
        if (!any) continue;
        if (count &&
            _mm512_mask_cmpeq_epi32_mask(any, colour, _mm512_set1_epi32(static_cast<int>(runs[count - 1].colour))) == any) {
            runs[count - 1].pixels += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(any)));
            continue;
        }
        _mm512_store_si512(colours, colour);
        for (unsigned bits = any; bits; bits &= bits - 1) count = AddRun(runs, count, colours[std::countr_zero(bits)]);
    }
    return InsideFrom(b, row, x, width, runs, count);
}

}  // namespace near_filter_detail

near_filter_detail::TBoxKernel ChosenBoxKernel() {
    using namespace near_filter_detail;
    using colour_map_detail::TKernelSet;
    static const TBoxKernel kernel = [] {
        const TKernelSet set = colour_map_detail::ChosenSet();
        if (set == TKernelSet::Avx512 && HaveAvx512()) return InsideAvx512;
        return set != TKernelSet::Portable && HaveAvx2() ? InsideAvx2 : InsidePortable;
    }();
    return kernel;
}
