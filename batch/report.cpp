/*
 * Turns each picture's result and the run's totals into text for people (names shell-quoted,
 * controls escaped), a single JSON document, or JSON Lines. Both JSON forms build each picture's
 * object with JsonPicture and the run members with JsonRunMembers. The document form needs
 * JsonDocumentBegin first, then JsonDocumentPicture for each picture, with `first` true only for
 * the first one, then JsonDocumentEnd, with `empty` true when no picture was written. A name that
 * is not valid UTF-8 is written as JSON text with U+FFFD in place of its bad bytes, plus its exact
 * bytes in base64.
 */
#include "batch/report.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "batch/options.h"

namespace {

// Decimal channels as a JSON array: red 255, green 0, blue 10 gives [255,0,10].
std::string JsonRgb(TColor c) {
    return "[" + std::to_string(RedOf(c)) + "," + std::to_string(GreenOf(c)) + "," + std::to_string(BlueOf(c)) + "]";
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t i) {
    // Reads bytes as unsigned, so the comparisons with 0x80 and above also hold where char is
    // signed.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // Only the lead bytes E0, ED, F0 and F4 narrow the second byte's range; every later byte must
    // still be 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 would only give overlong two-byte forms. They fall through to the final else along
    // with F5..FF and bare continuation bytes 80..BF, and all of these return 0.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else
        return 0;
    // A sequence cut off by the string's end is invalid, so no byte past s.size() is read.
    // "\xE2\x82" at the end gives n = 3 with only two bytes left, so 0 is returned.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// "key": value, plus "key_base64": exact bytes when the value is no UTF-8.
std::string JsonName(const char* key, const std::string& value) {
    // JsonString writes U+FFFD for bad bytes, so the base64 member is the only place the real name
    // survives.
    std::string out = "\"" + std::string(key) + "\": " + JsonString(value);
    if (!IsValidUtf8(value)) out += ", \"" + std::string(key) + "_base64\": \"" + Base64(value) + "\"";
    return out;
}

// A row whose find and replacement are equal changes nothing.
bool IsIdentity(const TColourPass& p) { return p.find == p.replacement; }

// The picture's own warnings for row r (0-based).
bool FindAbsent(const TPictureResult& p, int r) { return p.stats[r].matched == 0; }
// An identity row's replacement is its own find colour, so its presence is no warning.
bool ReplacementPresent(const TRunInfo& run, const TPictureResult& p, int r) {
    return p.stats[r].replacementPresent && !IsIdentity(run.passes[r]);
}

// Empty when no near miss was found, so callers can append it either way; otherwise "; nearest
// <colour>, 1 pixel" or "..., 3 pixels".
std::string TextNearMiss(const TNearMiss& m) {
    if (!m.found) return "";
    return "; nearest " + RgbText(m.colour) + ", " + std::to_string(m.pixels) + (m.pixels == 1 ? " pixel" : " pixels");
}

// Count(1, "entry", "entries") gives "1 entry"; 0 gives "0 entries".
std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string JsonCounts(const TRunSummary& s) {
    char seconds[32];
    // Three decimals here, two in TextSummary.
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
    std::string out = "\"done\": " + std::to_string(s.done) + ", \"unchanged\": " + std::to_string(s.unchanged) +
                      ", \"failed\": " + std::to_string(s.failed) +
                      ", \"pixels_changed\": " + std::to_string(s.pixelsChanged) + ", \"seconds\": " + seconds;
    out += ", \"interrupted_by\": ";
    // A signal of 0 means the run was not stopped. sigabbrev_np gives the name without its "SIG"
    // prefix, so the prefix is added here.
    if (!s.signal)
        out += "null";
    else
        out += std::string("\"SIG") + sigabbrev_np(s.signal) + "\"";
    return out;
}

// Shared by JsonDocumentBegin and JsonlSummary, so both forms carry the same run members.
std::string JsonRunMembers(const TRunInfo& run) {
    return JsonName("palette", run.palette) + ", \"sequence\": \"" + (run.restore ? "restore" : "change") +
           "\", \"simultaneous\": " + (run.simultaneous ? "true" : "false") +
           ", \"dry_run\": " + (run.dryRun ? "true" : "false");
}

}  // namespace

bool IsValidUtf8(const std::string& s) {
    // Stops at the first byte that starts no valid sequence; an empty string counts as valid.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceAt(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceAt(s, i);
        // Each invalid byte becomes one U+FFFD and the scan goes on at the next byte. A bad lead
        // byte followed by two stray continuation bytes therefore gives three replacements.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Valid multibyte sequences are copied raw, since JSON allows UTF-8 text unescaped.
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        const unsigned char ch = static_cast<unsigned char>(s[i++]);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (ch < 0x20 || ch == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    return out + "\"";
}

// Standard base64 with '=' padding, four digits for every three bytes: "ab" gives "YWI=".
std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end stay zero in v, and the one or two digits they would fill become '='.
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

namespace {

// The length of the printable character at s[i], 0 when the byte there
// starts none.
std::size_t PrintableAt(const std::string& s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Only ASCII 0x20..0x7E is printable here; tab, newline and DEL return 0 and so get escaped.
    if (c < 0x80) return c >= 0x20 && c < 0x7F ? 1 : 0;
    const std::size_t n = Utf8SequenceAt(s, i);
    // U+0080..U+009F are the C1 controls: CSI among them starts an escape
    // sequence on many terminals. They are C2 80..C2 9F in UTF-8.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return 0;
    // Also 0 when the byte starts no valid UTF-8 sequence, so invalid bytes are escaped one at a
    // time.
    return n;
}

std::string Escaped(unsigned char c) {
    switch (c) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        case '\v': return "\\v";
        default: {
            char buf[8];
            // Other bytes become three octal digits, a form that $'...' reads back: 0x1B gives
            // \033.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            return buf;
        }
    }
}

// Characters a shell would take as more than themselves.
bool ShellSpecial(const std::string& s, std::size_t i) {
    // Only single ASCII bytes reach here; callers check positions where PrintableAt gave 1.
    switch (s[i]) {
        case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')': case '*':
        case ';': case '<': case '=': case '>': case '?': case '[': case '\\': case '^': case '`': case '|':
            return true;
        case '#': case '~': return i == 0;          // a comment, a home folder
        case '{': case '}': return s.size() == 1;  // a group alone
        default: return false;
    }
}

}  // namespace

std::string ShellQuoted(const std::string& name) {
    // An empty name is shown as '' so that it still reads as one argument.
    if (name.empty()) return "''";
    bool special = false, unprintable = false, doubleQuotable = true;
    // The first pass only classifies the name. It stops at the first unprintable character,
    // because that alone forces the $'...' form.
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = PrintableAt(name, i);
        if (!n) {
            unprintable = true;
            break;
        }
        if (n == 1) {
            special = special || ShellSpecial(name, i);
            // These keep a meaning inside double quotes, so a name holding any of them cannot be
            // double-quoted.
            if (std::strchr("\"$`\\!", name[i])) doubleQuotable = false;
        }
        i += n;
    }
    // A plain name such as photo.bmp is returned as it is.
    if (!special && !unprintable) return name;
    const bool apostrophe = name.find('\'') != std::string::npos;
    // Double quotes are used only to avoid the '\'' form when the name holds an apostrophe; "it's
    // a.bmp" is written as "it's a.bmp" in double quotes.
    if (!unprintable && apostrophe && doubleQuotable) return "\"" + name + "\"";
    // Runs of printable characters in '...', of others in $'...'.
    std::string out = "'";
    bool dollar = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = PrintableAt(name, i);
        if (!n) {
            out += dollar ? "" : "'$'";
            dollar = true;
            out += Escaped(static_cast<unsigned char>(name[i++]));
            continue;
        }
        if (dollar) out += "''";
        dollar = false;
        // An apostrophe inside single quotes is written by closing the quotes, adding an escaped
        // apostrophe and reopening them.
        out += name[i] == '\'' ? std::string("'\\''") : name.substr(i, n);
        i += n;
    }
    return out + "'";
}

