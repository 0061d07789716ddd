#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/errors.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Fold(c);
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// A value as the reader hands it out: up to a NUL (the end of a C string),
// trimmed, one pair of matching outer quotes removed, cut to the buffer.
std::string ReadValue(std::string_view raw) {
    auto nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    raw = Trim(raw);
    if (raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw.back() == raw[0])
        raw = raw.substr(1, raw.size() - 2);
    if (raw.size() > TIniFile::kMaxValueLength) raw = raw.substr(0, TIniFile::kMaxValueLength);
    return std::string(raw);
}

enum class LineKind { Blank, Header, Comment, Key, Other };

struct Line {
    std::size_t begin = 0;  // first byte of the line
    std::size_t end = 0;    // its line end (or the end of the content)
    std::size_t next = 0;   // first byte after the line end
    LineKind kind = LineKind::Blank;
    std::string_view name;  // section name of a header, key name of a key line
    std::size_t valueBegin = 0;  // key line: first byte after "="
};

// Splits content into classified lines in one linear pass. The next CR and
// the next LF are each searched once and remembered, so a file of millions
// of lines or of one huge line costs the same per byte.
class LineReader {
public:
    explicit LineReader(std::string_view content) : s_(content) {}

    bool Next(Line& line) {
        if (pos_ >= s_.size()) return false;
        std::size_t cr = Find('\r', cr_), lf = Find('\n', lf_);
        std::size_t end = std::min(cr, lf);
        std::size_t next = end;
        if (end < s_.size()) next = (end == cr && end + 1 < s_.size() && s_[end + 1] == '\n') ? end + 2 : end + 1;
        line.begin = pos_;
        line.end = end;
        line.next = next;
        Classify(line);
        pos_ = next;
        return true;
    }

private:
    std::size_t Find(char c, std::size_t& cached) {
        if (cached != std::string_view::npos && cached >= pos_) return cached;
        const void* p = std::memchr(s_.data() + pos_, c, s_.size() - pos_);
        cached = p ? static_cast<std::size_t>(static_cast<const char*>(p) - s_.data()) : s_.size();
        return cached;
    }

    void Classify(Line& line) const {
        std::string_view text = s_.substr(line.begin, line.end - line.begin);
        std::size_t i = 0;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i == text.size()) {
            line.kind = LineKind::Blank;
        } else if (text[i] == '[') {
            line.kind = LineKind::Header;
            std::string_view rest = text.substr(i + 1);
            line.name = Trim(rest.substr(0, rest.find(']')));
        } else if (text[i] == ';') {
            line.kind = LineKind::Comment;
        } else if (auto eq = text.find('=', i); eq != std::string_view::npos) {
            line.kind = LineKind::Key;
            line.name = Trim(text.substr(i, eq - i));
            line.valueBegin = line.begin + eq + 1;
        } else {
            line.kind = LineKind::Other;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t cr_ = std::string_view::npos;
    std::size_t lf_ = std::string_view::npos;
};

// Reads a whole regular file. False, with the cause in why, when it does
// not exist, cannot be opened, is not a regular file (a folder, a FIFO that
// would block, a device that never ends) or is larger than the limit. A
// probe reads one byte only. `identity`, when given, gets the file as it
// was opened.
bool LoadFile(const std::string& name, std::string& content, std::string& why,
              bool probe = false, TFileIdentity* identity = nullptr) {
    content.clear();
    const TInputFile file(name);
    if (!file.IsOpen()) {
        why = file.Why();
        return false;
    }
    if (identity) *identity = file.Identity();
    const int fd = file.Fd();
    auto tooLarge = [&] {
        why = "the file is larger than " + std::to_string(TIniFile::kMaxFileSize >> 20) + " MB";
        return false;
    };
    if (file.Size() > TIniFile::kMaxFileSize) return tooLarge();
    // The size is a hint: the file may grow or shrink while it is read.
    content.resize(probe ? 1 : static_cast<std::size_t>(file.Size()) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == content.size()) {
            if (content.size() > TIniFile::kMaxFileSize) return tooLarge();
            content.resize(std::min<std::size_t>(content.size() * 2, TIniFile::kMaxFileSize + 1));
        }
        ssize_t n = ::read(fd, content.data() + have, content.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            content.clear();
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (probe) break;
    }
    if (have > TIniFile::kMaxFileSize) return tooLarge();
    content.resize(have);
    return true;
}

std::string ReadFileOrEmpty(const std::string& name) {
    std::string content, why;
    if (!LoadFile(name, content, why)) content.clear();
    return content;
}

}  // namespace

