#include "batch/indexed_picture.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/index_counts.h"
#include "batch/near_miss.h"
#include "platform/atomic_file.h"

namespace {

// The rows of options.nearMissRows that found nothing by `mapCounts`.
std::uint16_t RowsFindingNothing(const TColourMap& map, const TRecolourOptions& options, const TMapCounts& mapCounts) {
    const TRowStatsList stats = map.RowStats(mapCounts);
    std::uint16_t rows = 0;
    for (int r = 0; r < TColorTable::kRows; ++r)
        if ((options.nearMissRows & (1u << r)) && stats[static_cast<std::size_t>(r)].matched == 0)
            rows |= static_cast<std::uint16_t>(1u << r);
    return rows;
}

}  // namespace

void CopyWhileCounting(const std::function<void()>& copy, const std::function<void()>& count) {
    std::exception_ptr copyFailed;
    auto guarded = [&] {
        try {
            if (copy) copy();
        } catch (...) {
            copyFailed = std::current_exception();
        }
    };
    {
        std::jthread copier;
        if (copy && count) {
            try {
                copier = std::jthread(guarded);
            } catch (const std::system_error&) {
                guarded();  // no thread to be had: copy first
            }
        } else {
            guarded();
        }
        if (count) count();
    }
    if (copyFailed) std::rethrow_exception(copyFailed);
}

TNearMissList TableNearMisses(const TColourMap& map, const TRecolourOptions& options, const std::vector<TColor>& colours,
                              const TIndexCounts& counts, const TMapCounts& mapCounts) {
    const std::uint16_t rows = RowsFindingNothing(map, options, mapCounts);
    TNearMissSearch search(map.Passes(), !options.simultaneous, rows);
    if (rows)
        for (std::size_t i = 0; i < colours.size(); ++i) search.Add(colours[i], counts.pixels[i]);
    return search.Results();
}

void RecolourIndexed(const TPictureFile& in, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& result, const TBeforeCommit& beforeCommit) {
    const TPictureLayout& l = in.Layout();
    const std::uint64_t tableEnd = l.tableOffset + std::uint64_t{l.TableEntries()} * static_cast<std::uint64_t>(l.entryBytes);
    // The table ends before the pixels, which start inside the file, and
    // the prefix holds a full table: the head is all read already.
    std::vector<std::uint8_t> head(in.Prefix(), in.Prefix() + tableEnd);
    std::vector<TColor> colours(l.TableEntries());
    result.entriesChanged = 0;
    for (std::uint32_t i = 0; i < l.TableEntries(); ++i) {
        std::uint8_t* e = head.data() + l.tableOffset + std::uint64_t{i} * static_cast<std::uint64_t>(l.entryBytes);
        colours[i] = PackColor(e[2], e[1], e[0]);
        const TColor final = map.Apply(colours[i]);
        if (final == colours[i]) continue;
        e[0] = static_cast<std::uint8_t>(BlueOf(final));
        e[1] = static_cast<std::uint8_t>(GreenOf(final));
        e[2] = static_cast<std::uint8_t>(RedOf(final));
        ++result.entriesChanged;
    }

    result.width = l.width;
    result.height = l.height;
    result.bits = l.bits;
    result.kind = l.Describe();
    result.table = true;
    result.tableEntries = l.TableEntries();
    result.counts = TMapCounts{};
    result.pastTable = 0;
    result.dataCutShort = false;
    result.counted = options.countsWanted;
    result.pixelsChange = result.entriesChanged > 0;
    // Without counts, the entries whose use is still wanted: the changed ones.
    std::vector<std::uint8_t> changed;
    if (!options.countsWanted && options.changeWanted && result.entriesChanged > 0)
        for (std::uint32_t i = 0; i < l.TableEntries(); ++i)
            if (map.Apply(colours[i]) != colours[i]) changed.push_back(static_cast<std::uint8_t>(i));
    const bool scan = options.countsWanted || !changed.empty();

    std::optional<TAtomicFile> out;
    if (!output.empty()) {
        out.emplace(output, ResultWriteOptions(in, options));
        out->Reserve(l.fileSize);
        out->Write(head.data(), head.size());
    }
    // The kernel copies the rest of the file while this thread counts the
    // indices. A stop asked for gives the picture up between pieces of
    // the copy and of the count, so neither holds it back for long.
    const std::function<void()> between = GiveUpCheck(options);
    std::function<void()> copy;
    if (out) copy = [&] { out->CopyFrom(in.Fd(), tableEnd, l.fileSize - tableEnd, between); };
    std::function<void()> count;
    if (scan) count = [&] {
        if (options.countsWanted) {
            // Only the entries of a colour some row finds or gives count.
            std::vector<std::uint8_t> wanted;
            for (std::uint32_t i = 0; i < l.TableEntries(); ++i)
                for (const TColourPass& pass : map.Passes())
                    if (colours[i] == (pass.find & 0xFFFFFF) || colours[i] == (pass.replacement & 0xFFFFFF)) {
                        wanted.push_back(static_cast<std::uint8_t>(i));
                        break;
                    }
            // A near miss needs the counts of the entries its row's pass
            // meets. A row that no entry's colour reaches finds nothing
            // whatever the pixels: its result is one of its nearest entries
            // when one of them names a pixel, and those join the count.
            // Only should none of them, or of a reached row's entries, name
            // a pixel are all entries counted again.
            TMapCounts reach;
            for (std::uint32_t i = 0; i < l.TableEntries(); ++i) map.Count(colours[i], 1, reach);
            const std::uint16_t unreached = RowsFindingNothing(map, options, reach);
            const auto nearest = TNearMissSearch(map.Passes(), !options.simultaneous, unreached).Nearest(colours);
            for (const std::vector<std::size_t>& entries : nearest)
                for (const std::size_t i : entries)
                    if (std::find(wanted.begin(), wanted.end(), i) == wanted.end()) wanted.push_back(static_cast<std::uint8_t>(i));
            const bool selected = wanted.size() <= kMaxSelectedIndices;
            TIndexCounts counts = CountIndices(in, options.threads, selected ? &wanted : nullptr, between);
            for (std::uint32_t i = 0; i < l.TableEntries(); ++i) map.Count(colours[i], counts.pixels[i], result.counts);
            auto nonePresent = [&](const std::vector<std::size_t>& entries) {
                return !entries.empty() &&
                       std::none_of(entries.begin(), entries.end(), [&](std::size_t i) { return counts.pixels[i] > 0; });
            };
            if (selected && ((RowsFindingNothing(map, options, result.counts) & ~unreached) != 0 ||
                             std::any_of(nearest.begin(), nearest.end(), nonePresent)))
                counts = CountIndices(in, options.threads, nullptr, between);
            result.pastTable = counts.pastTable;
            result.dataCutShort = counts.cutShort;
            result.nearest = TableNearMisses(map, options, colours, counts, result.counts);
        } else {
            const TIndexCounts counts =
                CountIndices(in, options.threads, changed.size() <= kMaxSelectedIndices ? &changed : nullptr, between);
            result.pixelsChange = false;
            for (std::uint8_t i : changed) result.pixelsChange = result.pixelsChange || counts.pixels[i] > 0;
        }
    };
    CopyWhileCounting(copy, count);
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) {
        out->Commit();
        result.fileWarnings = out->Warnings();
    }
}
