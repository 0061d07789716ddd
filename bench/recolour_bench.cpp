// One recolouring pass against a memcpy of the same buffer, measured in the
// same run. The counter "x_memcpy" is pass time / memcpy time (goal <= 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "core/recolour.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr TColor kA = PackColor(2, 0, 0), kB = PackColor(230, 52, 52);

TPixelBuffer MakePicture(TPixelFormat format, int bpp) {
    std::size_t stride = (static_cast<std::size_t>(kWidth) * bpp + 3) & ~std::size_t{3};
    TPixelBuffer b(format, kWidth, kHeight, stride);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * bpp;
            TColor c = (rng() % 10 < 3) ? kA : PackColor(rng() % 256, rng() % 256, rng() % 256);
            p[0] = BlueOf(c), p[1] = GreenOf(c), p[2] = RedOf(c);
        }
    }
    return b;
}

using Clock = std::chrono::steady_clock;

template <typename Pass>
void Measure(benchmark::State& state, TPixelBuffer& b, Pass pass) {
    std::vector<std::uint8_t> copy(b.Bytes().size());
    double passSeconds = 0, copySeconds = 0;
    bool forward = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Alternate A->B and B->A so every pass finds about 30% of the pixels.
        forward ? pass(b, kA, kB) : pass(b, kB, kA);
        forward = !forward;
        auto t1 = Clock::now();
        std::memcpy(copy.data(), b.Bytes().data(), copy.size());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        double p = std::chrono::duration<double>(t1 - t0).count();
        passSeconds += p;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(p);
    }
    state.counters["x_memcpy"] = passSeconds / copySeconds;
    state.counters["ns_per_pixel"] = passSeconds * 1e9 / (static_cast<double>(state.iterations()) * kWidth * kHeight);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.Bytes().size()));
}

void RunKernel(TPixelBuffer& b, TColor find, TColor repl, std::uint64_t (*kernel)(std::uint8_t*, int, TColor, TColor)) {
    for (int y = 0; y < b.Height(); ++y) kernel(b.ScanLine(y), b.Width(), find, repl);
}

void BM_ReplaceColor24(benchmark::State& state) {
    auto b = MakePicture(TPixelFormat::pf24bit, 3);
    Measure(state, b, [](TPixelBuffer& pic, TColor f, TColor r) { ReplaceColor(pic, f, r); });
}

void BM_ReplaceColor32(benchmark::State& state) {
    auto b = MakePicture(TPixelFormat::pf32bit, 4);
    Measure(state, b, [](TPixelBuffer& pic, TColor f, TColor r) { ReplaceColor(pic, f, r); });
}

void BM_PortableLoop24(benchmark::State& state) {
    auto b = MakePicture(TPixelFormat::pf24bit, 3);
    Measure(state, b, [](TPixelBuffer& pic, TColor f, TColor r) {
        RunKernel(pic, f, r, recolour_detail::Row24Scalar);
    });
}

void BM_PortableLoop32(benchmark::State& state) {
    auto b = MakePicture(TPixelFormat::pf32bit, 4);
    Measure(state, b, [](TPixelBuffer& pic, TColor f, TColor r) {
        RunKernel(pic, f, r, recolour_detail::Row32Scalar);
    });
}

}  // namespace

BENCHMARK(BM_ReplaceColor24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceColor32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortableLoop24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortableLoop32)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