std::vector<std::string> ReadIniValues(std::string_view content, const std::string& section,
                                       const std::vector<std::string>& keys,
                                       const std::string& def) {
    std::vector<std::string> result(keys.size(), def);
    std::unordered_map<std::string, std::vector<std::size_t>> wanted;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        wanted[Folded(keys[i])].push_back(i);
        longest = std::max(longest, keys[i].size());
    }
    std::size_t left = wanted.size();

    LineReader reader(content);
    Line line;
    bool inSection = false;
    while (left > 0 && reader.Next(line)) {
        if (line.kind == LineKind::Header) {
            if (inSection) break;  // only the first section of the name counts
            inSection = SameName(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && line.name.size() <= longest) {
            auto it = wanted.find(Folded(line.name));
            if (it == wanted.end()) continue;
            std::string value = ReadValue(content.substr(line.valueBegin, line.end - line.valueBegin));
            for (std::size_t i : it->second) result[i] = value;
            wanted.erase(it);
            --left;
        }
    }
    return result;
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

const TIniFile::PendingSection* TIniFile::FindPending(const std::string& section) const {
    for (const auto& s : pending_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    return ReadStrings(section, {key}, def)[0];
}

std::vector<std::string> TIniFile::ReadStrings(const std::string& section,
                                               const std::vector<std::string>& keys,
                                               const std::string& def) const {
    std::vector<std::string> fromFile;
    const PendingSection* pending = FindPending(section);
    std::vector<std::string> result(keys.size());
    std::vector<std::string> unwritten;
    std::vector<std::size_t> unwrittenAt;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::size_t at = 0;
        bool written = false;
        if (pending) {
            auto it = pending->index.find(Folded(keys[i]));
            if (it != pending->index.end()) {
                written = true;
                at = it->second;
            }
        }
        if (written) {
            // The flushed file would hold the value up to its first line end.
            std::string_view v = pending->keys[at].value;
            result[i] = ReadValue(v.substr(0, v.find_first_of("\r\n")));
        } else {
            unwritten.push_back(keys[i]);
            unwrittenAt.push_back(i);
        }
    }
    if (!unwritten.empty()) {
        std::string content = ReadFileOrEmpty(fileName_);
        auto values = ReadIniValues(content, section, unwritten, def);
        for (std::size_t j = 0; j < values.size(); ++j) result[unwrittenAt[j]] = std::move(values[j]);
    }
    return result;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    auto* s = const_cast<PendingSection*>(FindPending(section));
    if (!s) {
        pending_.push_back(PendingSection{section, {}, {}, 0});
        s = &pending_.back();
    }
    auto [it, added] = s->index.emplace(Folded(key), s->keys.size());
    if (added) {
        s->keys.push_back(PendingKey{key, value});
        s->longestKey = std::max(s->longestKey, key.size());
    } else {
        s->keys[it->second].value = value;
    }
}

std::string TIniFile::ApplyWrites(std::string_view content) const {
    struct Edit {
        std::size_t at;       // where the edit starts in content
        std::size_t removed;  // bytes of content it replaces
        std::string text;
    };
    struct Found {
        bool seen = false;
        std::vector<bool> keyFound;
        std::size_t insertAt = 0;  // after the section's last key line, or its header
        bool insertAfterUnterminated = false;
    };
    std::vector<Found> found(pending_.size());
    for (std::size_t i = 0; i < pending_.size(); ++i) found[i].keyFound.assign(pending_[i].keys.size(), false);

    std::vector<Edit> edits;
    LineReader reader(content);
    Line line;
    Found* current = nullptr;
    const PendingSection* currentPending = nullptr;
    while (reader.Next(line)) {
        if (line.kind == LineKind::Header) {
            current = nullptr;
            currentPending = nullptr;
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                if (!SameName(line.name, pending_[i].name)) continue;
                if (!found[i].seen) {  // a later section of the same name is not used
                    current = &found[i];
                    currentPending = &pending_[i];
                    current->seen = true;
                }
                break;
            }
            if (current) {
                current->insertAt = line.next;
                current->insertAfterUnterminated = line.next == line.end;
            }
        } else if (current && line.kind == LineKind::Key) {
            const bool unterminated = line.next == line.end;
            current->insertAt = line.next;
            current->insertAfterUnterminated = unterminated;
            if (line.name.size() > currentPending->longestKey) continue;
            auto it = currentPending->index.find(Folded(line.name));
            if (it == currentPending->index.end() || current->keyFound[it->second]) continue;
            current->keyFound[it->second] = true;
            // A key line that is rewritten is written whole, line end
            // included, also where the file's last line had none.
            std::string text = currentPending->keys[it->second].value;
            if (unterminated) {
                text += "\r\n";
                current->insertAfterUnterminated = false;
            }
            edits.push_back(Edit{line.valueBegin, line.end - line.valueBegin, std::move(text)});
        }
    }

    // New keys of sections that exist, then the sections that do not, at
    // the end of the file.
    std::string appended;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const auto& keys = pending_[i].keys;
        std::string lines;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (found[i].keyFound[k]) continue;
            lines += keys[k].key;
            lines += '=';
            lines += keys[k].value;
            lines += "\r\n";
        }
        if (found[i].seen) {
            if (lines.empty()) continue;
            if (found[i].insertAfterUnterminated) lines.insert(0, "\r\n");
            edits.push_back(Edit{found[i].insertAt, 0, std::move(lines)});
        } else {
            appended += '[';
            appended += pending_[i].name;
            appended += "]\r\n";
            appended += lines;
        }
    }
    // Insertions at one place keep the order they were made in; a value
    // replacement always starts before the insertion after its own line.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at < b.at; });

    std::size_t size = content.size() + appended.size() + 2;
    for (const auto& e : edits) size += e.text.size();
    std::string out;
    out.reserve(size);
    std::size_t pos = 0;
    for (const auto& e : edits) {
        out.append(content.substr(pos, e.at - pos));
        out += e.text;
        pos = e.at + e.removed;
    }
    out.append(content.substr(pos));
    if (!appended.empty()) {
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += appended;
    }
    return out;
}

