// Loading and saving a 24-bit 8000 x 6000 picture against reading the same
// file into a buffer and writing it out again with plain stream calls,
// measured in the same iterations. x_raw = ours / raw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 8000, kHeight = 6000;

fs::path Folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "tw_bmp_bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The bottom-up test picture (written once), or its top-down twin.
std::string Picture(bool topDown) {
    const fs::path p = Folder() / (topDown ? "topdown.bmp" : "picture.bmp");
    if (!fs::exists(p)) {
        TBitmap b(kWidth, kHeight, TPixelFormat::pf24bit);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kWidth * 3; x += 4) {
                const std::uint32_t r = rng();
                std::memcpy(row + x, &r, std::min(4, kWidth * 3 - x));
            }
        }
        std::vector<std::uint8_t> bytes = b.SaveToMemory();
        if (topDown) {
            // Same rows, stored top row first, with a negative height.
            const std::size_t off = bytes[10] | (bytes[11] << 8);
            const std::size_t stride = b.Stride();
            std::vector<std::uint8_t> flipped(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(off));
            const std::int32_t h = -kHeight;
            std::memcpy(flipped.data() + 22, &h, 4);
            for (int y = 0; y < kHeight; ++y)
                flipped.insert(flipped.end(), b.ConstScanLine(y), b.ConstScanLine(y) + stride);
            bytes.swap(flipped);
        }
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return p.string();
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<char> RawRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<char> buf(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    return buf;
}

void RawWrite(const std::string& path, const std::vector<char>& buf) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

// Reads into a buffer that was used before, so its pages are already
// mapped: the file cost alone.
void RawReadInto(const std::string& path, std::vector<char>& buf) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    buf.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
}

void Report(benchmark::State& state, double ours, double raw, double rawWarm = 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["x_raw"] = ours / raw;
    state.counters["ours_ms"] = ours * 1e3 / n;
    state.counters["raw_ms"] = raw * 1e3 / n;
    if (rawWarm > 0) {
        state.counters["x_raw_warm"] = ours / rawWarm;
        state.counters["raw_warm_ms"] = rawWarm * 1e3 / n;
    }
}

// Load + save against raw read + write: into a fresh buffer (x_raw), as a
// program reading a file would, and into a reused one (x_raw_warm).
// `durable`: the save flushes to disk before its rename, as SaveToFile
// always does.
void LoadSave(benchmark::State& state, bool durable) {
    const std::string in = Picture(false);
    const std::string out = (Folder() / "out.bmp").string(), rawOut = (Folder() / "raw.bmp").string();
    std::vector<char> warm;
    RawReadInto(in, warm);
    double ours = 0, raw = 0, rawWarm = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            TBitmap b;
            b.LoadFromFile(in);
            SaveBitmapFile(b, out, durable);
        }
        auto t1 = Clock::now();
        RawWrite(rawOut, RawRead(in));
        auto t2 = Clock::now();
        RawReadInto(in, warm);
        RawWrite(rawOut, warm);
        auto t3 = Clock::now();
        ours += Seconds(t0, t1);
        raw += Seconds(t1, t2);
        rawWarm += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    Report(state, ours, raw, rawWarm);
}

void BM_LoadSave24(benchmark::State& state) { LoadSave(state, true); }
void BM_LoadSave24_NoSync(benchmark::State& state) { LoadSave(state, false); }

// Load alone against a raw read: bottom-up rows read straight into place,
// read and then flipped, and a top-down file.
void Load(benchmark::State& state, bool topDown, TBottomUpRead mode) {
    const std::string in = Picture(topDown);
    SetBottomUpRead(mode);
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            TBitmap b;
            b.LoadFromFile(in);
            benchmark::DoNotOptimize(b.ConstScanLine(0));
        }
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(RawRead(in).data());
        auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        raw += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    SetBottomUpRead(TBottomUpRead::Scatter);
    Report(state, ours, raw);
}

void BM_Load24_BottomUp_Scatter(benchmark::State& s) { Load(s, false, TBottomUpRead::Scatter); }
void BM_Load24_BottomUp_ReadThenFlip(benchmark::State& s) { Load(s, false, TBottomUpRead::ReadThenFlip); }
void BM_Load24_TopDown(benchmark::State& s) { Load(s, true, TBottomUpRead::Scatter); }

// Save alone, with and without the flush, against a raw write.
void Save(benchmark::State& state, bool durable) {
    TBitmap b;
    b.LoadFromFile(Picture(false));
    const std::vector<char> buf = RawRead(Picture(false));
    const std::string out = (Folder() / "out.bmp").string(), rawOut = (Folder() / "raw.bmp").string();
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        SaveBitmapFile(b, out, durable);
        auto t1 = Clock::now();
        RawWrite(rawOut, buf);
        auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        raw += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    Report(state, ours, raw);
}

void BM_Save24(benchmark::State& s) { Save(s, true); }
void BM_Save24_NoSync(benchmark::State& s) { Save(s, false); }

}  // namespace

BENCHMARK(BM_LoadSave24)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadSave24_NoSync)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load24_BottomUp_Scatter)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load24_BottomUp_ReadThenFlip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load24_TopDown)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Save24)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Save24_NoSync)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