// Rewrites an error or warning so that the file names in it are shell-quoted and every other
// unprintable byte is escaped, so the message carries no raw control characters to the terminal.
std::string TextMessage(const TPictureResult& p, const std::string& e) {
    // The names are found in the message as they were given; the longer
    // is tried first where both start (a result in a folder ends in its
    // picture's name).
    const std::string& longer = p.output.size() > p.input.size() ? p.output : p.input;
    const std::string& shorter = &longer == &p.output ? p.input : p.output;
    std::string out;
    for (std::size_t i = 0; i < e.size();) {
        bool matched = false;
        for (const std::string* name : {&longer, &shorter})
            if (!name->empty() && e.compare(i, name->size(), *name) == 0) {
                out += ShellQuoted(*name);
                i += name->size();
                matched = true;
                break;
            }
        if (matched) continue;
        const std::size_t n = PrintableAt(e, i);
        if (n) {
            out.append(e, i, n);
            i += n;
        } else {
            out += Escaped(static_cast<unsigned char>(e[i++]));
        }
    }
    return out;
}

// Bit r is set for each row that changes a colour and repeats no earlier row, in the layout of
// TRecolourOptions::nearMissRows. If only rows 1 and 3 qualify, the result is 5.
std::uint16_t RowsWorthSearching(const TRunInfo& run) {
    std::uint16_t rows = 0;
    for (int r = 0; r < TColorTable::kRows; ++r)
        if (!IsIdentity(run.passes[r]) && !run.remarks[r].duplicateOf) rows |= static_cast<std::uint16_t>(1u << r);
    return rows;
}

