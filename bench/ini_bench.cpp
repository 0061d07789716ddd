// The INI reader and writer on hostile palette files: the rate (bytes per
// second) stays flat from 1 MB to 64 MB when the work is linear in the file
// size. Shapes: one huge line, millions of blank lines, a file of CRs only,
// and a section of millions of keys none of which is asked for.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace {

std::string Shape(int shape, std::size_t size) {
    switch (shape) {
        case 0: return "[Color]\r\n1=" + std::string(size, '7');
        case 1: return std::string(size, '\n');
        case 2: return std::string(size, '\r');
        default: {
            std::string s = "[Color]\n";
            for (std::size_t i = 0; s.size() < size; ++i) s += "k" + std::to_string(i) + "=1\n";
            return s;
        }
    }
}

const std::vector<std::string>& PaletteKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int n = 1; n <= 60; ++n) k.push_back(std::to_string(n));
        return k;
    }();
    return keys;
}

void BM_ReadSixtyKeys(benchmark::State& state) {
    std::string content = Shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(ReadIniValues(content, "Color", PaletteKeys(), ""));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void BM_WriteSixtyKeys(benchmark::State& state) {
    std::string content = Shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    TIniFile ini("unused");
    for (const auto& k : PaletteKeys()) ini.WriteString("Color", k, "255");
    for (auto _ : state) benchmark::DoNotOptimize(ini.ApplyWrites(content));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int shape = 0; shape < 4; ++shape)
        for (int mb : {1, 8, 64}) b->Args({shape, mb});
    b->ArgNames({"shape", "MB"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ReadSixtyKeys)->Apply(Sizes);
BENCHMARK(BM_WriteSixtyKeys)->Apply(Sizes);
BENCHMARK_MAIN();
