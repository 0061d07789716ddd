// Peak memory of one load against the size of its pixel data: the growth of
// the process's maximum resident set across LoadFromFile. The picture is
// written by a child process so making it does not count.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bitmap.h"

namespace {

long MaxRssKiB() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

// Arguments: [picture path [width height]]; options of the benchmark runner
// (--...) are ignored.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--", 0) != 0) args.push_back(argv[i]);
    const int width = args.size() > 2 ? std::stoi(args[1]) : 8000, height = args.size() > 2 ? std::stoi(args[2]) : 6000;
    const std::string path = !args.empty() ? args[0] : "/tmp/tw_bmp_peak_memory.bmp";
    pid_t child = ::fork();
    if (child == 0) {
        TBitmap b(width, height, TPixelFormat::pf24bit);
        for (int y = 0; y < height; ++y) std::memset(b.ScanLine(y), y & 0xFF, b.Stride());
        b.SaveToFile(path);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

    const long before = MaxRssKiB();
    TBitmap b;
    b.LoadFromFile(path);
    const long after = MaxRssKiB();
    const double pixels = static_cast<double>(b.Stride()) * b.Height() / 1024.0;
    std::printf("picture %d x %d, 24-bit: pixel data %.0f KiB, peak RSS growth during load %ld KiB, ratio %.3f\n",
                b.Width(), b.Height(), pixels, after - before, static_cast<double>(after - before) / pixels);
    ::unlink(path.c_str());
    return 0;
}
