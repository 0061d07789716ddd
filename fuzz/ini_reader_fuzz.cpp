// Feeds any bytes to the INI reader and writer as a palette file's content.
// Beyond surviving, it checks what callers rely on: a value read is never
// longer than the reader's buffer and holds no line end or NUL; written
// values read back as written; writing the same values twice changes
// nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string content(reinterpret_cast<const char*>(data), size);

    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int n = 1; n <= 61; ++n) k.push_back(std::to_string(n));
        k.push_back("");
        return k;
    }();
    for (const char* section : {"Color", "", "a"}) {
        for (const auto& v : ReadIniValues(content, section, keys, "")) {
            Check(v.size() <= TIniFile::kMaxValueLength);
            Check(v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        }
    }

    // Values that survive a write and a read: digits, as the program types.
    const std::vector<std::string> written = {"1", "2", "60", "61", "cOlOr"};
    std::vector<std::string> values;
    TIniFile ini("unused");
    for (std::size_t i = 0; i < written.size(); ++i) {
        values.push_back(std::to_string((size + i * 7) % 1000));
        ini.WriteString(i == 4 ? "Other" : "Color", written[i], values.back());
    }
    std::string out = ini.ApplyWrites(content);
    auto back = ReadIniValues(out, "Color", {"1", "2", "60", "61"}, "<missing>");
    for (std::size_t i = 0; i < back.size(); ++i) Check(back[i] == values[i]);
    Check(ReadIniValues(out, "other", {"COLOR"}, "<missing>")[0] == values[4]);
    Check(ini.ApplyWrites(out) == out);
    return 0;
}
