#pragma once

#include <string>
#include <vector>

#include "batch/near_miss.h"
#include "core/colour_map.h"

// What a run knows before it touches a picture.
struct TRunInfo {
    std::string palette;
    bool restore = false;
    bool simultaneous = false;
    bool dryRun = false;
    TPassList passes{};
    TRowRemarksList remarks{};
};

// The outcome of one picture.
struct TPictureResult {
    std::string input;
    std::string output;
    bool ok = false;
    bool givenUp = false;  // a stop gave it up, left as it was: not reported
    std::string error;  // when !ok: the full message, naming the file
    int width = 0;
    int height = 0;
    int bits = 0;
    std::string kind;  // "24-bit", "8-bit RLE8", "16-bit 5-6-5"
    // What was recoloured: the colour table's entries, or the pixels.
    bool table = false;
    std::uint32_t tableEntries = 0;    // table: entries a pixel can name
    std::uint32_t entriesChanged = 0;  // table: entries given a new colour
    std::uint64_t pastTable = 0;       // table: pixels whose index names no entry, left as they are
    bool dataCutShort = false;         // table: RLE data ends before its end-of-picture code
    std::uint64_t pixelsChanged = 0;  // final colour differs from the original
    bool unchanged = false;           // no pixel changed
    TRowStatsList stats{};
    TNearMissList nearest{};  // for rows that found no pixel of their colour
    // What of the replaced file could not be kept, one sentence each.
    std::vector<std::string> fileWarnings;
};

// The whole run in numbers: done + unchanged + failed pictures make all.
struct TRunSummary {
    std::uint64_t done = 0;       // written (with --dry-run: would be) with pixels changed
    std::uint64_t unchanged = 0;  // no pixel to change
    std::uint64_t failed = 0;
    std::uint64_t pixelsChanged = 0;
    double seconds = 0;
    int signal = 0;  // the signal that stopped the run early, 0 when none
    // Counts a reported picture; the pixels only of one written (or, in a
    // dry run, that would be).
    void Add(const TPictureResult& p) {
        if (!p.ok) {
            ++failed;
            return;
        }
        if (p.unchanged)
            ++unchanged;
        else
            ++done;
        pixelsChanged += p.pixelsChanged;
    }
};

// The rows that change a colour another row does not change first: those
// worth a near-miss search should they find nothing (bit 0: row 1).
std::uint16_t RowsWorthSearching(const TRunInfo& run);

// Text report, for people (standard error).
// Warnings about the palette itself (duplicates, chains), one line each.
std::string TextTableWarnings(const TRunInfo& run);
// A line for a picture: its result and the pixels changed, or its error;
// then a line per warning; with `verbose` a line per row instead, for
// every row that changed pixels or deserves a warning.
std::string TextPictureReport(const TRunInfo& run, const TPictureResult& picture, bool verbose);
std::string TextSummary(const TRunInfo& run, const TRunSummary& summary);

// JSON. Every string is valid UTF-8: a byte that is not part of a valid
// UTF-8 sequence is written as U+FFFD, and a name (member "file", "output"
// or "palette") that holds such bytes gets a second member, its name with
// "_base64" added, holding its exact bytes in base64 (RFC 4648).
//
// One picture as one JSON object on one line (no line end).
std::string JsonPicture(const TRunInfo& run, const TPictureResult& picture);
// --report=json: one document, written as the run goes.
std::string JsonDocumentBegin(const TRunInfo& run);
std::string JsonDocumentPicture(const TRunInfo& run, const TPictureResult& picture, bool first);
std::string JsonDocumentEnd(const TRunSummary& summary, bool empty);
// --report=jsonl: a line per picture, then a summary line.
std::string JsonlPicture(const TRunInfo& run, const TPictureResult& picture);
std::string JsonlSummary(const TRunInfo& run, const TRunSummary& summary);

// A name as the text report shows it: as it is when a shell would take it
// so and it holds only printable characters, else quoted as GNU ls quotes
// names by default ('a b.bmp', "it's.bmp", ''$'\033''[31m.bmp'), so no
// byte of it can act on a terminal and a shell reads it back exactly.
// Printable: ASCII from space to '~' and valid UTF-8 from U+00A0 on; any
// other byte is written as a C escape in $'...'.
std::string ShellQuoted(const std::string& name);
// A message about a picture (its error, a warning) as the text report
// shows it: the picture's names in it quoted as above, and any other byte
// that is not printable escaped.
std::string TextMessage(const TPictureResult& picture, const std::string& message);

// Exposed for tests of the name forms.
std::string JsonString(const std::string& s);
std::string Base64(const std::string& bytes);
bool IsValidUtf8(const std::string& s);
