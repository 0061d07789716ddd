/*
 * Puts the reports of a run with several threads under one mutex: a worker calls WaitForTurn
 * before a picture and Done after it. Done counts the result and writes JSON lines and unordered
 * errors at once; for the text and JSON reports it emits results in the given order, holding early
 * finishers in a map until the gap before them closes. Begin comes before any picture, and Finish
 * after the last worker, writing what is still held and the summary. A failed write is kept as an
 * errno per stream and stops later writes to that stream.
 */
#include "batch/report_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// How far a thread may run ahead of the first picture not yet done: the
// held reports then cost at most this many pictures' results.
constexpr std::size_t kWindowPerJob = 64;

}  // namespace

// Order matters only for the text report (not quiet) and the JSON document. With 4 jobs the window
// is 256 pictures; a jobs count of zero or less counts as 1.
TReportStream::TReportStream(const TBatchOptions& options, const TRunInfo& run, TStopSignals& signals, int jobs)
    : options_(options),
      run_(run),
      signals_(signals),
      text_(options.report == TReportFormat::Text && !options.quiet),
      json_(options.report == TReportFormat::Json),
      jsonl_(options.report == TReportFormat::Jsonl),
      ordered_(text_ || json_),
      window_(kWindowPerJob * static_cast<std::size_t>(std::max(jobs, 1))),
      bar_(!options.quiet && ::isatty(STDERR_FILENO)),
      start_(Clock::now()) {}

// Called with the mutex held. Only the first failure of a stream is kept, and later text for it is
// dropped.
void TReportStream::Write(std::FILE* stream, const std::string& text) {
    int& error = stream == stdout ? outError_ : errError_;
    if (error || text.empty()) return;
    // Cleared so that a failure that sets no errno is recorded as EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        (stream == stdout && jsonl_ && std::fflush(stream) != 0)) {
        error = errno ? errno : EIO;
        // A reader that went away ends the run as the signal would have.
        if (error == EPIPE && signals_.Takes(SIGPIPE)) signals_.Stop(SIGPIPE);
    }
}

void TReportStream::Begin() {
    std::lock_guard lock(mutex_);
    if (text_) Write(stderr, TextTableWarnings(run_));
    if (json_) Write(stdout, JsonDocumentBegin(run_));
}

void TReportStream::SetTotal(std::size_t total) {
    std::lock_guard lock(mutex_);
    total_ = total;
}

void TReportStream::WaitForTurn(std::size_t index) {
    if (!ordered_) return;
    std::unique_lock lock(mutex_);
    // With next_ at 10 and a window of 64, picture 73 goes on and picture 74 waits until picture
    // 10 is reported; Abandon lets every waiter go.
    turn_.wait(lock, [&] { return abandoned_ || index < next_ + window_; });
}

void TReportStream::Emit(const TPictureResult& p) {
    if (p.givenUp) return;
    if (text_) Write(stderr, TextPictureReport(run_, p, options_.verbose));
    if (json_) {
        Write(stdout, JsonDocumentPicture(run_, p, firstJson_));
        // Tells JsonDocumentPicture whether this is the document's first picture.
        firstJson_ = false;
    }
}

void TReportStream::Done(std::size_t index, const TPictureResult& p) {
    std::lock_guard lock(mutex_);
    // A picture given up is left as it was, as those never started: the
    // report lists only what was done.
    if (!p.givenUp) {
        summary_.Add(p);
        ++finished_;
        // Cleared before any line reaches standard error so no message lands on the bar's line;
        // DrawBar redraws it at the end.
        EraseBar();
        // Errors are told at once when no ordered text report carries them.
        if (!p.ok && !text_) Write(stderr, std::string(kBatchProgram) + ": " + TextMessage(p, p.error) + "\n");
        if (jsonl_) Write(stdout, JsonlPicture(run_, p));
    }
    // A given-up picture still moves next_ on, or the pictures after it would stay held.
    if (ordered_) {
        if (index == next_) {
            Emit(p);
            ++next_;
            // held_ is sorted by index, so this drains the consecutive run from next_: with 5 done
            // and 6, 7, 9 held, next_ ends at 8 and 9 stays held.
            for (auto it = held_.begin(); it != held_.end() && it->first == next_; it = held_.erase(it), ++next_)
                Emit(it->second);
            turn_.notify_all();
        } else {
            held_.emplace(index, p);
        }
    }
    DrawBar();
}

void TReportStream::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    turn_.notify_all();
}

void TReportStream::Finish(int signal) {
    std::lock_guard lock(mutex_);
    EraseBar();
    bar_ = false;
    for (const auto& [index, p] : held_) Emit(p);  // after a failure outside a picture
    held_.clear();
    summary_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    summary_.signal = signal;
    if (text_) Write(stderr, TextSummary(run_, summary_));
    // firstJson_ still true means the document holds no picture.
    if (json_) Write(stdout, JsonDocumentEnd(summary_, firstJson_));
    if (jsonl_) Write(stdout, JsonlSummary(run_, summary_));
    // The last flushes catch failures that buffered output reports only now.
    if (!outError_ && std::fflush(stdout) != 0) outError_ = errno ? errno : EIO;
    if (!outError_ && std::ferror(stdout)) outError_ = EIO;
    if (!errError_ && (std::fflush(stderr) != 0 || std::ferror(stderr))) errError_ = errno ? errno : EIO;
}

std::string TReportStream::WriteErrors() const {
    std::string out;
    if (outError_) out += std::string("cannot write the report to standard output: ") + std::strerror(outError_);
    if (errError_)
        out += std::string(out.empty() ? "" : "; ") + "cannot write the report to standard error: " + std::strerror(errError_);
    return out;
}

void TReportStream::EraseBar() {
    if (barShown_) Write(stderr, "\r\033[K");
    barShown_ = false;
}

// Only once the run has taken a while: short runs stay quiet.
void TReportStream::DrawBar() {
    // Nothing is drawn once every known picture is counted, or in the first 300 ms.
    if (!bar_ || (total_ && finished_ >= total_) || Clock::now() - start_ < std::chrono::milliseconds(300)) return;
    char line[128];
    if (total_) {
        constexpr int kWidth = 30;
        // 7 of 20 pictures with a width of 30 gives 10 '#'.
        const int filled = static_cast<int>(finished_ * kWidth / total_);
        std::snprintf(line, sizeof line, "[%s%s] %zu/%zu pictures", std::string(filled, '#').c_str(),
                      std::string(kWidth - filled, ' ').c_str(), finished_, total_);
    } else {
        std::snprintf(line, sizeof line, "%zu pictures done", finished_);
    }
    Write(stderr, line);
    // The bar has no line end, so it is flushed to show at once.
    std::fflush(stderr);
    barShown_ = true;
}
