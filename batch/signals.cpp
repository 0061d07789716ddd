#include "batch/signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

TStopSignals::TStopSignals() {
    sigemptyset(&set_);
    // A signal ignored when the run starts (nohup, a background job of a
    // script) stays ignored: a blocked signal would be kept pending.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&set_, s);
        wake_ = s;
    }
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!wake_) return;  // every one ignored: nothing to wait for
    try {
        waiter_ = std::thread([this] { Wait(); });
    } catch (const std::exception&) {
        // No thread to be had: Stopped() asks the system itself.
    }
}

TStopSignals::~TStopSignals() {
    if (waiter_.joinable()) {
        finishing_ = true;
        // Woken at once by a signal of the set.
        if (!waiterDone_) pthread_kill(waiter_.native_handle(), wake_);
        waiter_.join();
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TStopSignals::Wait() {
    using Clock = std::chrono::steady_clock;
    // Waits in short steps, to see the end of the run (finishing_) and a
    // stop asked for by the run itself (a closed pipe) without a signal.
    constexpr auto kStep = std::chrono::milliseconds(100);
    enum { kWaiting, kGrace, kGivenUp } phase = kWaiting;
    Clock::time_point deadline{};
    while (!finishing_) {
        const auto now = Clock::now();
        if (phase == kWaiting && signal_.load()) {
            phase = kGrace;
            deadline = now + std::chrono::milliseconds(kGraceMs);
        }
        if (phase == kGrace && now >= deadline) {
            phase = kGivenUp;
            abandoned_ = true;
        }
        const auto step = phase == kGrace ? std::min<Clock::duration>(deadline - now, kStep) : kStep;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        siginfo_t info{};
        const int s = ::sigtimedwait(&set_, &info, &timeout);
        // A signal at the very end (the destructor's own among them) has
        // nothing left to stop.
        if (s < 0 || finishing_) continue;
        if (phase == kWaiting)
            Stop(s);
        else if (phase == kGrace) {
            // A second signal: the pictures in progress are given up now.
            phase = kGivenUp;
            abandoned_ = true;
        }
    }
    waiterDone_ = true;
}

bool TStopSignals::Stopped() {
    if (signal_.load(std::memory_order_relaxed)) return true;
    if (!waiter_.joinable()) {
        const timespec now{0, 0};
        const int s = ::sigtimedwait(&set_, nullptr, &now);
        if (s > 0) Stop(s);
    }
    return signal_.load() != 0;
}

void TStopSignals::Stop(int signal) {
    int none = 0;
    if (!signal_.compare_exchange_strong(none, signal)) return;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void TStopSignals::Raise() {
    const int s = signal_.load();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(s, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, s);
    // Sent to this thread alone, so the waiting thread cannot take it;
    // pending while blocked, delivered by the unblock below.
    ::raise(s);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::_Exit(128 + s);  // not reached unless the signal is held elsewhere
}
