#include "batch/near_filter.h"

#include <bit>
#include <immintrin.h>

#include "core/colour_map.h"

namespace near_filter_detail {

namespace {

bool Inside(const TColourBoxes& b, const std::uint8_t* p) {
    for (int k = 0; k < b.count; ++k) {
        bool in = true;
        for (int j = 0; j < b.pixelBytes && in; ++j) in = p[j] >= b.lo[k][j] && p[j] <= b.hi[k][j];
        if (in) return true;
    }
    return false;
}

// Lists the pixels from `from` on at `out`; returns the end of the list.
std::uint32_t* InsideFrom(const TColourBoxes& b, const std::uint8_t* row, std::int64_t from, std::int64_t width,
                          std::uint32_t* out) {
    for (std::int64_t x = from; x < width; ++x)
        if (Inside(b, row + x * b.pixelBytes)) *out++ = static_cast<std::uint32_t>(x);
    return out;
}

// A box's bounds repeated over `bytes` bytes of pixels, from a pixel's start.
void Pattern(const TColourBoxes& b, int box, int bytes, std::uint8_t* lo, std::uint8_t* hi) {
    for (int i = 0; i < bytes; ++i) {
        lo[i] = b.lo[box][i % b.pixelBytes];
        hi[i] = b.hi[box][i % b.pixelBytes];
    }
}

// Bit i*n of the result is set when bits i*n .. i*n+n-1 of m all are.
constexpr std::uint64_t AllOf(std::uint64_t m, int n) {
    std::uint64_t all = m;
    for (int s = 1; s < n; ++s) all &= m >> s;
    return all;
}

}  // namespace

std::size_t InsidePortable(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, std::uint32_t* inside) {
    return static_cast<std::size_t>(InsideFrom(b, row, 0, width, inside) - inside);
}

// Ten 3-byte or eight 4-byte pixels a step (30 or 32 bytes of a 32-byte
// load): per box, a byte is inside when neither saturating difference with
// its bounds is positive; a pixel when all its bytes are.
__attribute__((target("avx2,bmi"))) std::size_t InsideAvx2(const TColourBoxes& b, const std::uint8_t* row,
                                                            std::int64_t width, std::uint32_t* inside) {
    const int n = b.pixelBytes;
    const int perStep = 32 / n;
    const std::uint64_t firsts = n == 3 ? 0x09249249ull : 0x11111111ull;  // each pixel's first byte
    __m256i lo[TColourBoxes::kMaxBoxes], hi[TColourBoxes::kMaxBoxes];
    for (int k = 0; k < b.count; ++k) {
        alignas(32) std::uint8_t l[32], h[32];
        Pattern(b, k, 32, l, h);
        lo[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l));
        hi[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
    }
    const __m256i zero = _mm256_setzero_si256();
    std::uint32_t* out = inside;
    std::int64_t x = 0;
    // A full 32-byte load reads at most the row's own bytes.
    for (; (x + perStep) * n + (32 - perStep * n) <= width * n; x += perStep) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * n));
        std::uint64_t any = 0;
        for (int k = 0; k < b.count; ++k) {
            const __m256i out = _mm256_or_si256(_mm256_subs_epu8(lo[k], v), _mm256_subs_epu8(v, hi[k]));
            const auto in = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(out, zero)));
            any |= AllOf(in, n);
        }
        for (any &= firsts; any; any &= any - 1)
            *out++ = static_cast<std::uint32_t>(x + std::countr_zero(any) / n);
    }
    return static_cast<std::size_t>(InsideFrom(b, row, x, width, out) - inside);
}

// Sixteen pixels a step as sixteen 32-bit words (3-byte pixels widened by
// one byte permutation, the fourth byte zero and bounded by 0..0): per box
// a word is inside when neither saturating difference with its bounds is
// positive, one test for all sixteen; the places inside are compressed into
// a register and stored at once (a full register: the list has room).
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt,bmi"))) std::size_t InsideAvx512(const TColourBoxes& b,
                                                                                          const std::uint8_t* row,
                                                                                          std::int64_t width,
                                                                                          std::uint32_t* inside) {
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
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    std::uint32_t* out = inside;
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
        const __m512i places = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(x)));
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(any, places));
        out += std::popcount(static_cast<unsigned>(any));
    }
    return static_cast<std::size_t>(InsideFrom(b, row, x, width, out) - inside);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return have;
}

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt") &&
                             __builtin_cpu_supports("bmi");
    return have;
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
