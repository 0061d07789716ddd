#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "batch/near_miss.h"
#include "core/colour_map.h"

// What recolouring one picture file found.
struct TPictureOutcome {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 0;
    std::string kind;  // "8-bit RLE8", "16-bit 5-6-5", "24-bit"
    // The colour table was recoloured, not the pixels.
    bool table = false;
    // Counts of the original colours. False only when none were wanted:
    // a table's pixels may then go unread, and `counts` of whole-byte
    // pixels tally rows (TTally::Rows or Changes), not pixels.
    bool counted = true;
    TMapCounts counts;
    // Tables only.
    std::uint32_t tableEntries = 0;    // entries a pixel can name
    std::uint32_t entriesChanged = 0;  // entries given a new colour
    std::uint64_t pastTable = 0;       // pixels whose index names no entry
    bool dataCutShort = false;         // RLE data ending before its end code
    // Some pixel names an entry given a new colour. Known without counts
    // only when asked for (TRecolourOptions::changeWanted); else true
    // whenever an entry changes.
    bool pixelsChange = true;
    // For the rows of TRecolourOptions::nearMissRows that found nothing.
    TNearMissList nearest{};
    // What of the replaced file could not be kept (an extended attribute),
    // one sentence each naming the file.
    std::vector<std::string> fileWarnings;
};

struct TRecolourOptions {
    bool durable = true;        // flush to disk before the rename (-i)
    // The result replaces its picture (-i): only while the picture's name
    // still holds the file read, unchanged. Otherwise the result's name is
    // its own and never written through a symbolic link.
    bool replacesInput = false;
    bool simultaneous = false;  // the map judges each pixel once
    // Counts are wanted (by a report); a table can do without them.
    bool countsWanted = true;
    // Without counts: whether a changed entry is named by any pixel is
    // wanted all the same (a picture replaced in place is left alone when
    // none is). Only the changed entries are then counted.
    bool changeWanted = false;
    // Rows whose near miss a report shows should they find nothing (bit 0:
    // row 1); gathered in the same read as the counts.
    std::uint16_t nearMissRows = 0;
    // Threads one picture may use: for the scan of its indices, and a
    // writer beside the recolouring of its rows.
    int threads = 1;
    // Asked between pieces of a long picture; true gives the picture up
    // (EGivenUp), its output left as it was.
    std::function<bool()> giveUp;
};

// A picture given up at the caller's request (TRecolourOptions::giveUp).
class EGivenUp : public std::exception {
public:
    const char* what() const noexcept override { return "the picture was given up"; }
};

class TPictureFile;
struct TWriteOptions;
struct TFileIdentity;
// How the result of a picture read as `read` is written under those options.
// Asked between pieces of every long loop of a picture (kernel copies,
// counts, inflate, rows, deflate, the flush to disk): throws EGivenUp once
// a stop is asked for. Empty when the run cannot be stopped.
std::function<void()> GiveUpCheck(const TRecolourOptions& options);
TWriteOptions ResultWriteOptions(const TFileIdentity& read, const TRecolourOptions& options);
TWriteOptions ResultWriteOptions(const TPictureFile& in, const TRecolourOptions& options);

// Called once the whole result is known and before it replaces anything,
// while the input is still as it was. Returns whether to write the result;
// false, or a throw, writes nothing and leaves the output as it was.
using TBeforeCommit = std::function<bool(const TPictureOutcome&)>;

// Recolours the BMP or PNG file `input` (told apart by their signatures;
// PNG: see png_picture.h) into `output` (empty: a dry run, nothing
// written) with `map`, by the way its kind needs: a colour table's entries,
// or its pixels streamed through a small buffer. Every byte of a BMP file
// that does not hold a changed colour is kept: header, masks, table, gaps,
// padding, fourth bytes, alpha bits, compressed data, data after the rows.
// Throws Exception naming the file when it cannot be read, recoloured or
// written; the output is then left as it was.
void RecolourPicture(const std::string& input, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit);
