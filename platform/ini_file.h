#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An INI file read and written by the rules of the Windows private-profile
// functions, so that files travel both ways between us and Windows:
//
// - CR LF, LF and CR each end a line; a NUL byte is an ordinary byte except
//   that it ends the value it stands in.
// - "[name]" opens a section (blanks inside the brackets ignored, text after
//   "]" ignored, a missing "]" tolerated); ";" first on a line is a comment;
//   "name=value" is a key line, both parts trimmed of space, tab and vertical
//   tab. Any other line (no "=") is kept but is neither a key nor a comment.
// - Names match case-insensitively (ASCII letters) and as whole names; only
//   the first section of a name is used, and in it the first line of a key.
// - A read value loses one pair of matching outer quotes and is cut to
//   kMaxValueLength bytes.
//
// Creating the object touches no disk. Reads never fail and never create a
// file. Writes are collected and reach the disk only through UpdateFile(),
// which rewrites the whole file once, atomically: every byte of the file
// other than the written values stays as it was.
class TIniFile {
public:
    // The reader's buffer holds 2048 characters with the terminating null.
    static constexpr std::size_t kMaxValueLength = 2047;
    // Larger files read as missing and cannot be written: they are no INI
    // files, and a whole-file rewrite of them would cost absurd memory.
    static constexpr std::uint64_t kMaxFileSize = 256u << 20;

    explicit TIniFile(std::string fileName);
    // Never throws. Writes not yet flushed by UpdateFile() are dropped, so a
    // command that fails half-way leaves the file as it was.
    ~TIniFile() = default;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    // The value of key in the first section of that name, or def when the
    // file, the section or the key is missing or the file cannot be read.
    // A value written by WriteString and not yet flushed is seen as the
    // flushed file would give it.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Several keys of one section read in one pass over the file; the same
    // results as ReadString for each key.
    std::vector<std::string> ReadStrings(const std::string& section,
                                         const std::vector<std::string>& keys,
                                         const std::string& def) const;

    // Sets key to value (written exactly as given) at the next UpdateFile().
    // An existing key keeps its line and spelling; a missing key goes right
    // after the last key line of its section (after the header when the
    // section has none); a missing section is appended at the end.
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value);

    // Writes the collected values to the file in one atomic replacement,
    // which keeps every other line of the file as it is at that moment: a
    // file changed by another program between the read and the write is
    // read again (kMaxAttempts times in all). Nothing to write: the disk is
    // not touched. Throws Exception "Unable to write to <file name>" when
    // the file cannot be read back or written; the file on disk is then
    // exactly as it was. Returns what of the old file's attributes could
    // not be kept (TAtomicFile::Warnings()).
    std::vector<std::string> UpdateFile();
    static constexpr int kMaxAttempts = 4;

    // The file content that UpdateFile() would write over content.
    std::string ApplyWrites(std::string_view content) const;

private:
    struct PendingKey {
        std::string key;
        std::string value;
    };
    struct PendingSection {
        std::string name;
        std::vector<PendingKey> keys;
        std::unordered_map<std::string, std::size_t> index;  // folded key -> keys[i]
        std::size_t longestKey = 0;
    };

    const PendingSection* FindPending(const std::string& section) const;

    std::string fileName_;
    std::vector<PendingSection> pending_;
};

// Throws Exception "Cannot read <file name>: <cause>" unless the file exists,
// is a regular file, can be opened for reading and is not over
// TIniFile::kMaxFileSize. The reads of TIniFile never fail; a command that
// must not take a missing file for an empty one asks this first.
void CheckReadable(const std::string& fileName);

// The values of keys in the first section named section of an INI file's
// content, def for each key not found: what ReadStrings gives for a file
// holding content, without the disk.
std::vector<std::string> ReadIniValues(std::string_view content, const std::string& section,
                                       const std::vector<std::string>& keys,
                                       const std::string& def);
