#include "batch/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "batch/report.h"
#include "batch/stream_picture.h"
#include "core/colour_map.h"
#include "core/errors.h"
#include "palette/palette_file.h"
#include "platform/bitmap.h"

namespace fs = std::filesystem;

namespace {

// Everything written to standard error goes through here, so report lines
// and the progress bar (on a terminal only) never mix.
class TConsole {
public:
    TConsole(std::size_t total, bool bar) : total_(total), bar_(bar), start_(Clock::now()) {}

    void Print(const std::string& text) {
        std::lock_guard lock(mutex_);
        Erase();
        std::fputs(text.c_str(), stderr);
        Draw();
    }
    void PictureDone() {
        std::lock_guard lock(mutex_);
        ++done_;
        Erase();
        Draw();
    }
    void Finish() {
        std::lock_guard lock(mutex_);
        Erase();
        bar_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Erase() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    // Only once the run has taken a while: short runs stay quiet.
    void Draw() {
        if (!bar_ || done_ >= total_ || Clock::now() - start_ < std::chrono::milliseconds(300)) return;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(done_ * kWidth / total_);
        std::fprintf(stderr, "[%s%s] %zu/%zu pictures", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), done_, total_);
        std::fflush(stderr);
        shown_ = true;
    }

    std::mutex mutex_;
    std::size_t total_, done_ = 0;
    bool bar_, shown_ = false;
    Clock::time_point start_;
};

// A file's identity: the same file under two names (links, "./a" and "a")
// has one identity. A name that does not exist yet is identified by its
// normalised absolute path.
std::string IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    return "name " + fs::absolute(path, ec).lexically_normal().string();
}

std::string OutputPath(const TBatchOptions& o, const std::string& input) {
    const fs::path in(input);
    switch (o.output) {
        case TOutputMode::Directory: return (fs::path(o.outputDir) / in.filename()).string();
        case TOutputMode::Suffix:
            return (in.parent_path() / (in.stem().string() + o.suffix + in.extension().string())).string();
        default: return input;
    }
}

// Refuses a run whose results would overwrite a picture or each other.
// Returns the message, empty when the plan is sound.
std::string CheckPlan(const TBatchOptions& o, const std::vector<TPictureResult>& plan) {
    if (o.output == TOutputMode::Directory) {
        struct stat st {};
        if (::stat(o.outputDir.c_str(), &st) != 0) return "output folder " + o.outputDir + " does not exist";
        if (!S_ISDIR(st.st_mode)) return "output folder " + o.outputDir + " is not a folder";
    }
    std::map<std::string, std::string> inputs, outputs;
    for (const auto& p : plan) {
        auto [it, fresh] = inputs.emplace(IdentityOf(p.input), p.input);
        if (!fresh) return "picture " + p.input + " is given twice (also as " + it->second + ")";
    }
    for (const auto& p : plan) {
        if (fs::path(p.input).filename().empty()) continue;  // no file name: fails when read
        const std::string id = IdentityOf(p.output);
        auto [it, fresh] = outputs.emplace(id, p.input);
        if (!fresh) return "pictures " + it->second + " and " + p.input + " would both be written to " + p.output;
        if (o.output != TOutputMode::InPlace) {
            auto in = inputs.find(id);
            if (in != inputs.end())
                return "the result of " + p.input + " would overwrite the picture " + in->second +
                       "; use -i/--in-place to replace pictures";
        }
    }
    return "";
}

// Applies the map to all rows, split into `threads` bands.
TMapCounts MapRows(const TColourMap& map, int pixelBytes, const std::vector<std::uint8_t*>& rows, int width,
                   int threads) {
    const std::int64_t height = static_cast<std::int64_t>(rows.size());
    threads = static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(height / 16, 1)));
    std::vector<TMapCounts> counts(static_cast<std::size_t>(threads));
    auto band = [&](int t) {
        const std::int64_t first = height * t / threads, end = height * (t + 1) / threads;
        for (std::int64_t y = first; y < end; ++y)
            ApplyColourMapRow(map, pixelBytes, rows[static_cast<std::size_t>(y)], width, counts[t]);
    };
    {
        std::vector<std::jthread> helpers;
        for (int t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(band, t);
            } catch (const std::system_error&) {
                band(t);  // no thread to be had: do the band here
            }
        }
        band(0);
    }
    TMapCounts total;
    for (const auto& c : counts) total += c;
    return total;
}

