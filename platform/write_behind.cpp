/*
 * Pipelines file writes through a ring of kBuffers buffers. The caller fills the slot at (head_ +
 * queued_) % kBuffers from Next(), and Put() records its size, prefix and look and counts it in.
 * Loop() on the writer thread takes slots from head_, writes them with the lock released, then
 * advances head_. mutex_ guards the queue state and changed_ wakes both sides. A write's exception
 * is kept in failed_ for the next Next() or Finish(), and the writer then stops.
 */
#include "platform/write_behind.h"

#include <system_error>

TWriteBehind::TWriteBehind(TAtomicFile* out, std::size_t bufferBytes, bool threaded) : out_(out) {
    const bool thread = out_ && threaded;
    // Only buffer 0 is sized when no thread will run, because Next() then always returns it.
    for (int i = 0; i < (thread ? kBuffers : 1); ++i) buffers_[i].data.resize(bufferBytes);
    if (!thread) return;
    try {
        writer_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: every Put() writes at once.
    }
}

TWriteBehind::~TWriteBehind() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the writer cannot miss the wake-up; it then returns without
        // writing what is still queued.
        stop_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

std::uint8_t* TWriteBehind::Next() {
    if (!writer_.joinable()) return buffers_[0].data.data();
    std::unique_lock lock(mutex_);
    // A failure also ends the wait, because the writer has returned and queued_ will never drop.
    changed_.wait(lock, [&] { return failed_ || queued_ < kBuffers; });
    RethrowFailure();
    return buffers_[(head_ + queued_) % kBuffers].data.data();
}

void TWriteBehind::Put(std::size_t size, const void* prefix, std::size_t prefixSize, TLook look) {
    if (!writer_.joinable()) {
        TBuffer b{{}, prefix, prefixSize, size, std::move(look)};
        Write(buffers_[0].data.data(), b);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Only this thread adds to the queue, and the writer takes buffers
        // from its head: the tail buffer is the caller's until counted in.
        TBuffer& b = buffers_[(head_ + queued_) % kBuffers];
        b.prefix = prefix;
        b.prefixSize = prefixSize;
        b.size = size;
        b.look = std::move(look);
        ++queued_;
    }
    changed_.notify_all();
}

int TWriteBehind::Backlog() {
    if (!writer_.joinable()) return -1;
    std::lock_guard lock(mutex_);
    return queued_;
}

void TWriteBehind::Finish() {
    if (!writer_.joinable()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || queued_ == 0; });
    RethrowFailure();
}

void TWriteBehind::RethrowFailure() {
    if (failed_) std::rethrow_exception(failed_);
}

void TWriteBehind::Write(std::uint8_t* data, TBuffer& b) {
    if (b.look) {
        const TLook look = std::move(b.look);
        // A moved-from std::function is left in an unspecified state; assigning nullptr makes it
        // empty.
        b.look = nullptr;
        look(data, b.size);
    }
    if (!out_) return;
    if (b.prefixSize) {
        const TAtomicFile::TPiece pieces[] = {{b.prefix, b.prefixSize}, {data, b.size}};
        out_->Write(pieces, 2);
    } else {
        out_->Write(data, b.size);
    }
}

void TWriteBehind::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || queued_ > 0; });
        if (stop_) return;
        TBuffer& b = buffers_[head_];
        // Slot head_ stays reserved while unlocked because queued_ still counts it.
        lock.unlock();
        std::exception_ptr failed;
        try {
            Write(b.data.data(), b);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        head_ = (head_ + 1) % kBuffers;
        --queued_;
        // Each write overwrites failed_, but the loop returns on the first failure, so a stored
        // failure is never cleared.
        failed_ = failed;
        changed_.notify_all();
        if (failed) return;
    }
}
