// The picture commands of the real window on a 10000 x 8000 24-bit picture,
// against peers measured in the same run:
//   open:    the window showing the picture (Button1Click plus the paint)
//            against TBitmap reading the file twice; the process's peak
//            resident memory against the pixel data of one picture;
//   reload:  resident memory before and after Button8Click, and after the
//            next change command's first pass;
//   change:  the share of Button2Click's time spent outside its ten passes,
//            nine pauses and ten repaints.
// The window and its peer each run in a fresh child process (peak memory is
// a high-water mark; fresh memory costs page faults alike), alternately; the
// window on Qt's offscreen platform. The median of the runs is reported.
//
// usage: picture_commands_bench [runs]   (other arguments are ignored)

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "images/image_commands.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/dialogs.h"
#include "ui/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 10000;
constexpr int kHeight = 8000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentRssKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A grey picture with stripes of the starting table's row 1 and row 10
// source colours, (2, 0, 0) and black, so the passes have pixels to change.
void MakePicture(const std::string& path) {
    TBitmap picture(kWidth, kHeight, TPixelFormat::pf24bit);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const int band = (x / 16 + y / 16) % 8;
            const std::uint8_t red = band == 0 ? 2 : band == 1 ? 0 : 120;
            const std::uint8_t other = band <= 1 ? 0 : 120;
            row[3 * x] = other;
            row[3 * x + 1] = other;
            row[3 * x + 2] = red;
        }
    }
    SaveBitmapFile(picture, path, false);
}

struct TChangeTimes {
    double total = 0, passes = 0, pauses = 0, repaints = 0;
    double OutsideShare() const { return (total - passes - pauses - repaints) / total; }
};

// Runs the change command with timing hooks: a pass lasts from its start to
// the first call of its pair step (the pause, or the repaint after row 10).
TChangeTimes TimeChange(TForm1& form) {
    TChangeTimes t;
    Clock::time_point passStart{};
    bool inPass = false;
    auto endPass = [&] {
        if (inPass)
            t.passes += Ms(Clock::now() - passStart);
        inPass = false;
    };
    TRecolourHooks hooks;
    hooks.passStarting = [&](int) {
        passStart = Clock::now();
        inPass = true;
    };
    hooks.pause = [&](int ms) {
        endPass();
        const auto start = Clock::now();
        Pause(ms);
        t.pauses += Ms(Clock::now() - start);
    };
    hooks.repaint = [&](QWidget& view) {
        endPass();
        const auto start = Clock::now();
        view.repaint();
        t.repaints += Ms(Clock::now() - start);
    };
    const TRecolourHooks saved = SetRecolourHooks(hooks);
    const auto start = Clock::now();
    form.Button2Click();
    t.total = Ms(Clock::now() - start);
    SetRecolourHooks(saved);
    return t;
}

struct TRun {
    double openMs = 0, twoReadsMs = 0;
    long baselineKiB = 0, openPeakKiB = 0;
    long beforeReloadKiB = 0, afterReloadKiB = 0, afterPassKiB = 0;
    TChangeTimes change, changeAfterReload;
};

// The peer: a process that only reads the file twice with TBitmap, holding
// both pictures, as the window does.
int ReadsChild(const std::string& path, const std::string& out) {
    const auto start = Clock::now();
    TBitmap first, second;
    first.LoadFromFile(path);
    second.LoadFromFile(path);
    const double ms = Ms(Clock::now() - start);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(&ms), sizeof ms);
    return first.Width() == kWidth && second.Width() == kWidth ? 0 : 1;
}

