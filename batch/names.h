#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The names of the pictures of a run, in the order given: those of the
// command line, then those of a list file read as the run goes, so a list
// of any length costs the memory of one name.
class TNameSource {
public:
    // `list` empty: the command line only; "-": standard input. A list is
    // read as names ending in '\n' (or in '\0' with `nulSeparated`); every
    // other byte belongs to the name, and empty names are skipped.
    // Throws Exception naming the list when it cannot be opened.
    TNameSource(std::vector<std::string> given, const std::string& list, bool nulSeparated);
    ~TNameSource();
    TNameSource(const TNameSource&) = delete;
    TNameSource& operator=(const TNameSource&) = delete;

    enum class TNext { Name, TooLong, End };
    // The next name. TooLong: a list entry longer than kMaxName bytes,
    // skipped whole (its start is in `name`, for the message). Not thread-
    // safe. Throws Exception naming the list when reading it fails.
    TNext Next(std::string& name);

    // Names read so far (both sources).
    std::size_t Count() const { return count_; }
    // All names are known before the run: the command line alone.
    bool CountKnown() const { return list_.empty(); }
    std::size_t GivenCount() const { return given_.size(); }
    // The list as the user named it, for messages.
    const std::string& ListName() const { return listName_; }

    static constexpr std::size_t kMaxName = 4096;  // the system's path limit

private:
    bool Fill();  // false at the end of the list

    std::vector<std::string> given_;
    std::size_t nextGiven_ = 0;
    std::string list_, listName_;
    int fd_ = -1;
    bool ownFd_ = false;
    char delimiter_ = '\n';
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    std::size_t count_ = 0;
};
