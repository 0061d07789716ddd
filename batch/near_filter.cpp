#include "batch/near_filter.h"

#include <bit>
#include <immintrin.h>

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

void InsideFrom(const TColourBoxes& b, const std::uint8_t* row, std::int64_t from, std::int64_t width,
                std::vector<std::uint32_t>& inside) {
    for (std::int64_t x = from; x < width; ++x)
        if (Inside(b, row + x * b.pixelBytes)) inside.push_back(static_cast<std::uint32_t>(x));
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

void InsidePortable(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width, std::vector<std::uint32_t>& inside) {
    InsideFrom(b, row, 0, width, inside);
}

// Ten 3-byte or eight 4-byte pixels a step (30 or 32 bytes of a 32-byte
// load): per box, a byte is inside when neither saturating difference with
// its bounds is positive; a pixel when all its bytes are.
__attribute__((target("avx2,bmi"))) void InsideAvx2(const TColourBoxes& b, const std::uint8_t* row, std::int64_t width,
                                                     std::vector<std::uint32_t>& inside) {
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
            inside.push_back(static_cast<std::uint32_t>(x + std::countr_zero(any) / n));
    }
    InsideFrom(b, row, x, width, inside);
}

// Sixteen pixels (48 or 64 bytes of a 64-byte load) a step, each box by two
// unsigned compares into one mask.
__attribute__((target("avx512f,avx512bw,bmi"))) void InsideAvx512(const TColourBoxes& b, const std::uint8_t* row,
                                                                   std::int64_t width, std::vector<std::uint32_t>& inside) {
    const int n = b.pixelBytes;
    const std::uint64_t firsts = n == 3 ? 0x0000249249249249ull : 0x1111111111111111ull;
    __m512i lo[TColourBoxes::kMaxBoxes], hi[TColourBoxes::kMaxBoxes];
    for (int k = 0; k < b.count; ++k) {
        alignas(64) std::uint8_t l[64], h[64];
        Pattern(b, k, 64, l, h);
        lo[k] = _mm512_load_si512(l);
        hi[k] = _mm512_load_si512(h);
    }
    std::int64_t x = 0;
    for (; (x + 16) * n + (64 - 16 * n) <= width * n; x += 16) {
        const __m512i v = _mm512_loadu_si512(row + x * n);
        std::uint64_t any = 0;
        for (int k = 0; k < b.count; ++k)
            any |= AllOf(_mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(v, lo[k]), v, hi[k]), n);
        for (any &= firsts; any; any &= any - 1)
            inside.push_back(static_cast<std::uint32_t>(x + std::countr_zero(any) / n));
    }
    InsideFrom(b, row, x, width, inside);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return have;
}

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("bmi");
    return have;
}

}  // namespace near_filter_detail

near_filter_detail::TBoxKernel ChosenBoxKernel() {
    using namespace near_filter_detail;
    static const TBoxKernel kernel = HaveAvx512() ? InsideAvx512 : HaveAvx2() ? InsideAvx2 : InsidePortable;
    return kernel;
}
