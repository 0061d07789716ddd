#include "batch/plan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

// Digests carry what they name in their two low bits.
enum TTag : std::uint64_t { kInput = 1, kOutput = 2 };

std::uint64_t Digest(const std::string& identity, TTag tag) {
    // std::hash of a string is a 64-bit MurmurHash on this platform; the
    // two tag bits are taken from it.
    return (static_cast<std::uint64_t>(std::hash<std::string_view>{}(identity)) & ~std::uint64_t{3}) | tag;
}

std::string FolderIdentity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "";
    return "name " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/";
}

}  // namespace

// The identity of a name: its folder's device and inode and its last
// component, so "a.bmp", "./a.bmp" and "sub/../a.bmp" are one name even
// when the file does not exist yet. A name whose folder is missing is
// identified by its normalised absolute path.
std::string TPlan::NameIdentity(const std::string& path) {
    const fs::path p(path);
    const std::string folder = p.parent_path().empty() ? std::string(".") : p.parent_path().string();
    if (folder != lastFolder_ || lastFolderIdentity_.empty()) {
        lastFolder_ = folder;
        lastFolderIdentity_ = FolderIdentity(folder);
    }
    if (!p.filename().empty() && !lastFolderIdentity_.empty()) return lastFolderIdentity_ + p.filename().string();
    std::error_code ec;
    return "path " + fs::absolute(p, ec).lexically_normal().string();
}

std::string TPlan::FileIdentity(const std::string& path) {
    // Not the inode: an earlier result replaces the file and gives the name
    // a new one, and a later name of that file would then pass unnoticed.
    // Links at the last name are followed here, those among the folders
    // by the folder's identity: one system call for a name that is no link
    // in a folder seen just before.
    std::string name = path;
    std::string to(PATH_MAX, '\0');
    for (int hops = 0; hops < 40; ++hops) {
        const ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
        if (n < 0 && errno == EINVAL) return NameIdentity(name);  // no link: the file's own name
        if (n < 0 || static_cast<std::size_t>(n) >= to.size()) break;
        const std::string_view link(to.data(), static_cast<std::size_t>(n));
        const std::string::size_type slash = name.rfind('/');
        name = link.front() == '/' || slash == std::string::npos ? std::string(link)
                                                                 : name.substr(0, slash + 1) + std::string(link);
    }
    // Missing, unreadable or a loop: fails when read, under its own name.
    return NameIdentity(path);
}

bool TPlan::TDigestSet::Contains(std::uint64_t key) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key >> 2) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == key) return true;
        if (slots_[i] == 0) return false;
    }
}

void TPlan::TDigestSet::Insert(std::uint64_t key) {
    // Grown at 80% full: linear probing stays short with well-mixed keys,
    // and the set stays at 8 to 20 bytes per picture.
    if ((used_ + 1) * 5 > slots_.size() * 4) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        used_ = 0;
        for (std::uint64_t k : old)
            if (k) Insert(k);
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (key >> 2) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == key) return;
        i = (i + 1) & mask;
    }
    slots_[i] = key;
    ++used_;
}

TPlan::TPlan(const TBatchOptions& options) : options_(options) {
    if (options.output == TOutputMode::Directory) {
        struct stat st {};
        if (::stat(options.outputDir.c_str(), &st) != 0)
            throw Exception("output folder " + options.outputDir + " does not exist");
        if (!S_ISDIR(st.st_mode)) throw Exception("output folder " + options.outputDir + " is not a folder");
        outputDirIdentity_ = FolderIdentity(options.outputDir);
    }
}

std::string TPlan::OutputPath(const std::string& input) const {
    const fs::path in(input);
    switch (options_.output) {
        case TOutputMode::Directory: return (fs::path(options_.outputDir) / in.filename()).string();
        case TOutputMode::Suffix:
            return (in.parent_path() / (in.stem().string() + options_.suffix + in.extension().string())).string();
        default: return input;
    }
}

TPlan::TConflict TPlan::Admit(const std::string& input, const std::string& output) {
    if (fs::path(input).filename().empty()) return TConflict::None;  // no file name: fails when read
    switch (options_.output) {
        case TOutputMode::InPlace: {
            const std::uint64_t in = Digest(FileIdentity(input), kInput);
            if (seen_.Contains(in)) return TConflict::Twice;
            seen_.Insert(in);
            return TConflict::None;
        }
        case TOutputMode::Directory: {
            // Every result goes into the one folder, so a picture inside it
            // is refused on its own, and an earlier picture can only meet a
            // later one through the results' names.
            const std::string outName = outputDirIdentity_ + fs::path(output).filename().string();
            if (NameIdentity(input) == outName) return TConflict::OverwritesItself;
            const std::uint64_t out = Digest(outName, kOutput);
            if (seen_.Contains(out)) return TConflict::SameOutput;
            seen_.Insert(out);
            return TConflict::None;
        }
        default: {
            const std::string inName = NameIdentity(input), outName = NameIdentity(output);
            if (inName == outName) return TConflict::OverwritesItself;
            if (seen_.Contains(Digest(inName, kInput))) return TConflict::Twice;
            if (seen_.Contains(Digest(inName, kOutput))) return TConflict::InputIsResult;
            if (seen_.Contains(Digest(outName, kOutput))) return TConflict::SameOutput;
            if (seen_.Contains(Digest(outName, kInput))) return TConflict::OverwritesInput;
            seen_.Insert(Digest(inName, kInput));
            seen_.Insert(Digest(outName, kOutput));
            return TConflict::None;
        }
    }
}

std::string TPlan::Describe(TConflict conflict, const std::string& input, const std::string& output,
                            const std::string& earlier) {
    const std::string use = "; use -i/--in-place to replace pictures";
    const bool known = !earlier.empty();
    switch (conflict) {
        case TConflict::None: return "";
        case TConflict::Twice:
            return "picture " + input + " is given twice (also as " + (known ? earlier : "an earlier picture") + ")";
        case TConflict::SameOutput:
            return known ? "pictures " + earlier + " and " + input + " would both be written to " + output
                         : "the result of " + input + " would be written to " + output +
                               ", where an earlier picture's result goes";
        case TConflict::OverwritesItself:
            return "the result of " + input + " would overwrite the picture " + input + use;
        case TConflict::OverwritesInput:
            return "the result of " + input + " would overwrite the picture " + (known ? earlier : output) + use;
        case TConflict::InputIsResult:
            return known ? "the result of " + earlier + " would overwrite the picture " + input + use
                         : "picture " + input + " is where an earlier picture's result is written" + use;
    }
    return "";
}
