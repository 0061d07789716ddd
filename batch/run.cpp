#include "batch/run.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <new>
#include <sched.h>
#include <thread>

#include "batch/names.h"
#include "batch/near_miss.h"
#include "batch/plan.h"
#include "batch/report.h"
#include "batch/report_stream.h"
#include "batch/signals.h"
#include "batch/recolour_picture.h"
#include "core/colour_map.h"
#include "core/errors.h"
#include "palette/palette_file.h"

namespace {

// The processors this process may run on (taskset, a Slurm allocation).
int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Where in the palette the first text that is not a number stands, in the
// order the rows are read: "key 34 (row 4, target green)".
std::string FirstBadCell(const TColorTable& table) {
    for (int row = 1; row <= TColorTable::kRows; ++row)
        for (TSide side : {TSide::Source, TSide::Target})
            for (TChannel channel : {TChannel::Red, TChannel::Green, TChannel::Blue}) {
                const int cell = TColorTable::CellNumber(row, side, channel);
                std::int32_t value = 0;
                if (TryStrToInt(table.Text(cell), value)) continue;
                static const char* const kChannels[] = {"red", "green", "blue"};
                return "key " + std::to_string(cell) + " (row " + std::to_string(row) + ", " +
                       (side == TSide::Source ? "source " : "target ") + kChannels[static_cast<int>(channel)] + ")";
            }
    return "";
}

void ProcessPicture(TPictureResult& r, const TRunInfo& run, const TColourMap& map, const TRecolourOptions& options) {
    const std::string output = run.dryRun ? "" : r.output;
    // With -i a picture that keeps every pixel keeps its file as it was
    // (same inode, same time); a result asked for under another name is
    // written all the same.
    auto written = [&] { return !output.empty() && !(r.unchanged && r.output == r.input); };
    try {
        auto counted = [&](const TPictureOutcome& o) {
            r.width = static_cast<int>(o.width);
            r.height = static_cast<int>(o.height);
            r.bits = o.bits;
            r.kind = o.kind;
            r.table = o.table;
            r.tableEntries = o.tableEntries;
            r.entriesChanged = o.entriesChanged;
            r.pastTable = o.pastTable;
            r.dataCutShort = o.dataCutShort;
            if (!o.counted) {
                // No report wants the counts: whether a changed entry is
                // named by a pixel is all that is known.
                r.unchanged = !o.pixelsChange;
                return written();
            }
            r.stats = map.RowStats(o.counts);
            r.pixelsChanged = map.PixelsChanged(o.counts);
            r.unchanged = r.pixelsChanged == 0;
            // Gathered in the read that counted: the rows that found
            // nothing, of those worth a search.
            r.nearest = o.nearest;
            return written();
        };
        TPictureOutcome outcome;
        RecolourPicture(r.input, output, map, options, outcome, counted);
        r.fileWarnings = std::move(outcome.fileWarnings);
        r.ok = true;
    } catch (const EGivenUp&) {
        r.givenUp = true;
    } catch (const std::bad_alloc&) {
        r.error = r.input + ": not enough memory";
    } catch (const std::exception& e) {
        r.error = e.what();
    }
}

// Checks the pictures of the command line as one plan before anything is
// touched. Returns the message, empty when the plan is sound.
std::string CheckGivenPictures(const TBatchOptions& o, TPlan& plan) {
    for (std::size_t i = 0; i < o.pictures.size(); ++i) {
        const std::string& in = o.pictures[i];
        const std::string out = plan.OutputPath(in);
        const TPlan::TConflict conflict = plan.Admit(in, out);
        if (conflict == TPlan::TConflict::None) continue;
        // Which earlier picture: the one that conflicts when the two are
        // alone. Looked for only here, so the plan keeps no names.
        std::string earlier;
        for (std::size_t j = 0; j < i && earlier.empty() && conflict != TPlan::TConflict::OverwritesItself; ++j) {
            TPlan pair(o);
            pair.Admit(o.pictures[j], pair.OutputPath(o.pictures[j]));
            if (pair.Admit(in, out) != TPlan::TConflict::None) earlier = o.pictures[j];
        }
        return TPlan::Describe(conflict, in, out, earlier);
    }
    return "";
}

}  // namespace