int WindowChild(const std::string& path, const std::string& out) {
    int argc = 1;
    char name[] = "picture_commands_bench";
    char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication application(argc, argv);
    SetFileDialogAnswerer([&](const TFileDialogRequest&) { return std::optional<std::string>(path); });

    TForm1 form;
    form.Timer1->stop();
    form.FormCreate();
    form.show();
    ProcessMessages();

    TRun r;
    r.baselineKiB = PeakRssKiB();
    auto start = Clock::now();
    form.Button1Click();
    ProcessMessages();  // the paint of what the views show
    r.openMs = Ms(Clock::now() - start);
    r.openPeakKiB = PeakRssKiB();
    if (form.Image2->Picture().Width() != kWidth)
        return 1;

    r.change = TimeChange(form);
    r.beforeReloadKiB = CurrentRssKiB();
    form.Button8Click();
    ProcessMessages();
    r.afterReloadKiB = CurrentRssKiB();
    r.changeAfterReload = TimeChange(form);
    r.afterPassKiB = CurrentRssKiB();

    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(&r), sizeof r);
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--window") == 0)
        return WindowChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--reads") == 0)
        return ReadsChild(argv[2], argv[3]);

    int runs = 3;
    if (argc > 1 && argv[1][0] != '-')
        runs = std::max(1, std::atoi(argv[1]));
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/tw_picture_bench." + std::to_string(::getpid());
    const std::string picture = dir + ".bmp";
    const std::string result = dir + ".run";
    std::printf("making a %d x %d 24-bit picture in %s\n", kWidth, kHeight, picture.c_str());
    MakePicture(picture);

    // Runs `mode` in a fresh process and reads back its result.
    auto runChild = [&](const char* mode, void* data, std::size_t size) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv[0], mode, picture.c_str(), result.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::ifstream in(result, std::ios::binary);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    };
    std::vector<TRun> all;
    for (int i = 0; i < runs; ++i) {
        TRun r;
        if (!runChild("--reads", &r.twoReadsMs, sizeof r.twoReadsMs)) {
            std::fprintf(stderr, "run %d: reading twice failed\n", i + 1);
            ::unlink(picture.c_str());
            return 1;
        }
        const double twoReadsMs = r.twoReadsMs;
        if (!runChild("--window", &r, sizeof r)) {
            std::fprintf(stderr, "run %d: the window failed\n", i + 1);
            ::unlink(picture.c_str());
            return 1;
        }
        r.twoReadsMs = twoReadsMs;
        all.push_back(r);
    }
    ::unlink(picture.c_str());
    ::unlink(result.c_str());

    auto median = [&](auto field) {
        std::vector<double> v;
        for (const TRun& r : all)
            v.push_back(static_cast<double>(field(r)));
        return Median(v);
    };
    auto minimum = [&](auto field) {
        double best = static_cast<double>(field(all[0]));
        for (const TRun& r : all)
            best = std::min(best, static_cast<double>(field(r)));
        return best;
    };
    const double pixelKiB = static_cast<double>(kWidth) * 3 * kHeight / 1024.0;  // stride == width * 3 here
    const double openMs = median([](const TRun& r) { return r.openMs; });
    const double readsMs = median([](const TRun& r) { return r.twoReadsMs; });
    const double peak = median([](const TRun& r) { return r.openPeakKiB; });
    const double baseline = median([](const TRun& r) { return r.baselineKiB; });
    const double reloadGrowth = median([](const TRun& r) { return r.afterReloadKiB - r.beforeReloadKiB; });
    const double passGrowth = median([](const TRun& r) { return r.afterPassKiB - r.afterReloadKiB; });
    auto share = [&](bool afterReload) {
        return median([&](const TRun& r) {
            return (afterReload ? r.changeAfterReload : r.change).OutsideShare();
        });
    };
    auto part = [&](bool afterReload, double TChangeTimes::*member) {
        return median([&](const TRun& r) { return (afterReload ? r.changeAfterReload : r.change).*member; });
    };

    std::printf("median of %d runs\n", runs);
    // Fresh memory costs page faults (and, for huge pages, compaction) that
    // vary a lot on a busy machine: the fastest runs show the cost of the
    // work itself.
    const double openMin = minimum([](const TRun& r) { return r.openMs; });
    const double readsMin = minimum([](const TRun& r) { return r.twoReadsMs; });
    std::printf("open:   window shows the picture in %.0f ms (fastest %.0f); TBitmap reads the file twice in %.0f ms "
                "(fastest %.0f); x_two_reads = %.2f median, %.2f fastest (goal < 1.5)\n",
                openMs, openMin, readsMs, readsMin, openMs / readsMs, openMin / readsMin);
    std::printf("memory: peak RSS %.0f MiB (%.0f MiB before the open); pixel data %.0f MiB; "
                "x_pixel_data = %.2f (goal < 2.2)\n",
                peak / 1024, baseline / 1024, pixelKiB / 1024, peak / pixelKiB);
    std::printf("reload: RSS %+.1f MiB at the reload, %+.1f MiB after the next change (its first pass copies)\n",
                reloadGrowth / 1024, passGrowth / 1024);
    for (bool afterReload : {false, true}) {
        std::printf("change%s: %.0f ms = passes %.0f + pauses %.0f + repaints %.1f + other; "
                    "outside share = %.1f%% (goal < 10%%)\n",
                    afterReload ? " after reload" : "", part(afterReload, &TChangeTimes::total),
                    part(afterReload, &TChangeTimes::passes), part(afterReload, &TChangeTimes::pauses),
                    part(afterReload, &TChangeTimes::repaints), 100 * share(afterReload));
    }
    return 0;
}
