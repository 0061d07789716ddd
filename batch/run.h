#pragma once

#include "batch/options.h"

// Runs a parsed command line; returns the exit status: 0 every picture
// done, 1 some failed, 2 nothing done (the run was refused), 3 the report
// could not be written or the run failed outside any picture. A run
// stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE ends by that signal
// instead of returning. The text report goes to standard error, the JSON
// reports to standard output.
int RunBatch(const TBatchOptions& options);
