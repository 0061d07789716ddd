#include "batch/indexed_picture.h"

#include <optional>
#include <vector>

#include "batch/index_counts.h"
#include "platform/atomic_file.h"

void RecolourIndexed(const TPictureFile& in, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& result, const TBeforeCommit& beforeCommit) {
    const TPictureLayout& l = in.Layout();
    const std::uint64_t tableEnd = l.tableOffset + std::uint64_t{l.tableEntries} * static_cast<std::uint64_t>(l.entryBytes);
    // The table ends before the pixels, which start inside the file, and
    // the prefix holds a full table: the head is all read already.
    std::vector<std::uint8_t> head(in.Prefix(), in.Prefix() + tableEnd);
    std::vector<TColor> colours(l.tableEntries);
    result.entriesChanged = 0;
    for (std::uint32_t i = 0; i < l.tableEntries; ++i) {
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
    result.tableEntries = l.tableEntries;
    result.counts = TMapCounts{};
    result.pastTable = 0;
    result.dataCutShort = false;
    result.counted = options.countsWanted;
    if (options.countsWanted) {
        const TIndexCounts counts = CountIndices(in, options.threads);
        for (std::uint32_t i = 0; i < l.tableEntries; ++i) map.Count(colours[i], counts.pixels[i], result.counts);
        for (std::uint32_t i = l.tableEntries; i < TIndexCounts::kIndices; ++i) result.pastTable += counts.pixels[i];
        result.dataCutShort = counts.cutShort;
    }

    std::optional<TAtomicFile> out;
    if (!output.empty()) {
        out.emplace(output, options.durable);
        out->Write(head.data(), head.size());
        out->CopyFrom(in.Fd(), tableEnd, l.fileSize - tableEnd);
    }
    const bool write = !beforeCommit || beforeCommit(result);
    if (out && write) out->Commit();
}