std::string TextTableWarnings(const TRunInfo& run) {
    std::string out;
    const std::string prefix = std::string(kBatchProgram) + ": warning: ";
    // duplicateOf and chainTo hold 1-based row numbers, with 0 meaning none, and are printed as
    // they stand.
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TRowRemarks& k = run.remarks[r];
        const TColourPass& p = run.passes[r];
        if (k.duplicateOf)
            out += prefix + "row " + std::to_string(r + 1) + " replaces " + RgbText(p.find) + ", which row " +
                   std::to_string(k.duplicateOf) + " replaces already\n";
        if (k.chainTo)
            out += prefix + "row " + std::to_string(r + 1) + "'s new colour " + RgbText(p.replacement) +
                   " is replaced again by row " + std::to_string(k.chainTo) + "\n";
    }
    return out;
}

std::string TextPictureReport(const TRunInfo& run, const TPictureResult& p, bool verbose) {
    // A failed picture gives a single line: the program's name and its message.
    if (!p.ok) return std::string(kBatchProgram) + ": " + TextMessage(p, p.error) + "\n";
    // The output's name is shown only when it differs from the input's, as in "a.bmp -> out/a.bmp:
    // 640x480 24-bit, ".
    std::string out = ShellQuoted(p.input) + (p.output == p.input ? "" : " -> " + ShellQuoted(p.output)) + ": " + std::to_string(p.width) +
                      "x" + std::to_string(p.height) + " " +
                      (p.kind.empty() ? std::to_string(p.bits) + "-bit" : p.kind) + ", ";
    if (p.table)
        out += "colour table: " + std::to_string(p.entriesChanged) + " of " + Count(p.tableEntries, "entry", "entries") +
               (run.dryRun ? " to change, " : " changed, ");
    out += Count(p.pixelsChanged, "pixel", "pixels") + (run.dryRun ? " to change" : " changed");
    // ", not rewritten" is added only for a real run writing in place.
    if (p.unchanged) out += std::string(": unchanged") + (!run.dryRun && p.output == p.input ? ", not rewritten" : "");
    out += "\n";
    for (const std::string& w : p.fileWarnings) out += "  warning: " + TextMessage(p, w) + "\n";
    if (p.pastTable)
        out += "  warning: " + Count(p.pastTable, "pixel names", "pixels name") + " no entry of the colour table (" +
               Count(p.tableEntries, "entry", "entries") + "); left as " + (p.pastTable == 1 ? "it is" : "they are") +
               "\n";
    if (p.dataCutShort)
        out += "  warning: the compressed pixel data ends before its end-of-picture code; the pixels it does not "
               "reach are counted in the table's first colour\n";
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TColourPass& pass = run.passes[r];
        const bool absent = FindAbsent(p, r), present = ReplacementPresent(run, p, r);
        const std::string row = "row " + std::to_string(r + 1);
        const std::string absentText = "found no pixel of " + RgbText(pass.find) + TextNearMiss(p.nearest[r]);
        const std::string presentText = RgbText(pass.replacement) +
                                        " already occurs in the picture, the opposite sequence cannot give the "
                                        "original back";
        // A row whose colours are equal changes nothing: no news for people.
        if (!verbose && IsIdentity(pass)) continue;
        if (!verbose) {
            if (absent) out += "  warning: " + row + " " + absentText + "\n";
            if (present) out += "  warning: " + row + ": " + presentText + "\n";
            continue;
        }
        // In verbose mode a row is listed only when it changed pixels or has a warning.
        if (p.stats[r].changed == 0 && !absent && !present) continue;
        out += "  " + row + " " + RgbText(pass.find) + " -> " + RgbText(pass.replacement) + ": " +
               std::to_string(p.stats[r].changed) + " changed";
        if (absent) out += "; warning: " + absentText;
        if (present) out += "; warning: " + presentText;
        out += "\n";
    }
    return out;
}

