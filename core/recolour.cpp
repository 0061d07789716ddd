#include "core/recolour.h"

#include <cstring>
#include <immintrin.h>

#include "core/colour_table.h"
#include "core/errors.h"

TPixelBuffer::TPixelBuffer(TPixelFormat format, int width, int height, std::size_t stride)
    : format_(format), width_(width), height_(height), stride_(stride),
      data_(height > 0 ? stride * static_cast<std::size_t>(height) : 0) {}

namespace recolour_detail {

namespace {

// A colour value as the three bytes blue, green, red of a pixel in memory,
// read as a little-endian word: B | G << 8 | R << 16.
std::uint32_t MemoryWord(TColor c) {
    return static_cast<std::uint32_t>(BlueOf(c)) | static_cast<std::uint32_t>(GreenOf(c)) << 8 |
           static_cast<std::uint32_t>(RedOf(c)) << 16;
}

template <int kPixelBytes>
std::uint64_t RowScalar(std::uint8_t* p, int width, TColor find, TColor replacement) {
    const std::uint8_t fb = BlueOf(find), fg = GreenOf(find), fr = RedOf(find);
    const std::uint8_t rb = BlueOf(replacement), rg = GreenOf(replacement), rr = RedOf(replacement);
    std::uint64_t matched = 0;
    for (int x = 0; x < width; ++x, p += kPixelBytes) {
        if (p[0] == fb && p[1] == fg && p[2] == fr) {
            p[0] = rb;
            p[1] = rg;
            p[2] = rr;
            ++matched;
        }
    }
    return matched;
}

}  // namespace

std::uint64_t Row24Scalar(std::uint8_t* p, int width, TColor find, TColor replacement) {
    return RowScalar<3>(p, width, find, replacement);
}

std::uint64_t Row32Scalar(std::uint8_t* p, int width, TColor find, TColor replacement) {
    return RowScalar<4>(p, width, find, replacement);
}

// Thirty-two 24-bit pixels (96 bytes) a step. The step is two independent
// halves of 48 bytes, one in each 128-bit lane: lane 0 takes bytes 0..47 and
// lane 1 bytes 48..95, in three loads of 16 bytes per lane that overlap
// neither each other nor any earlier store. In each lane the bytes are
// regrouped into four groups of four pixels, widened to 32-bit words for the
// compare; the four match masks are narrowed back to the 3-byte layout and
// regrouped to line up with the three loads for the blend. The scalar loop
// finishes the row, so no byte after the last pixel is read or written.
__attribute__((target("avx2"))) inline __m256i Load2(const std::uint8_t* lo, const std::uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

__attribute__((target("avx2"))) inline void Store2(std::uint8_t* lo, std::uint8_t* hi, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

// Four 3-byte pixels in bytes 0..11 of each lane of `group` -> a byte mask
// over the same bytes, all ones where the pixel equals the find colour; each
// match also adds one to its 32-bit lane of `tally`.
__attribute__((target("avx2"))) inline __m256i Match4(__m256i group, __m256i widen, __m256i narrow, __m256i findv,
                                                        __m256i& tally) {
    const __m256i eq = _mm256_cmpeq_epi32(_mm256_shuffle_epi8(group, widen), findv);
    tally = _mm256_sub_epi32(tally, eq);
    return _mm256_shuffle_epi8(eq, narrow);
}

// The sum of the eight lanes of a tally.
__attribute__((target("avx2"))) inline std::uint64_t TallySum(__m256i tally) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), tally);
    std::uint64_t sum = 0;
    for (std::uint32_t n : lanes) sum += n;
    return sum;
}

