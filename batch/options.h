#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The command line of tintwright-batch.

enum class TOutputMode { Unset, Directory, Suffix, InPlace };
enum class TReportFormat { Text, Json, Jsonl };

struct TBatchOptions {
    std::string palette;
    bool restore = false;
    bool simultaneous = false;
    int jobs = 0;  // 0: one per processor
    TOutputMode output = TOutputMode::Unset;
    std::string outputDir;  // Directory
    std::string suffix;     // Suffix
    TReportFormat report = TReportFormat::Text;
    bool quiet = false;
    bool verbose = false;
    bool dryRun = false;
    std::string filesFrom;  // a list of pictures, "-" for standard input
    bool nullSeparated = false;  // names in filesFrom end with NUL, not newline
    bool help = false;
    bool version = false;
    std::vector<std::string> pictures;  // given on the command line, before filesFrom's
};

// A command line that cannot be run; the message says why.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv (argv[0] is the program name). Throws EUsageError.
TBatchOptions ParseBatchOptions(int argc, char** argv);

extern const char* const kBatchProgram;  // "tintwright-batch"
std::string BatchHelpText();
std::string BatchVersionText();
