#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"

// Writes a file's content through TAtomicFile on a thread of its own, in
// the order it is given, while the caller reads and prepares the next
// piece. The caller fills a buffer from Next() and hands it over with Put();
// the thread writes it and gives the buffer back. A failed write is thrown
// again to the caller by the next Next() or Finish(). Destroying the writer
// before Finish() returned drops what is still queued: the content is then
// incomplete and must not be committed. A piece may come with a look at
// its bytes, taken on the same thread just before they are written (work
// that needs only them leaves the caller's thread sooner, and it may still
// change them); a look that throws fails the writing as a failed write
// does. Without a file (a dry run) nothing is written but the looks are
// taken; without a thread (not asked for, or none to be had) each Put()
// looks and writes at once, on the caller's thread.
class TWriteBehind {
public:
    using TLook = std::function<void(std::uint8_t* data, std::size_t size)>;

    TWriteBehind(TAtomicFile* out, std::size_t bufferBytes, bool threaded);
    ~TWriteBehind();
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // A buffer of bufferBytes bytes free to be filled; waits while every
    // buffer is queued.
    std::uint8_t* Next();
    // Queues the first `size` bytes of the buffer Next() gave, after the
    // `prefixSize` bytes at `prefix` (which must stay valid until Finish()),
    // `look` given those `size` bytes first.
    void Put(std::size_t size, const void* prefix = nullptr, std::size_t prefixSize = 0, TLook look = {});
    // How many pieces are queued, not yet written (as many as there are
    // buffers: the next Next() waits); -1 without a thread of its own.
    int Backlog();
    // Waits until everything queued is written.
    void Finish();

private:
    struct TBuffer {
        std::vector<std::uint8_t> data;
        const void* prefix = nullptr;
        std::size_t prefixSize = 0, size = 0;
        TLook look;
    };
    static constexpr int kBuffers = 3;

    void Write(std::uint8_t* data, TBuffer& b);
    void Loop();
    void RethrowFailure();

    TAtomicFile* out_;
    std::array<TBuffer, kBuffers> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int head_ = 0;    // the buffer written next
    int queued_ = 0;  // buffers from head_ on waiting to be written
    bool stop_ = false;
    std::exception_ptr failed_;
    std::thread writer_;
};