__attribute__((target("avx2"))) std::uint64_t Row24Avx2(std::uint8_t* p, int width, TColor find,
                                                 TColor replacement) {
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,  //
                                            0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256i findv = _mm256_set1_epi32(static_cast<int>(MemoryWord(find)));
    // The replacement bytes as they fall in each of the three loads of a
    // lane: 48 bytes hold the 3-byte pattern sixteen times, so load k starts
    // at phase 16k mod 3, the same in both lanes.
    alignas(16) std::uint8_t pattern[48];
    const std::uint8_t rb = BlueOf(replacement), rg = GreenOf(replacement), rr = RedOf(replacement);
    for (int i = 0; i < 48; i += 3) pattern[i] = rb, pattern[i + 1] = rg, pattern[i + 2] = rr;
    const __m256i repl0 = Load2(pattern, pattern);
    const __m256i repl1 = Load2(pattern + 16, pattern + 16);
    const __m256i repl2 = Load2(pattern + 32, pattern + 32);

    // A lane counts at most one pixel in eight: no overflow below 2^34 pixels.
    __m256i tally = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
        __m256i v0 = Load2(q, q + 48), v1 = Load2(q + 16, q + 64), v2 = Load2(q + 32, q + 80);
        __m256i m0 = Match4(v0, widen, narrow, findv, tally);                             // bytes 0..11
        __m256i m1 = Match4(_mm256_alignr_epi8(v1, v0, 12), widen, narrow, findv, tally);  // bytes 12..23
        __m256i m2 = Match4(_mm256_alignr_epi8(v2, v1, 8), widen, narrow, findv, tally);   // bytes 24..35
        __m256i m3 = Match4(_mm256_srli_si256(v2, 4), widen, narrow, findv, tally);        // bytes 36..47
        __m256i k0 = _mm256_or_si256(m0, _mm256_slli_si256(m1, 12));
        __m256i k1 = _mm256_or_si256(_mm256_srli_si256(m1, 4), _mm256_slli_si256(m2, 8));
        __m256i k2 = _mm256_or_si256(_mm256_srli_si256(m2, 8), _mm256_slli_si256(m3, 4));
        Store2(q, q + 48, _mm256_blendv_epi8(v0, repl0, k0));
        Store2(q + 16, q + 64, _mm256_blendv_epi8(v1, repl1, k1));
        Store2(q + 32, q + 80, _mm256_blendv_epi8(v2, repl2, k2));
    }
    return TallySum(tally) + Row24Scalar(p + static_cast<std::size_t>(x) * 3, width - x, find, replacement);
}

// Eight 32-bit pixels a step; the fourth byte is masked out of the compare
// and never selected by the blend.
__attribute__((target("avx2"))) std::uint64_t Row32Avx2(std::uint8_t* p, int width, TColor find,
                                                         TColor replacement) {
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i findv = _mm256_set1_epi32(static_cast<int>(MemoryWord(find)));
    const __m256i repl = _mm256_set1_epi32(static_cast<int>(MemoryWord(replacement)));
    __m256i tally = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* q = reinterpret_cast<__m256i*>(p + static_cast<std::size_t>(x) * 4);
        __m256i v = _mm256_loadu_si256(q);
        __m256i eq = _mm256_cmpeq_epi32(_mm256_and_si256(v, colourBytes), findv);
        tally = _mm256_sub_epi32(tally, eq);
        _mm256_storeu_si256(q, _mm256_blendv_epi8(v, repl, _mm256_and_si256(eq, colourBytes)));
    }
    return TallySum(tally) + Row32Scalar(p + static_cast<std::size_t>(x) * 4, width - x, find, replacement);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace recolour_detail

std::uint64_t ReplaceColor(TPixelRows& bitmap, TColor find, TColor replacement) {
    using namespace recolour_detail;
    using Kernel = std::uint64_t (*)(std::uint8_t*, int, TColor, TColor);
    Kernel kernel;
    switch (bitmap.PixelFormat()) {
        case TPixelFormat::pf24bit: kernel = HaveAvx2() ? Row24Avx2 : Row24Scalar; break;
        case TPixelFormat::pf32bit: kernel = HaveAvx2() ? Row32Avx2 : Row32Scalar; break;
        default: throw Exception("Bitmap must be 24-bit or 32-bit format!");
    }
    std::uint64_t matched = 0;
    const int height = bitmap.Height();
    const int width = bitmap.Width();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        if (width > 0) matched += kernel(row, width, find, replacement);
    }
    return matched;
}

namespace {

void RunPairs(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step, bool restore,
              TPassCounts* counts) {
    if (counts) *counts = TPassCounts{};
    for (int row = 1; row <= TColorTable::kRows; ++row) {
        const TColor source = table.SourceColor(row);
        const TColor target = table.TargetColor(row);
        const TColor find = (restore ? target : source) & 0xFFFFFF;
        const TColor replacement = (restore ? source : target) & 0xFFFFFF;
        const std::uint64_t matched = ReplaceColor(bitmap(), find, replacement);
        if (counts) {
            counts->row[row - 1] = {find, replacement, matched, find == replacement ? 0 : matched};
            counts->done = row;
        }
        if (step) step(row);
    }
}

}  // namespace

void ChangePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                   TPassCounts* counts) {
    RunPairs(table, bitmap, step, false, counts);
}

void RestorePalette(const TColorTable& table, const TCurrentBitmap& bitmap, const TPairStep& step,
                    TPassCounts* counts) {
    RunPairs(table, bitmap, step, true, counts);
}
