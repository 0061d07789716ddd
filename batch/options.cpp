/*
 * Turns the batch program's command line into a TBatchOptions and supplies its help and version
 * texts. ParseBatchOptions runs getopt_long over a table of long options and a short-option
 * string, sets one field per option as it is met, and throws EUsageError for any refused,
 * malformed or conflicting option; SetOutput lets only one output mode be chosen. The remaining
 * words become pictures, and the checks that need the whole command line run only when neither
 * help nor version was asked for. getopt's global state is reset on entry, so the parser can be
 * run more than once in a process.
 */
#include "batch/options.h"

#include <getopt.h>

#include "core/colour.h"

#ifndef TW_VERSION
// Used when the build defines no version; BatchVersionText then prints "unknown".
#define TW_VERSION "unknown"
#endif

// Shown at the start of the usage line of BatchHelpText and of BatchVersionText.
const char* const kBatchProgram = "tintwright-batch";

namespace {

// Long options with no short letter return these codes from getopt_long; starting at 1000 keeps
// them clear of every short letter in the same switch (kReport is 1001, kFilesFrom 1002).
enum LongOnly { kSuffix = 1000, kReport, kFilesFrom };

// A repeat of the same mode passes, so "-o a -o b" keeps the later directory, while "-o a -i"
// throws on the second option.
void SetOutput(TBatchOptions& o, TOutputMode mode) {
    if (o.output != TOutputMode::Unset && o.output != mode)
        throw EUsageError("choose only one of -o/--output-dir, --suffix and -i/--in-place");
    o.output = mode;
}

}  // namespace