int RunBatch(const TBatchOptions& o) {
    const std::string prefix = std::string(kBatchProgram) + ": ";
    TRunInfo run;
    run.palette = o.palette;
    run.restore = o.restore;
    run.simultaneous = o.simultaneous;
    run.dryRun = o.dryRun;
    try {
        TColorTable table;
        LoadPalette(o.palette, table);
        try {
            run.passes = ReadPasses(table, o.restore ? TSequence::Restore : TSequence::Change);
        } catch (const EConvertError& e) {
            const std::string where = FirstBadCell(table);
            throw Exception(o.palette + ": " + (where.empty() ? "" : where + ": ") + e.what());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.what());
        return 2;
    }
    run.remarks = TableRemarks(run.passes, !o.simultaneous);
    const TColourMap map = o.simultaneous ? TColourMap::Simultaneous(run.passes) : TColourMap::Sequential(run.passes);

    const std::size_t given = o.pictures.size();
    std::optional<TPlan> plan;
    std::optional<TNameSource> names;
    try {
        plan.emplace(o);
        if (const std::string problem = CheckGivenPictures(o, *plan); !problem.empty()) throw Exception(problem);
        names.emplace(o.pictures, o.filesFrom, o.nullSeparated);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.what());
        return 2;
    }

    const int jobs = o.jobs > 0 ? o.jobs : Processors();
    // With a list the number of pictures is not known: every job a thread.
    const bool known = names->CountKnown();
    const int workers = known ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), given)) : jobs;
    TRecolourOptions options;
    // A picture replaced in place is flushed to disk before the rename: a
    // power cut must not cost the original. A new file beside it can be
    // made again from its picture.
    options.durable = o.output == TOutputMode::InPlace;
    options.replacesInput = o.output == TOutputMode::InPlace;
    options.simultaneous = o.simultaneous;
    options.countsWanted = !(o.quiet && o.report == TReportFormat::Text);
    // "Unchanged" means no pixel changes, with or without counts: in place
    // such a picture keeps its file.
    options.changeWanted = o.output == TOutputMode::InPlace && !o.dryRun;
    options.nearMissRows = options.countsWanted ? RowsWorthSearching(run) : 0;
    // Threads left over when there are fewer pictures than jobs work on one
    // picture: they count its indices, or write its rows while the next are
    // recoloured.
    options.threads = std::max(1, jobs / std::max(workers, 1));

    TStopSignals signals;  // before the first thread, which inherits the mask
    names->SetInterrupt(signals.WakeFd(), [&signals] { return signals.Stopped(); });
    options.giveUp = [&signals] { return signals.Abandoned(); };
    TReportStream report(o, run, signals, jobs);
    report.SetTotal(known ? given : 0);
    report.Begin();

    std::mutex takeMutex;
    std::size_t nextIndex = 0;
    bool ended = false;
    std::string fatal;  // a failure outside any picture's own work
    auto fail = [&](const std::string& message) {
        {
            std::lock_guard lock(takeMutex);
            if (fatal.empty()) fatal = message;
        }
        report.Abandon();
    };
    // The next picture in the given order, checked against the earlier
    // ones; false when there is none or the run stops.
    auto take = [&](TPictureResult& r, std::size_t& index) {
        std::lock_guard lock(takeMutex);
        if (ended || !fatal.empty() || signals.Stopped()) return false;
        r = TPictureResult{};
        TNameSource::TNext next{};
        try {
            next = names->Next(r.input);
        } catch (const std::bad_alloc&) {
            // Marked while the lock is held: no other worker may read past
            // a bad entry of the list before the run knows it is to stop.
            fatal = "not enough memory";
            throw;
        } catch (const std::exception& e) {
            fatal = e.what();
            throw;
        }
        if (next == TNameSource::TNext::Stopped) return false;
        if (next == TNameSource::TNext::End) {
            ended = true;
            return false;
        }
        index = nextIndex++;
        if (next == TNameSource::TNext::TooLong) {
            r.error = "a name in " + names->ListName() + " is longer than " + std::to_string(TNameSource::kMaxName) +
                      " bytes: " + r.input + "...";
            return true;
        }
        r.output = plan->OutputPath(r.input);
        if (index >= given) r.error = TPlan::Describe(plan->Admit(r.input, r.output), r.input, r.output, "");
        return true;
    };
    auto work = [&] {
        try {
            TPictureResult r;
            for (std::size_t index = 0; take(r, index);) {
                report.WaitForTurn(index);
                if (r.error.empty()) ProcessPicture(r, run, map, options);
                report.Done(index, r);
            }
        } catch (const std::bad_alloc&) {
            fail("not enough memory");
        } catch (const std::exception& e) {
            fail(e.what());
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int w = 1; w < workers; ++w) {
            try {
                pool.emplace_back(work);
            } catch (const std::exception&) {
                break;  // fewer workers; the ones running take the rest
            }
        }
        work();
    }
    signals.Stopped();  // a signal that came with the last picture still counts
    const int signal = signals.Signal();
    report.Finish(signal);

    int status = report.Summary().failed ? 1 : 0;
    auto tell = [&](const std::string& message) {
        if (!report.StderrFailed()) std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.c_str());
        std::fflush(stderr);
        status = 3;
    };
    if (!fatal.empty()) tell(fatal + "; the run was stopped");
    // A reader that closed the pipe needs no message: the signal says it.
    if (const std::string lost = report.WriteErrors(); !lost.empty() && signal != SIGPIPE) tell(lost);
    if (signal) signals.Raise();
    return status;
}
