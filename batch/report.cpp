#include "batch/report.h"

#include <cstdio>

#include "batch/options.h"

namespace {

std::string Rgb(TColor c) {
    return "(" + std::to_string(RedOf(c)) + "," + std::to_string(GreenOf(c)) + "," + std::to_string(BlueOf(c)) + ")";
}

std::string JsonRgb(TColor c) {
    return "[" + std::to_string(RedOf(c)) + "," + std::to_string(GreenOf(c)) + "," + std::to_string(BlueOf(c)) + "]";
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (ch < 0x20) {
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

bool IsIdentity(const TColourPass& p) { return p.find == p.replacement; }

// The picture's own warnings for row r (0-based).
bool FindAbsent(const TPictureResult& p, int r) { return p.stats[r].matched == 0; }
bool ReplacementPresent(const TRunInfo& run, const TPictureResult& p, int r) {
    return p.stats[r].replacementPresent && !IsIdentity(run.passes[r]);
}

}  // namespace

std::string TextTableWarnings(const TRunInfo& run) {
    std::string out;
    const std::string prefix = std::string(kBatchProgram) + ": warning: ";
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TRowRemarks& k = run.remarks[r];
        const TColourPass& p = run.passes[r];
        if (k.duplicateOf)
            out += prefix + "row " + std::to_string(r + 1) + " replaces " + Rgb(p.find) + ", which row " +
                   std::to_string(k.duplicateOf) + " replaces already\n";
        if (k.chainTo)
            out += prefix + "row " + std::to_string(r + 1) + "'s new colour " + Rgb(p.replacement) +
                   " is replaced again by row " + std::to_string(k.chainTo) + "\n";
    }
    return out;
}

std::string TextPictureReport(const TRunInfo& run, const TPictureResult& p) {
    std::string out = p.input + (p.output == p.input ? "" : " -> " + p.output) + ": " + std::to_string(p.width) +
                      "x" + std::to_string(p.height) + " " + std::to_string(p.bits) + "-bit, " +
                      std::to_string(p.pixelsChanged) + " pixels changed\n";
    for (int r = 0; r < TColorTable::kRows; ++r) {
        const TColourPass& pass = run.passes[r];
        const bool absent = FindAbsent(p, r), present = ReplacementPresent(run, p, r);
        if (p.stats[r].changed == 0 && !absent && !present) continue;
        out += "  row " + std::to_string(r + 1) + " " + Rgb(pass.find) + " -> " + Rgb(pass.replacement) + ": " +
               std::to_string(p.stats[r].changed) + " changed";
        if (absent) out += "; warning: found no pixel of " + Rgb(pass.find);
        if (present)
            out += "; warning: " + Rgb(pass.replacement) +
                   " already occurs in the picture, the opposite sequence cannot give the original back";
        out += "\n";
    }
    return out;
}

std::string JsonReport(const TRunInfo& run, const std::vector<TPictureResult>& pictures) {
    int ok = 0;
    for (const auto& p : pictures) ok += p.ok;
    std::string out = "{\n  \"palette\": " + JsonString(run.palette) + ",\n  \"sequence\": \"" +
                      (run.restore ? "restore" : "change") + "\",\n  \"simultaneous\": " +
                      (run.simultaneous ? "true" : "false") + ",\n  \"succeeded\": " + std::to_string(ok) +
                      ",\n  \"failed\": " + std::to_string(pictures.size() - ok) + ",\n  \"pictures\": [";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const TPictureResult& p = pictures[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"file\": " + JsonString(p.input) + ", \"output\": " + JsonString(p.output) +
               ", \"ok\": " + (p.ok ? "true" : "false");
        if (!p.ok) {
            out += ", \"error\": " + JsonString(p.error) + "}";
            continue;
        }
        out += ", \"width\": " + std::to_string(p.width) + ", \"height\": " + std::to_string(p.height) +
               ", \"bits\": " + std::to_string(p.bits) + ", \"changed\": " + std::to_string(p.pixelsChanged) +
               ",\n     \"rows\": [";
        for (int r = 0; r < TColorTable::kRows; ++r) {
            const TColourPass& pass = run.passes[r];
            const TRowRemarks& k = run.remarks[r];
            std::string warnings;
            auto warn = [&](const char* w) { warnings += (warnings.empty() ? "\"" : ", \"") + std::string(w) + "\""; };
            if (FindAbsent(p, r)) warn("from_absent");
            if (k.chainTo) warn("chain");
            if (k.duplicateOf) warn("duplicate");
            if (ReplacementPresent(run, p, r)) warn("to_present");
            out += r ? ",\n      {" : "\n      {";
            out += "\"row\": " + std::to_string(r + 1) + ", \"from\": " + JsonRgb(pass.find) +
                   ", \"to\": " + JsonRgb(pass.replacement) + ", \"changed\": " + std::to_string(p.stats[r].changed) +
                   ", \"warnings\": [" + warnings + "]";
            if (k.chainTo) out += ", \"chain_to\": " + std::to_string(k.chainTo);
            if (k.duplicateOf) out += ", \"duplicate_of\": " + std::to_string(k.duplicateOf);
            out += "}";
        }
        out += "]}";
    }
    out += pictures.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
