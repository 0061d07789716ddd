#pragma once

#include "batch/options.h"

// Runs a parsed command line; returns the exit status (0 all pictures done,
// 1 some failed, 2 nothing done). Reports go to standard error, the JSON
// report to standard output.
int RunBatch(const TBatchOptions& options);
