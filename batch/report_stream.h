#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "batch/options.h"
#include "batch/report.h"
#include "batch/signals.h"

// Writes the reports of a run as the pictures are done: the text report on
// standard error and the JSON document on standard output in the order
// the pictures were given, whatever order the threads finish them in; the
// JSON lines on standard output as each picture is done; errors at once.
// A failed write is remembered, not thrown (see WriteErrors).
class TReportStream {
public:
    // `jobs`: the threads of the run.
    TReportStream(const TBatchOptions& options, const TRunInfo& run, TStopSignals& signals, int jobs);

    // The palette's warnings, the start of the JSON document.
    void Begin();
    // Waits while picture `index` (0-based, in the given order) is too far
    // ahead of the first picture not yet done: the reports held back for
    // the given order stay few. Any thread.
    void WaitForTurn(std::size_t index);
    // Picture `index` is done (or failed). Any thread.
    void Done(std::size_t index, const TPictureResult& picture);
    // Ends the reports: what is still held back, the summary; `signal`: the
    // one that stopped the run, 0 when none.
    void Finish(int signal);
    // No more pictures will be done (a failure outside any picture): lets
    // every waiting thread go.
    void Abandon();

    // The pictures of the run when known in advance, for the progress bar.
    void SetTotal(std::size_t total);
    const TRunSummary& Summary() const { return summary_; }
    // The messages for reports that could not be written ("" when all
    // were), and whether standard error itself failed.
    std::string WriteErrors() const;
    bool StderrFailed() const { return errError_ != 0; }

private:
    using Clock = std::chrono::steady_clock;
    void Write(std::FILE* stream, const std::string& text);
    void Emit(const TPictureResult& picture);  // in order; lock held
    void EraseBar();
    void DrawBar();

    const TBatchOptions& options_;
    const TRunInfo& run_;
    TStopSignals& signals_;
    const bool text_, json_, jsonl_, ordered_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t next_ = 0;  // the first picture not yet reported in order
    std::map<std::size_t, TPictureResult> held_;
    bool abandoned_ = false;
    bool firstJson_ = true;
    TRunSummary summary_;
    // Progress bar on a terminal.
    bool bar_ = false, barShown_ = false;
    std::size_t total_ = 0, finished_ = 0;
    Clock::time_point start_;
    int outError_ = 0, errError_ = 0;  // errno of the first failed write
};
