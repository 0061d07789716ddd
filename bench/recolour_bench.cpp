// One recolouring pass against a memcpy of the same buffer, measured in the
// same run: ReplaceColor as the window runs it, then each kernel set this
// machine has, counting and not counting. Counters: "x_memcpy" (pass time /
// memcpy time; goal <= 0.5 with AVX-512) and "x_uncounted" (pass time / the
// same pass without counting the matches; goal <= 1.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/colour_map.h"
#include "core/recolour.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr TColor kA = PackColor(2, 0, 0), kB = PackColor(230, 52, 52);

// About 30% of the pixels, scattered, have colour kA.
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
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times `pass`, and `peer` when given (in alternating order, so neither
// always finds the picture just touched by the other), against a memcpy.
template <typename Pass, typename Peer>
void Measure(benchmark::State& state, TPixelBuffer& b, Pass pass, Peer peer, bool withPeer) {
    std::vector<std::uint8_t> copy(b.Bytes().size());
    double passSeconds = 0, peerSeconds = 0, copySeconds = 0;
    bool forward = true, peerFirst = true;
    // Each pass turns A into B or B into A, so every pass finds about 30% of
    // the pixels.
    auto run = [&](auto& f, double& total) {
        auto t0 = Clock::now();
        forward ? f(b, kA, kB) : f(b, kB, kA);
        total += Seconds(t0, Clock::now());
        forward = !forward;
    };
    for (auto _ : state) {
        double p = 0;
        if (withPeer && peerFirst) run(peer, peerSeconds);
        run(pass, p);
        if (withPeer && !peerFirst) run(peer, peerSeconds);
        peerFirst = !peerFirst;
        passSeconds += p;
        auto t1 = Clock::now();
        std::memcpy(copy.data(), b.Bytes().data(), copy.size());
        benchmark::ClobberMemory();
        copySeconds += Seconds(t1, Clock::now());
        state.SetIterationTime(p);
    }
    state.counters["x_memcpy"] = passSeconds / copySeconds;
    if (withPeer) state.counters["x_uncounted"] = passSeconds / peerSeconds;
    state.counters["ns_per_pixel"] = passSeconds * 1e9 / (static_cast<double>(state.iterations()) * kWidth * kHeight);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.Bytes().size()));
}

void NoPeer(TPixelBuffer&, TColor, TColor) {}

void BM_ReplaceColor(benchmark::State& state, int bpp) {
    auto b = MakePicture(bpp == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit, bpp);
    Measure(state, b, [](TPixelBuffer& pic, TColor f, TColor r) { benchmark::DoNotOptimize(ReplaceColor(pic, f, r)); },
            NoPeer, false);
}

// A pass with one kernel set's kernel, counting or not.
void RunKernel(TPixelBuffer& b, TColor find, TColor replacement, colour_map_detail::TRowKernel kernel) {
    const TColourMap map = TColourMap::OnePass({find, replacement});
    TMapCounts counts;
    for (int y = 0; y < b.Height(); ++y) kernel(map.Table(), b.ScanLine(y), b.Width(), counts);
    benchmark::DoNotOptimize(counts);
}

void BM_Pass(benchmark::State& state, int bpp, colour_map_detail::TKernelSet set) {
    using colour_map_detail::KernelOf;
    auto b = MakePicture(bpp == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit, bpp);
    Measure(
        state, b, [&](TPixelBuffer& pic, TColor f, TColor r) { RunKernel(pic, f, r, KernelOf(set, bpp)); },
        [&](TPixelBuffer& pic, TColor f, TColor r) { RunKernel(pic, f, r, KernelOf(set, bpp, false)); }, true);
}

void Register() {
    using colour_map_detail::TKernelSet;
    for (int bpp : {3, 4})
        benchmark::RegisterBenchmark(("ReplaceColor" + std::to_string(bpp * 8)).c_str(), BM_ReplaceColor, bpp)
            ->UseManualTime()->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        TKernelSet set;
    } sets[] = {{"portable", TKernelSet::Portable}, {"avx2", TKernelSet::Avx2}, {"avx512", TKernelSet::Avx512}};
    for (const auto& s : sets) {
        if (!colour_map_detail::Have(s.set)) continue;
        for (int bpp : {3, 4})
            benchmark::RegisterBenchmark(("Pass" + std::to_string(bpp * 8) + "/" + s.name).c_str(), BM_Pass, bpp, s.set)
                ->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
