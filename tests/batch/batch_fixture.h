#pragma once

// What the batch tests share: a temporary folder of each test's own, whole
// files read and written there, a colour table of given rows, and runs of
// the built program in the folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/colour.h"
#include "core/colour_table.h"

namespace tw_batch_test {

namespace fs = std::filesystem;

// How a run of the program ended, and what it wrote.
struct TRun {
    int status = -1;  // the exit status, -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteAll(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    WriteAll(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A table whose first rows are `rows`; the rows not given take distinct
// colours that occur nowhere, each to itself.
inline TColorTable Table(const std::vector<std::pair<TColor, TColor>>& rows) {
    TColorTable t;
    for (int r = 1; r <= TColorTable::kRows; ++r) {
        const auto [s, d] = r <= static_cast<int>(rows.size()) ? rows[r - 1] : std::pair{PackColor(r, 99, 99), PackColor(r, 99, 99)};
        t.SetSourceColor(r, s);
        t.SetTargetColor(r, d);
    }
    return t;
}

// A temporary folder per test, removed afterwards with all it holds (made
// writable again first, should the test have taken that away).
class TBatchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tw-batch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Runs a shell command line in the folder; its exit status.
    int Shell(const std::string& command) const {
        return std::system(("cd '" + dir_.string() + "' && " + command).c_str());
    }

#ifdef TW_BATCH_EXE
    // Runs the built program in the folder with `args`, words as a shell
    // splits them.
    TRun Run(const std::string& args) const {
        const int status = Shell("'" TW_BATCH_EXE "' " + args + " >.out 2>.err");
        TRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.out = ReadAll(Path(".out"));
        r.err = ReadAll(Path(".err"));
        fs::remove(Path(".out"));
        fs::remove(Path(".err"));
        return r;
    }
#endif

    fs::path dir_;
};

}  // namespace tw_batch_test