std::vector<std::string> TIniFile::UpdateFile() {
    if (pending_.empty()) return {};
    // The file replaced is the one read here, unchanged: when another
    // program changes it meanwhile, the values go into its new content.
    for (int attempt = 1;; ++attempt) {
        std::string content, why;
        TFileIdentity read;
        TWriteOptions options;
        if (LoadFile(fileName_, content, why, false, &read)) {
            options.readFrom = read;
        } else {
            struct stat st {};
            // Only a file that is not there at all starts empty; one that is
            // there but cannot be read must not lose what it holds.
            if (::stat(fileName_.c_str(), &st) == 0 || errno != ENOENT)
                throw Exception("Unable to write to " + fileName_);
            content.clear();
        }
        const std::string out = ApplyWrites(content);
        try {
            TAtomicFile file(fileName_, options);
            file.Write(out.data(), out.size());
            file.Commit();
            pending_.clear();
            return file.Warnings();
        } catch (const EFileChanged&) {
            if (attempt == kMaxAttempts) throw Exception("Unable to write to " + fileName_);
        } catch (const Exception&) {
            throw Exception("Unable to write to " + fileName_);
        }
    }
}

void CheckReadable(const std::string& fileName) {
    std::string content, why;
    if (!LoadFile(fileName, content, why, true)) throw Exception("Cannot read " + fileName + ": " + why);
}