std::string TextSummary(const TRunInfo& run, const TRunSummary& s) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", s.seconds);
    std::string out = std::string(kBatchProgram) + ": " + std::to_string(s.done) + " done, " +
                      std::to_string(s.unchanged) + " unchanged, " + std::to_string(s.failed) + " failed, " +
                      Count(s.pixelsChanged, "pixel", "pixels") + " changed, " + seconds;
    if (run.dryRun) out += " (dry run: nothing written)";
    if (s.signal) out += std::string(" (stopped by SIG") + sigabbrev_np(s.signal) + " before the end of the list)";
    return out + "\n";
}

std::string JsonPicture(const TRunInfo& run, const TPictureResult& p) {
    std::string out = "{" + JsonName("file", p.input) + ", " + JsonName("output", p.output) +
                      ", \"ok\": " + (p.ok ? "true" : "false");
    if (!p.ok) return out + ", \"error\": " + JsonString(p.error) + "}";
    out += ", \"width\": " + std::to_string(p.width) + ", \"height\": " + std::to_string(p.height) +
           ", \"bits\": " + std::to_string(p.bits) + ", \"changed\": " + std::to_string(p.pixelsChanged) +
           ", \"unchanged\": " + (p.unchanged ? "true" : "false");
    if (p.table)
        out += ", \"recoloured\": \"table\", \"table_entries\": " + std::to_string(p.tableEntries) +
               ", \"entries_changed\": " + std::to_string(p.entriesChanged) +
               ", \"past_table\": " + std::to_string(p.pastTable) +
               ", \"data_cut_short\": " + (p.dataCutShort ? "true" : "false");
    else
        out += ", \"recoloured\": \"pixels\"";
    if (!p.fileWarnings.empty()) {
        out += ", \"file_warnings\": [";
        for (std::size_t i = 0; i < p.fileWarnings.size(); ++i) out += (i ? ", " : "") + JsonString(p.fileWarnings[i]);
        out += "]";
    }
    out += ", \"rows\": [";
    // The table's remarks, with which chains took place in this picture.
    TRowChanges changed{};
    for (int r = 0; r < TColorTable::kRows; ++r) changed[r] = p.stats[r].changed;
    const TRowRemarksList remarks = TableRemarks(run.passes, !run.simultaneous, TColorTable::kRows, &changed);
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TColourPass& pass = run.passes[r];
        const TRowRemarks& k = remarks[r];
        std::string warnings;
        // Builds a comma-separated list of quoted warning names, such as "from_absent", "chain".
        auto warn = [&](const char* w) { warnings += (warnings.empty() ? "\"" : ", \"") + std::string(w) + "\""; };
        if (FindAbsent(p, r)) warn("from_absent");
        if (k.chainToTaken) warn("chain");
        if (k.duplicateOf) warn("duplicate");
        if (ReplacementPresent(run, p, r)) warn("to_present");
        // A comma goes before every row object but the first.
        out += r ? ", {" : "{";
        out += "\"row\": " + std::to_string(r + 1) + ", \"from\": " + JsonRgb(pass.find) +
               ", \"to\": " + JsonRgb(pass.replacement) + ", \"changed\": " + std::to_string(p.stats[r].changed) +
               ", \"warnings\": [" + warnings + "]";
        if (k.chainTo) out += ", \"chain_to\": " + std::to_string(k.chainTo);
        if (k.duplicateOf) out += ", \"duplicate_of\": " + std::to_string(k.duplicateOf);
        if (const TNearMiss& m = p.nearest[r]; m.found)
            out += ", \"nearest\": " + JsonRgb(m.colour) + ", \"nearest_pixels\": " + std::to_string(m.pixels);
        out += "}";
    }
    return out + "]}";
}

// The array is left open: each picture adds a newline and indent, with a leading comma for all but
// the first.
std::string JsonDocumentBegin(const TRunInfo& run) { return "{" + JsonRunMembers(run) + ",\n  \"pictures\": ["; }

std::string JsonDocumentPicture(const TRunInfo& run, const TPictureResult& p, bool first) {
    return (first ? "\n    " : ",\n    ") + JsonPicture(run, p);
}

std::string JsonDocumentEnd(const TRunSummary& s, bool empty) {
    // With `empty` set, the array closes right after its "[", giving "pictures": [].
    return std::string(empty ? "]" : "\n  ]") + ",\n  " + JsonCounts(s) + "}\n";
}

std::string JsonlPicture(const TRunInfo& run, const TPictureResult& p) {
    // substr(1) drops JsonPicture's opening brace, so "type" leads the same object; every object
    // takes exactly one line.
    return "{\"type\": \"picture\", " + JsonPicture(run, p).substr(1) + "\n";
}

std::string JsonlSummary(const TRunInfo& run, const TRunSummary& s) {
    return "{\"type\": \"summary\", " + JsonRunMembers(run) + ", " + JsonCounts(s) + "}\n";
}
