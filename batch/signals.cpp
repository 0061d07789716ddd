#include "batch/signals.h"

#include <cstdlib>
#include <ctime>
#include <pthread.h>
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
        // Woken by a signal of our own, which it tells from one sent by
        // anybody else by its sender.
        if (!waiterDone_) pthread_kill(waiter_.native_handle(), wake_);
        waiter_.join();
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void TStopSignals::Wait() {
    for (;;) {
        siginfo_t info{};
        const int s = ::sigwaitinfo(&set_, &info);
        if (s < 0) continue;  // EINTR
        const bool own = info.si_code == SI_TKILL && info.si_pid == ::getpid();
        if (own && finishing_) break;
        Stop(s);
        break;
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
    signal_.compare_exchange_strong(none, signal);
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
