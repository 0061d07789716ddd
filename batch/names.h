#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The names of the pictures of a run, in the order given: those of the
// command line, then those of a list file read as the run goes, so a list
// of any length costs the memory of one name.
class TNameSource {
public:
    // `list` empty: the command line only; "-": standard input. A list is
    // read as names ending in '\n' (or in '\0' with `nulSeparated`); every
    // other byte belongs to the name. Throws Exception naming the list when
    // it cannot be opened.
    //
    // An empty name, and a NUL byte in a list of lines, are errors of the
    // list (Next throws): no file has such a name, so the list is not what
    // its writer meant (most often a list of NUL-ended names read without
    // -0), and the run must not go on guessing. Skipping them instead would
    // let a list of nothing but delimiters (/dev/zero) run for ever while
    // showing nothing.
    TNameSource(std::vector<std::string> given, const std::string& list, bool nulSeparated);
    ~TNameSource();
    TNameSource(const TNameSource&) = delete;
    TNameSource& operator=(const TNameSource&) = delete;

    // Ends a wait for more of the list: `wakeFd` turns readable (-1: none)
    // and `stopped` returns true when the run is to stop. Asked at least
    // every kPollMs while the list is waited for, and between its reads.
    void SetInterrupt(int wakeFd, std::function<bool()> stopped);
    static constexpr int kPollMs = 200;

    enum class TNext { Name, TooLong, End, Stopped };
    // The next name. TooLong: a list entry longer than kMaxName bytes,
    // skipped whole (its start is in `name`, for the message). Stopped: the
    // interrupt ended the wait. Not thread-safe. Throws Exception naming
    // the list when reading it fails or it holds a name no file can have.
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
    enum class TFill { More, End, Stopped };
    TFill Fill();
    // Waits until the list can be read; false when the run is to stop.
    bool WaitForInput();
    [[noreturn]] void FailEntry(const std::string& what, const std::string& advice) const;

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
    std::size_t entries_ = 0;  // names of the list read so far
    int wakeFd_ = -1;
    std::function<bool()> stopped_;
};
