#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "batch/options.h"
#include "batch/run.h"

namespace {

// Standard output must reach its file: a full disk or a closed pipe is an
// error the user must hear of (the report is the run's result too).
int CloseStdout(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kBatchProgram, std::strerror(errno));
        return 3;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        TBatchOptions options;
        try {
            options = ParseBatchOptions(argc, argv);
        } catch (const EUsageError& e) {
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kBatchProgram, e.what(),
                         kBatchProgram);
            return 2;
        }
        if (options.help) {
            std::fputs(BatchHelpText().c_str(), stdout);
            return CloseStdout(0);
        }
        if (options.version) {
            std::fputs(BatchVersionText().c_str(), stdout);
            return CloseStdout(0);
        }
        return RunBatch(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory\n", kBatchProgram);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kBatchProgram, e.what());
    }
    return 3;
}
