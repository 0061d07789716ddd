/*
 * Supplies picture names one at a time: first those of the command line, moved out of their
 * vector, then the entries of a list read through one 64 KiB buffer. Next drives the reading; when
 * the buffer is drained it calls Fill, which waits in WaitForInput before each read so that an
 * interrupt set by SetInterrupt can end a blocked wait. An entry longer than kMaxName is consumed
 * but cut down for its message, and a malformed entry throws through FailEntry.
 */
#include "batch/names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace {

// An entry may span many refills, since Next copies each piece into the name before the buffer is
// refilled.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

TNameSource::TNameSource(std::vector<std::string> given, const std::string& list, bool nulSeparated)
    : given_(std::move(given)), list_(list), delimiter_(nulSeparated ? '\0' : '\n') {
    if (list_.empty()) return;
    listName_ = list_ == "-" ? "standard input" : list_;
    if (list_ == "-") {
        fd_ = STDIN_FILENO;
    } else {
        // A pipe is welcome (--files-from=<(find ...)), so no O_NONBLOCK.
        fd_ = ::open(list_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw Exception("Cannot read the list " + listName_ + ": " + std::strerror(errno));
        ownFd_ = true;
    }
    struct stat st {};
    // Opening a directory read-only can succeed, so it is turned away here, at construction,
    // rather than at the first read.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode))
        throw Exception("Cannot read the list " + listName_ + ": " + std::strerror(EISDIR));
    buffer_.resize(kBufferBytes);
}

TNameSource::~TNameSource() {
    if (ownFd_) ::close(fd_);
}

void TNameSource::SetInterrupt(int wakeFd, std::function<bool()> stopped) {
    wakeFd_ = wakeFd;
    stopped_ = std::move(stopped);
}

bool TNameSource::WaitForInput() {
    if (!stopped_) return true;
    for (;;) {
        if (stopped_()) return false;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The timeout makes stopped_ be asked again every kPollMs even when neither descriptor
        // turns ready.
        const int n = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, kPollMs);
        if (n < 0 && errno != EINTR) return true;  // the read tells what is wrong
        // Only the list's readiness ends the wait; a wake on wakeFd_ alone loops back to ask
        // stopped_.
        if (n > 0 && fds[0].revents) return !stopped_();
    }
}

TNameSource::TFill TNameSource::Fill() {
    if (eof_) return TFill::End;
    // Shifts the unread bytes to the front, so the read at end_ gets the rest of the buffer.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        if (!WaitForInput()) return TFill::Stopped;
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception("Cannot read the list " + listName_ + ": " + std::strerror(errno));
        if (n == 0) {
            eof_ = true;
            // Bytes still buffered at end of file give More once; eof_ then makes the next call
            // End at once.
            return end_ > 0 ? TFill::More : TFill::End;
        }
        end_ += static_cast<std::size_t>(n);
        return TFill::More;
    }
}

void TNameSource::FailEntry(const std::string& what, const std::string& advice) const {
    // entries_ counts finished list entries only, so entries_ + 1 is the 1-based number of the
    // failing one.
    throw Exception("The list " + listName_ + " holds " + what + " at entry " + std::to_string(entries_ + 1) +
                    (advice.empty() ? "" : "; " + advice));
}

TNameSource::TNext TNameSource::Next(std::string& name) {
    if (nextGiven_ < given_.size()) {
        // Handed over, not copied: the command line's names are needed once.
        name = std::move(given_[nextGiven_++]);
        ++count_;
        return TNext::Name;
    }
    // fd_ stays -1 when no list was named, so the source ends after the given names.
    if (fd_ < 0) return TNext::End;
    name.clear();
    bool tooLong = false, any = false;
    for (;;) {
        if (begin_ == end_) {
            const TFill fill = Fill();
            if (fill == TFill::Stopped) return TNext::Stopped;
            if (fill == TFill::End) {
                // The last name may lack its delimiter.
                if (!any) return TNext::End;
                break;
            }
        }
        const char* start = buffer_.data() + begin_;
        const auto* stop = static_cast<const char*>(std::memchr(start, delimiter_, end_ - begin_));
        const std::size_t piece = stop ? static_cast<std::size_t>(stop - start) : end_ - begin_;
        // A piece with bytes or a delimiter starts an entry; an empty read after the last
        // delimiter therefore gives End, not an empty-name error.
        any = any || piece > 0 || stop;
        if (delimiter_ != '\0' && std::memchr(start, '\0', piece))
            FailEntry("a NUL byte", "names that end in NUL bytes are read with -0");
        // Only the first kMaxName + 1 bytes are kept: a list with no
        // delimiter for gigabytes still costs one name's memory.
        if (!tooLong) {
            // With 4000 bytes kept and a piece of 500, min(500, 97) appends 97: the name reaches
            // 4097 and tooLong is set; later pieces are still consumed but not kept.
            name.append(start, std::min(piece, kMaxName + 1 - name.size()));
            tooLong = name.size() > kMaxName;
        }
        begin_ += piece;
        if (stop) {
            ++begin_;
            break;
        }
        // The buffer is used up with no delimiter and nothing more can be read: the last entry
        // ends here.
        if (eof_) break;
    }
    // Two delimiters in a row reach here with an empty name.
    if (name.empty()) FailEntry("an empty name", "");
    ++entries_;
    ++count_;
    if (tooLong) {
        name.resize(64);
        return TNext::TooLong;
    }
    return TNext::Name;
}