void ProcessPicture(TPictureResult& r, const TColourMap& map, int bandThreads, bool durable) {
    try {
        // Plain 24- and 32-bit files stream through a small buffer; the
        // rest is read whole, recoloured (or refused) and written back.
        if (TStreamedPicture streamed; StreamPicture(r.input, r.output, map, durable, streamed)) {
            r.width = streamed.width;
            r.height = streamed.height;
            r.bits = streamed.bits;
            r.stats = map.RowStats(streamed.counts);
            r.pixelsChanged = map.PixelsChanged(streamed.counts);
            r.ok = true;
            return;
        }
        TBitmap bitmap;
        bitmap.LoadFromFile(r.input);
        r.width = bitmap.Width();
        r.height = bitmap.Height();
        r.bits = bitmap.BitsPerPixel();
        int pixelBytes = 0;
        try {
            pixelBytes = RecolourPixelBytes(bitmap.PixelFormat());
        } catch (const Exception& e) {
            throw Exception(r.input + ": " + e.what());
        }
        // Writable rows are asked for here, on one thread; the bands then
        // only touch their own rows.
        std::vector<std::uint8_t*> rows(static_cast<std::size_t>(std::max(r.height, 0)));
        for (int y = 0; y < r.height; ++y) rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
        const TMapCounts counts = MapRows(map, pixelBytes, rows, r.width, bandThreads);
        r.stats = map.RowStats(counts);
        r.pixelsChanged = map.PixelsChanged(counts);
        // A picture replaced in place is flushed to disk before the rename:
        // a power cut must not cost the original. A new file beside it can
        // be made again from its picture.
        if (durable)
            bitmap.SaveToFile(r.output);
        else
            SaveBitmapFile(bitmap, r.output, false);
        r.ok = true;
    } catch (const std::bad_alloc&) {
        r.error = r.input + ": not enough memory";
    } catch (const std::exception& e) {
        r.error = e.what();
    }
}

}  // namespace

int RunBatch(const TBatchOptions& o) {
    const std::string prefix = std::string(kBatchProgram) + ": ";
    TRunInfo run;
    run.palette = o.palette;
    run.restore = o.restore;
    run.simultaneous = o.simultaneous;
    try {
        TColorTable table;
        LoadPalette(o.palette, table);
        try {
            run.passes = ReadPasses(table, o.restore ? TSequence::Restore : TSequence::Change);
        } catch (const EConvertError& e) {
            throw Exception(o.palette + ": " + e.what());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.what());
        return 2;
    }
    run.remarks = TableRemarks(run.passes, !o.simultaneous);
    const TColourMap map = o.simultaneous ? TColourMap::Simultaneous(run.passes) : TColourMap::Sequential(run.passes);

    std::vector<TPictureResult> results(o.pictures.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].input = o.pictures[i];
        results[i].output = OutputPath(o, o.pictures[i]);
    }
    if (const std::string problem = CheckPlan(o, results); !problem.empty()) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), problem.c_str());
        return 2;
    }

    const bool text = o.report == TReportFormat::Text && !o.quiet;
    TConsole console(results.size(), !o.quiet && ::isatty(STDERR_FILENO));
    if (text) console.Print(TextTableWarnings(run));

    const int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), results.size()));
    const int bandThreads = std::max(1, jobs / workers);
    const bool durable = o.output == TOutputMode::InPlace;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < results.size();) {
            TPictureResult& r = results[i];
            ProcessPicture(r, map, bandThreads, durable);
            if (!r.ok)
                console.Print(prefix + r.error + "\n");
            else if (text)
                console.Print(TextPictureReport(run, r));
            console.PictureDone();
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int w = 1; w < workers; ++w) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer workers; the ones running take the rest
            }
        }
        work();
    }
    console.Finish();

    const auto failed = std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.ok; });
    if (o.report == TReportFormat::Json) std::fputs(JsonReport(run, results).c_str(), stdout);
    if (text && (results.size() > 1 || failed))
        std::fprintf(stderr, "%s%zu of %zu pictures recoloured, %zu failed\n", prefix.c_str(),
                     results.size() - static_cast<std::size_t>(failed), results.size(),
                     static_cast<std::size_t>(failed));
    return failed ? 1 : 0;
}
