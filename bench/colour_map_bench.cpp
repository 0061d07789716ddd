// The ten change passes folded into one sweep against the ten ReplaceColor
// passes and a memcpy of the same buffer, measured in the same run, for each
// kernel this machine has. Counters: "x_memcpy" (sweep / memcpy) and
// "x_ten_passes" (sweep / ten passes; goal well below 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/colour_map.h"
#include "core/colour_table.h"
#include "core/recolour.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

TColor Source(int row) { return PackColor(17 * row, 255 - 9 * row, 3 * row + 1); }
TColor Target(int row) { return PackColor(255 - 5 * row, 11 * row, 64 + row); }

// About 30% of the pixels, in runs, have one of the ten source colours.
TPixelBuffer MakePicture(TPixelFormat format, int bpp) {
    const std::size_t stride = (static_cast<std::size_t>(kWidth) * bpp + 3) & ~std::size_t{3};
    TPixelBuffer b(format, kWidth, kHeight, stride);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < kWidth;) {
            const int run = 8 + static_cast<int>(rng() % 120);
            const bool keyed = rng() % 10 < 3;
            const TColor c = Source(1 + static_cast<int>(rng() % 10));
            for (int end = std::min(kWidth, x + run); x < end; ++x, p += bpp) {
                const TColor v = keyed ? c : PackColor(x % 256, y % 256, 128 + (x + y) % 128);
                p[0] = static_cast<std::uint8_t>(BlueOf(v));
                p[1] = static_cast<std::uint8_t>(GreenOf(v));
                p[2] = static_cast<std::uint8_t>(RedOf(v));
            }
        }
    }
    return b;
}

// Rows past `changing` keep their colour.
TColorTable Table(int changing) {
    TColorTable t;
    for (int r = 1; r <= TColorTable::kRows; ++r)
        t.SetSourceColor(r, Source(r)), t.SetTargetColor(r, r <= changing ? Target(r) : Source(r));
    return t;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Measure(benchmark::State& state, TPixelFormat format, int bpp, colour_map_detail::TRowKernel row24,
             colour_map_detail::TRowKernel row32, int changing) {
    const TColorTable table = Table(changing);
    const TColourMap change = TColourMap::Sequential(ReadPasses(table, TSequence::Change));
    const TColourMap restore = TColourMap::Sequential(ReadPasses(table, TSequence::Restore));
    const TPixelBuffer original = MakePicture(format, bpp);
    TPixelBuffer b = original, passes = original;
    std::vector<std::uint8_t> copy(b.Bytes().size());
    const auto kernel = bpp == 3 ? row24 : row32;
    double sweep = 0, ten = 0, memcpySeconds = 0;
    bool forward = true;
    for (auto _ : state) {
        // Change, then restore: every sweep finds the same 30%.
        const TColourMap& map = forward ? change : restore;
        auto t0 = Clock::now();
        TMapCounts counts;
        for (int y = 0; y < kHeight; ++y) kernel(map.Table(), b.ScanLine(y), kWidth, counts);
        auto t1 = Clock::now();
        if (forward)
            ChangePalette(table, [&]() -> TPixelRows& { return passes; }, nullptr);
        else
            RestorePalette(table, [&]() -> TPixelRows& { return passes; }, nullptr);
        auto t2 = Clock::now();
        std::memcpy(copy.data(), b.Bytes().data(), copy.size());
        benchmark::ClobberMemory();
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(counts);
        forward = !forward;
        sweep += Seconds(t0, t1), ten += Seconds(t1, t2), memcpySeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (b.Bytes() != passes.Bytes()) state.SkipWithError("the sweep and the ten passes differ");
    state.counters["x_memcpy"] = sweep / memcpySeconds;
    state.counters["x_ten_passes"] = sweep / ten;
    state.counters["ns_per_pixel"] = sweep * 1e9 / (static_cast<double>(state.iterations()) * kWidth * kHeight);
}

void BM_Sweep24(benchmark::State& s, colour_map_detail::TRowKernel k, int changing) {
    Measure(s, TPixelFormat::pf24bit, 3, k, k, changing);
}
void BM_Sweep32(benchmark::State& s, colour_map_detail::TRowKernel k, int changing) {
    Measure(s, TPixelFormat::pf32bit, 4, k, k, changing);
}

void Register() {
    using namespace colour_map_detail;
    // Each set counting pixels (a report), tallying rows (a search for near
    // misses without a report) and tallying changes (a quiet run).
    struct {
        const char* name;
        TRowKernel row24, row32;
        bool available;
    } kernels[] = {{"portable", Row24Scalar, Row32Scalar, true},
                   {"avx2", Row24Avx2, Row32Avx2, HaveAvx2()},
                   {"avx512", Row24Avx512, Row32Avx512, HaveAvx512()},
                   {"portable_rows", Row24ScalarRows, Row32ScalarRows, true},
                   {"avx2_rows", Row24Avx2Rows, Row32Avx2Rows, HaveAvx2()},
                   {"avx512_rows", Row24Avx512Rows, Row32Avx512Rows, HaveAvx512()},
                   {"portable_changes", Row24ScalarChanges, Row32ScalarChanges, true},
                   {"avx2_changes", Row24Avx2Changes, Row32Avx2Changes, HaveAvx2()},
                   {"avx512_changes", Row24Avx512Changes, Row32Avx512Changes, HaveAvx512()}};
    for (const auto& k : kernels) {
        if (!k.available) continue;
        // The tallies of changes also with one row that changes a colour
        // (the nine others keep theirs): a palette of one row.
        const bool changes = std::string(k.name).ends_with("_changes");
        for (int changing : {TColorTable::kRows, 1}) {
            if (changing == 1 && !changes) continue;
            const std::string suffix = changing == 1 ? "/one_row" : "";
            benchmark::RegisterBenchmark((std::string("Sweep24/") + k.name + suffix).c_str(), BM_Sweep24, k.row24, changing)
                ->UseManualTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("Sweep32/") + k.name + suffix).c_str(), BM_Sweep32, k.row32, changing)
                ->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
