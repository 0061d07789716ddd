#include <cstdio>
#include <string>

#include "batch/options.h"
#include "batch/run.h"

int main(int argc, char** argv) {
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
        return 0;
    }
    if (options.version) {
        std::fputs(BatchVersionText().c_str(), stdout);
        return 0;
    }
    return RunBatch(options);
}