TBatchOptions ParseBatchOptions(int argc, char** argv) {
    // Each long option returns its short letter or a LongOnly code, so both spellings reach the
    // same case; getopt_long needs the all-zero entry that ends the table.
    static const option kLong[] = {
        {"palette", required_argument, nullptr, 'p'},
        {"restore", no_argument, nullptr, 'r'},
        {"simultaneous", no_argument, nullptr, 's'},
        {"jobs", required_argument, nullptr, 'j'},
        {"output-dir", required_argument, nullptr, 'o'},
        {"suffix", required_argument, nullptr, kSuffix},
        {"in-place", no_argument, nullptr, 'i'},
        {"report", required_argument, nullptr, kReport},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TBatchOptions o;
    opterr = 0;  // our own messages
    optind = 0;  // also resets getopt's state
    // The option getopt_long just refused, as the user spelled it.
    auto offending = [&]() -> std::string {
        // argv[optind - 1] is the word getopt_long has just consumed; outside the valid range
        // there is no word to quote.
        const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        // A long option is quoted only up to any '=', so "--jobz=4" is reported as "--jobz".
        if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
        // A short letter is quoted by itself rather than the bundle it came in, so "-qx" names
        // "-x".
        if (optopt > 0 && optopt < 128) return std::string("-") + static_cast<char>(optopt);
        return word;
    };
    for (;;) {
        // The leading ':' makes getopt_long return ':' for an option missing its value instead of
        // '?', which lets the missing-value and unknown-option cases below give different
        // messages.
        const int c = getopt_long(argc, argv, ":p:rsj:o:iqvn0hV", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'p': o.palette = optarg; break;
            case 'r': o.restore = true; break;
            case 's': o.simultaneous = true; break;
            case 'j': {
                std::int32_t n = 0;
                // 0 is accepted and kept, meaning one thread per processor; "-j abc", "-j -1" and
                // "-j 2000" all throw with the offending text quoted.
                if (!TryStrToInt(optarg, n) || n < 0 || n > 1024)
                    throw EUsageError("--jobs needs a number of threads from 1 to 1024 (0: one per processor), not '" +
                                      std::string(optarg) + "'");
                o.jobs = n;
                break;
            }
            case 'o':
                SetOutput(o, TOutputMode::Directory);
                o.outputDir = optarg;
                break;
            // SetOutput runs before the suffix is checked, so a clash with -o or -i is reported
            // ahead of a bad suffix.
            case kSuffix:
                SetOutput(o, TOutputMode::Suffix);
                o.suffix = optarg;
                // An empty suffix would give a result with the picture's own name (photo.bmp ->
                // photo.bmp), so it is refused and -i is suggested instead.
                if (o.suffix.empty()) throw EUsageError("--suffix needs a text; to replace the pictures use -i/--in-place");
                // A '/' would put the result into another folder instead of beside its picture.
                if (o.suffix.find('/') != std::string::npos) throw EUsageError("--suffix must not contain '/'");
                break;
            case 'i': SetOutput(o, TOutputMode::InPlace); break;
            case kReport: {
                const std::string f = optarg;
                // Only these three exact lowercase words are accepted; any other spelling throws.
                if (f == "text")
                    o.report = TReportFormat::Text;
                else if (f == "json")
                    o.report = TReportFormat::Json;
                else if (f == "jsonl")
                    o.report = TReportFormat::Jsonl;
                else
                    throw EUsageError("--report takes text, json or jsonl, not '" + f + "'");
                break;
            }
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case 'n': o.dryRun = true; break;
            case kFilesFrom:
                o.filesFrom = optarg;
                // Only the empty name is refused here; "-" passes through unchanged to mean
                // standard input.
                if (o.filesFrom.empty()) throw EUsageError("--files-from needs a file name, or - for standard input");
                break;
            case '0': o.nullSeparated = true; break;
            case 'h': o.help = true; break;
            case 'V': o.version = true; break;
            // Reached through the leading ':' of the short-option string when a required value is
            // missing.
            case ':': throw EUsageError("option '" + offending() + "' needs a value");
            // Every other refusal by getopt_long, which returns '?' for an unknown option.
            default: throw EUsageError("unknown option '" + offending() + "'");
        }
    }
    // Help and version return before the pictures and the checks below, so "--help" with no
    // palette or output mode still succeeds.
    if (o.help || o.version) return o;
    // The words from optind on are the picture names, kept in command-line order ahead of any
    // names read later from --files-from.
    for (int i = optind; i < argc; ++i) o.pictures.emplace_back(argv[i]);
    // The checks below run in this order and the first failure is the one reported.
    if (o.palette.empty()) throw EUsageError("no palette given: -p/--palette FILE.palbmp");
    if (o.output == TOutputMode::Unset)
        throw EUsageError("say where the results go: -o/--output-dir DIR, --suffix TEXT or -i/--in-place");
    // Pictures may come only from a --files-from list; a run with neither source is refused.
    if (o.pictures.empty() && o.filesFrom.empty())
        throw EUsageError("no pictures given: name them, or list them with --files-from=FILE");
    // -0 only changes how a --files-from list is split, so it is refused without one.
    if (o.nullSeparated && o.filesFrom.empty()) throw EUsageError("-0/--null is for the names of --files-from");
    if (o.quiet && o.verbose) throw EUsageError("choose only one of -q/--quiet and -v/--verbose");
    return o;
}

// Describes each of the fifteen options of kLong, so an option added to the table needs its line
// here too; the usage line takes its program name from kBatchProgram.
std::string BatchHelpText() {
    return std::string("Usage: ") + kBatchProgram +
           " -p PALETTE (-o DIR | --suffix TEXT | -i) [OPTION]... [PICTURE]...\n"
           "Recolour BMP and PNG pictures by exact colour substitution with the ten colour\n"
           "pairs of a Tintwright palette file (.palbmp), as the window's \"change palette\"\n"
           "does.\n"
           "\n"
           "  -p, --palette=FILE     the palette file (required)\n"
           "  -r, --restore          replace each row's target colour by its source colour\n"
           "                         (the window's \"restore palette\")\n"
           "  -s, --simultaneous     judge every pixel once, by its original colour (below)\n"
           "  -o, --output-dir=DIR   write each result into the existing folder DIR under\n"
           "                         the picture's own file name\n"
           "      --suffix=TEXT      write each result beside its picture, TEXT put before\n"
           "                         the extension (photo.bmp -> photoTEXT.bmp)\n"
           "  -i, --in-place         replace each picture by its result\n"
           "      --files-from=FILE  also recolour the pictures named in FILE, one per\n"
           "                         line (- for standard input), read as the run goes\n"
           "  -0, --null             names in the --files-from list end with a NUL byte,\n"
           "                         not a line end (find -print0)\n"
           "  -n, --dry-run          read every picture and report, but write nothing\n"
           "  -j, --jobs=N           work on N pictures at a time, 1 to 1024; 0 (the\n"
           "                         default) means one per processor\n"
           "      --report=FORMAT    text: a line per picture and its warnings on standard\n"
           "                         error, in the order given (default); json: one JSON\n"
           "                         document on standard output; jsonl: a JSON line per\n"
           "                         picture as soon as it is done, then a summary line\n"
           "  -v, --verbose          text report: a line per row of each picture too\n"
           "  -q, --quiet            no text report and no progress bar; errors only\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "\n"
           "Rows 1 to 10 of the palette are applied one after another, exactly as the\n"
           "window's ten passes: a pixel changed by a row is looked at again by every\n"
           "later row, so rows A->B and B->C turn A and B into C, and rows A->B and B->A\n"
           "turn both A and B into A. With --simultaneous every pixel is judged once by\n"
           "its original colour and the first row whose colour it has decides its new\n"
           "colour: rows A->B and B->A swap A and B.\n"
           "\n"
           "Every kind of BMP picture is recoloured, and each result keeps its picture's\n"
           "format, header (OS/2 core, V4 and V5 headers too), row order and the bytes\n"
           "around its rows; only the bytes of changed colours differ:\n"
           "  1, 4 and 8-bit pictures, uncompressed, RLE4 or RLE8: the entries of the\n"
           "    colour table get the new colours, the pixels stay as they are (pixels\n"
           "    whose index names no entry are left and warned about)\n"
           "  24-bit, 32-bit, and 32-bit bit fields whose colours are whole bytes (an\n"
           "    alpha mask too): the pixels; the fourth byte is kept\n"
           "  16-bit (5-5-5, 5-6-5, other masks) and other 32-bit bit fields: a pixel has\n"
           "    a row's colour when its channels, scaled to 0..255 as the window shows\n"
           "    them, equal it; a row that would give pixels a colour the channels cannot\n"
           "    hold exactly fails the picture, naming the nearest colour they can hold\n"
           "PNG pictures (told apart by their signature) keep their colour type, bit\n"
           "depth, interlace and every chunk but the pixel data, byte for byte in place:\n"
           "  indexed (1, 2, 4, 8 bits): only the PLTE entries change, as for BMP tables\n"
           "  RGB and RGBA (8, 16 bits): the pixels; a 16-bit channel matches when it is\n"
           "    the row's value times 257 and takes the new value times 257; alpha kept\n"
           "  grey, grey+alpha (1 to 16 bits): grey rows only; a row that would give\n"
           "    pixels a colour that is not grey, or a grey the depth cannot hold, fails\n"
           "    the picture, naming the row\n"
           "  a tRNS colour key: a row that would move pixels into or out of the\n"
           "    transparent colour fails the picture\n"
           "Each result is written under a temporary name renamed into place when\n"
           "complete, so an existing file is never left half-written. A picture that\n"
           "fails is reported and the others go on. The palette and the pictures named on\n"
           "the command line are checked before any picture is touched; the names of a\n"
           "--files-from list are checked one by one as they are read.\n"
           "\n"
           "The report warns of a row that finds no pixel of its colour (naming the\n"
           "nearest colour the picture has), a chain (a row's new colour is replaced again\n"
           "by a later row), a colour replaced by two rows, and a new colour that already\n"
           "occurs in the picture (the opposite sequence then cannot give the original\n"
           "back).\n"
           "\n"
           "SIGINT, SIGTERM, SIGHUP and SIGPIPE stop the run: no new picture is started,\n"
           "those in progress are finished, the report is ended, and the program ends by\n"
           "the same signal.\n"
           "\n"
           "Exit status: 0 if every picture was done, 1 if any picture failed, 2 if\n"
           "nothing was done (bad command line, unreadable palette or list, a palette\n"
           "text that is not a number, outputs that would overwrite pictures), 3 if the\n"
           "report could not be written or the run failed outside any picture (such as\n"
           "running out of memory).\n";
}

// With no version defined at build time this gives "tintwright-batch (Tintwright) unknown"
// followed by a newline.
std::string BatchVersionText() { return std::string(kBatchProgram) + " (Tintwright) " + TW_VERSION + "\n"; }
